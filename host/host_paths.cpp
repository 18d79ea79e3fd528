/*
 * Finds the registry store and the modules by trying the environment first, then the build tree,
 * then the default or installed location. The executable's folder, read from /proc/self/exe,
 * decides whether the build tree applies and where installed modules lie. ResolveRegistryPath also
 * changes the process environment, so it has to run before a module is loaded that registers
 * itself.
 */
#include "host_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "boundary/registration/registry_store.h"

namespace agentdesk {
namespace fs = std::filesystem;

namespace {
constexpr const char* kBuildTreeMarker = "agentdesk-build-tree";

// An unknown executable folder counts as not being in the build tree.
bool InBuildTree() {
  std::string folder = ExecutableFolder();
  return !folder.empty() && fs::exists(fs::path(folder) / kBuildTreeMarker);
}

// A variable set to an empty text counts as unset.
std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}
}  // namespace

std::string ExecutableFolder(std::string* error) {
  std::error_code failure;
  fs::path self = fs::read_symlink("/proc/self/exe", failure);
  if (!failure && self.is_absolute()) return self.parent_path().string();
  if (error)
    *error = "cannot tell the executable's folder (/proc/self/exe: " +
             (failure ? failure.message() : "not an absolute path") +
             "); set AGENTDESK_MODULE_DIR and AGENTDESK_REGISTRY";
  return "";
}

std::string ResolveRegistryPath(std::string* fallback) {
  if (fallback) fallback->clear();
  std::string path = FromEnvironment("AGENTDESK_REGISTRY");
  if (path.empty() && InBuildTree()) path = (fs::path(ExecutableFolder()) / "registry").string();
  if (path.empty()) {
    path = boundary::RegistryStore::DefaultPath();
    if (fallback) *fallback = SystemRegistryPath();
  }
  // A later call finds the variable set, so it returns the same path but leaves `fallback` empty.
  setenv("AGENTDESK_REGISTRY", path.c_str(), 1);
  return path;
}

std::string SystemRegistryPath() {
  std::string path = FromEnvironment("AGENTDESK_SYSTEM_REGISTRY");
  return path.empty() ? AGENTDESK_SYSTEM_REGISTRY_PATH : path;
}

std::string ModuleFolder(std::string* error) {
  std::string folder = FromEnvironment("AGENTDESK_MODULE_DIR");
  if (!folder.empty()) return folder;
  fs::path base(ExecutableFolder(error));
  if (base.empty()) return "";
  if (InBuildTree()) return (base / "modules").string();
  return (base.parent_path() / AGENTDESK_INSTALLED_MODULE_DIR).lexically_normal().string();
}

std::string ModulePathFor(const std::string& nameOrPath, std::string* error) {
  // A bare "corvane.so" is a path too, resolved against the current folder and not ModuleFolder.
  if (nameOrPath.find('/') != std::string::npos || nameOrPath.ends_with(".so"))
    return fs::absolute(nameOrPath).lexically_normal().string();
  std::string folder = ModuleFolder(error);
  return folder.empty() ? "" : (fs::path(folder) / ("lib" + nameOrPath + ".so")).string();
}

}  // namespace agentdesk
