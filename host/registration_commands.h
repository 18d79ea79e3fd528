#pragma once
// `agentdesk register` and `agentdesk unregister`.
#include <ostream>
#include <string>
#include <vector>

namespace agentdesk {

// Registers (or unregisters) each module named, or with "--all" every module in the module
// folder. Returns the process exit code.
int RegisterModules(const std::vector<std::string>& names, bool doRegister, std::ostream& out);

// RegisterModules into the system store (SystemRegistryPath()): its missing folders are created
// 0755, and a store this call creates is made 0644, so that every user reads it and only its
// owner writes it.
int RegisterModulesInSystemStore(const std::vector<std::string>& names, bool doRegister,
                                 std::ostream& out);

// Registers every module when neither the store nor its fallback exists yet (the first run of an
// installation that no package registered).
void RegisterOnFirstRun(const std::string& registryPath, const std::string& fallbackPath = "");

}  // namespace agentdesk
