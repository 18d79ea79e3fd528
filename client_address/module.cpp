// The terminal client address control module. Its classes are served and registered as their logic
// is built.
#include "boundary/module.h"

namespace pellum {
namespace {

const boundary::ModuleDefinition kModule{{}, nullptr};

}  // namespace
}  // namespace pellum

AGENTDESK_MODULE_ENTRY_POINTS(pellum::kModule)
