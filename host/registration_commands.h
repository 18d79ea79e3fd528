#pragma once
// `agentdesk register` and `agentdesk unregister`.
#include <ostream>
#include <string>
#include <vector>

namespace agentdesk {

// Registers (or unregisters) each module named, or with "--all" every module in the module
// folder. Returns the process exit code.
int RegisterModules(const std::vector<std::string>& names, bool doRegister, std::ostream& out);

// Registers every module when the store does not exist yet (the first run of an installation).
void RegisterOnFirstRun(const std::string& registryPath);

}  // namespace agentdesk
