// The player launcher module. Its classes are served and registered as their logic is built.
#include "boundary/module.h"

namespace ombrix {
namespace {

const boundary::ModuleDefinition kModule{{}, nullptr};

}  // namespace
}  // namespace ombrix

AGENTDESK_MODULE_ENTRY_POINTS(ombrix::kModule)
