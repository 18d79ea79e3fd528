#pragma once
// Where the host finds its registry store and its modules.
#include <string>

namespace agentdesk {

// The folder holding the running executable.
std::string ExecutableFolder();

// AGENTDESK_REGISTRY when set; the build tree's store when run from the build tree; otherwise the
// user's default store. The choice is exported as AGENTDESK_REGISTRY so that modules registering
// themselves write to the same store.
std::string ResolveRegistryPath();

// AGENTDESK_MODULE_DIR when set; the build tree's modules folder; otherwise ../lib/agentdesk.
std::string ModuleFolder();

// A module named by path, or by its short name ("corvane" for libcorvane.so in ModuleFolder).
std::string ModulePathFor(const std::string& nameOrPath);

}  // namespace agentdesk
