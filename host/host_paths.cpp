#include "host_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "boundary/registry_store.h"

namespace agentdesk {
namespace fs = std::filesystem;

namespace {
constexpr const char* kBuildTreeMarker = "agentdesk-build-tree";

bool InBuildTree() {
  return fs::exists(fs::path(ExecutableFolder()) / kBuildTreeMarker);
}

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}
}  // namespace

std::string ExecutableFolder() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path().string() : self.parent_path().string();
}

std::string ResolveRegistryPath() {
  std::string path = FromEnvironment("AGENTDESK_REGISTRY");
  if (path.empty())
    path = InBuildTree() ? (fs::path(ExecutableFolder()) / "registry").string()
                         : boundary::RegistryStore::DefaultPath();
  setenv("AGENTDESK_REGISTRY", path.c_str(), 1);
  return path;
}

std::string ModuleFolder() {
  std::string folder = FromEnvironment("AGENTDESK_MODULE_DIR");
  if (!folder.empty()) return folder;
  fs::path base(ExecutableFolder());
  if (InBuildTree()) return (base / "modules").string();
  return (base.parent_path() / "lib" / "agentdesk").lexically_normal().string();
}

std::string ModulePathFor(const std::string& nameOrPath) {
  if (nameOrPath.find('/') != std::string::npos || nameOrPath.ends_with(".so"))
    return fs::absolute(nameOrPath).lexically_normal().string();
  return (fs::path(ModuleFolder()) / ("lib" + nameOrPath + ".so")).string();
}

}  // namespace agentdesk
