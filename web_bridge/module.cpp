// The telephone web bridge module: its one class and entry points.
#include "boundary/registration/module.h"

#include "veltaro_identities.h"
#include "veltaro_object.h"

namespace veltaro {
namespace {

const boundary::ClassEntry kClasses[] = {
    {&kVeltaro, &boundary::CreateInstanceOf<VeltaroObject>},
};

const boundary::ModuleDefinition kModule{kClasses, &kVeltaroTypeLib};

}  // namespace
}  // namespace veltaro

AGENTDESK_MODULE_ENTRY_POINTS(veltaro::kModule)
