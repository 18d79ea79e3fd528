#pragma once
// Where the host finds its registry store and its modules.
#include <string>

namespace agentdesk {

// The folder holding the running executable, read from /proc/self/exe; "" when that cannot be
// read (no /proc), with `error` saying so. The current folder is never taken for it.
std::string ExecutableFolder(std::string* error = nullptr);

// AGENTDESK_REGISTRY when set; the build tree's store when run from the build tree; otherwise the
// user's default store, which reads through to the system store: then `fallback` is set to
// SystemRegistryPath() (else ""). The choice is exported as AGENTDESK_REGISTRY so that modules
// registering themselves write to the same store.
std::string ResolveRegistryPath(std::string* fallback = nullptr);

// The store the package registers its modules in, readable by every user:
// AGENTDESK_SYSTEM_REGISTRY when set, else the path the build was configured with
// (/var/lib/agentdesk/registry).
std::string SystemRegistryPath();

// AGENTDESK_MODULE_DIR when set; the build tree's modules folder; otherwise the installed modules
// folder beside the executable's (../lib/<multiarch>/agentdesk).
// "" (and `error`) when the executable's folder is needed and unknown.
std::string ModuleFolder(std::string* error = nullptr);

// A module named by path (made absolute), or by its short name ("corvane" for libcorvane.so in
// ModuleFolder); "" (and `error`) when ModuleFolder is unknown.
std::string ModulePathFor(const std::string& nameOrPath, std::string* error = nullptr);

}  // namespace agentdesk
