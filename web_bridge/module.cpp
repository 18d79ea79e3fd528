// The telephone web bridge module. Its classes are served and registered as their logic is built.
#include "boundary/module.h"

namespace veltaro {
namespace {

const boundary::ModuleDefinition kModule{{}, nullptr};

}  // namespace
}  // namespace veltaro

AGENTDESK_MODULE_ENTRY_POINTS(veltaro::kModule)
