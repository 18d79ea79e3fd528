#pragma once
// `agentdesk types`: TypeScript declarations of the page SDK for modern pages, from the member
// tables of the registered classes (members, argument names and types, events and theirs).
#include <ostream>
#include <string>
#include <vector>

#include "boundary/registration/registry_store.h"

namespace agentdesk::browser {

// The text of agentdesk.d.ts. Classes that cannot be created here are left out, each with a
// line in `warnings`.
std::string BuildTypeDeclarations(const boundary::RegistryStore& store, std::string& warnings);

// agentdesk types [FILE]: writes FILE (agentdesk.d.ts by default). Returns the exit code.
int RunTypesCommand(const std::vector<std::string>& args, const std::string& registryPath,
                    const std::string& fallbackPath, std::ostream& out, std::ostream& err);

}  // namespace agentdesk::browser
