// The player launcher module: its one class and entry points.
#include "boundary/registration/module.h"

#include "ombrix_identities.h"
#include "playbackx_object.h"

namespace ombrix {
namespace {

const boundary::ClassEntry kClasses[] = {
    {&kPlayBackX, &boundary::CreateInstanceOf<PlayBackXObject>},
};

const boundary::ModuleDefinition kModule{kClasses, &kOmbrixTypeLib};

}  // namespace
}  // namespace ombrix

AGENTDESK_MODULE_ENTRY_POINTS(ombrix::kModule)
