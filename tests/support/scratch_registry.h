#pragma once
// A fresh registry store for one test, for modules that register themselves into the store the
// process's AGENTDESK_REGISTRY names.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "boundary/registration/creation.h"
#include "support/environment.h"
#include "support/registry_objects.h"

namespace testsupport {

class ScratchRegistry {
 public:
  explicit ScratchRegistry(const std::string& tag)
      : folder_(std::filesystem::temp_directory_path() /
                (tag + "-registry-" + std::to_string(getpid()))),
        path_((folder_ / "registry").string()) {
    std::filesystem::create_directories(folder_);
    environment_.Set("AGENTDESK_REGISTRY", path_.c_str());
  }
  ~ScratchRegistry() { std::filesystem::remove_all(folder_); }

  boundary::RegistryStore Store() const { return boundary::RegistryStore(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
  EnvironmentScope environment_;
};

// The entry points of a module of the build tree, by short name ("corvane").
inline boundary::ModuleEntryPoints LoadBuiltModule(const std::string& shortName) {
  boundary::ModuleEntryPoints module;
  std::string error;
  EXPECT_EQ(boundary::LoadModule(ModulePath(shortName), &module, &error), boundary::S_OK) << error;
  return module;
}

inline std::vector<std::string> Sorted(std::vector<std::string> entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace testsupport
