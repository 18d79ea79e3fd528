// The desktop tools library module. Its classes are served and registered as their logic is built.
#include "boundary/module.h"

namespace sendaro {
namespace {

const boundary::ModuleDefinition kModule{{}, nullptr};

}  // namespace
}  // namespace sendaro

AGENTDESK_MODULE_ENTRY_POINTS(sendaro::kModule)
