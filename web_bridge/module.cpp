// The telephone web bridge module: its one class and entry points.
#include "boundary/module.h"

#include "veltaro_object.h"

namespace veltaro {
namespace {

const boundary::ClassEntry kClasses[] = {
    {&boundary::kVeltaro, &boundary::CreateInstanceOf<VeltaroObject>},
};

const boundary::ModuleDefinition kModule{kClasses, &boundary::kVeltaroTypeLib};

}  // namespace
}  // namespace veltaro

AGENTDESK_MODULE_ENTRY_POINTS(veltaro::kModule)
