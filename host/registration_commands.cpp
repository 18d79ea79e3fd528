/*
 * Registers and unregisters modules by loading each one and calling its own entry point, which
 * writes to the store named by AGENTDESK_REGISTRY. The system variant points that variable at the
 * system store, runs the same routine and then settles the file's mode. The first-run variant runs
 * it for the whole module folder and drops the report.
 */
#include "registration_commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "boundary/files/private_files.h"
#include "boundary/registration/creation.h"
#include "host_paths.h"

namespace agentdesk {
namespace fs = std::filesystem;

namespace {

// A folder that cannot be opened gives an empty list and no error. Sorting fixes the order, which
// a directory listing leaves open.
std::vector<std::string> AllModules(const std::string& folder) {
  std::vector<std::string> modules;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("lib") && name.ends_with(".so")) modules.push_back(entry.path().string());
  }
  std::sort(modules.begin(), modules.end());
  return modules;
}

// The cast shows a negative code by its bits: E_FAIL becomes 0x80004005.
std::string Hex(boundary::HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

// The code of a failed entry point, with what it means where the module's steps say so.
std::string Failure(boundary::HRESULT hr, bool doRegister) {
  std::string text = Hex(hr);
  if (hr == boundary::SELFREG_E_TYPELIB)
    text += doRegister ? " (SELFREG_E_TYPELIB: the type library could not be registered)"
                       : " (SELFREG_E_TYPELIB: the type library could not be unregistered; "
                         "is the module registered?)";
  else if (hr == boundary::SELFREG_E_CLASS)
    text += doRegister ? " (SELFREG_E_CLASS: the class entries could not be registered)"
                       : " (SELFREG_E_CLASS: the class entries could not be removed)";
  return text;
}

}  // namespace

// Every name is resolved before a module is loaded, so one that cannot be resolved returns 1 with
// nothing registered or unregistered.
int RegisterModules(const std::vector<std::string>& names, bool doRegister, std::ostream& out) {
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    std::string error;
    std::vector<std::string> found;
    if (name == "--all") {
      if (std::string folder = ModuleFolder(&error); !folder.empty()) found = AllModules(folder);
    } else if (std::string path = ModulePathFor(name, &error); !path.empty()) {
      found.push_back(path);
    }
    if (!error.empty()) {
      out << (doRegister ? "register" : "unregister") << " failed for " << name << ": " << error
          << "\n";
      return 1;
    }
    paths.insert(paths.end(), found.begin(), found.end());
  }
  if (paths.empty()) {
    out << "no module to " << (doRegister ? "register" : "unregister") << "\n";
    return 2;
  }
  int failures = 0;
  for (const std::string& path : paths) {
    boundary::ModuleEntryPoints module;
    std::string error;
    boundary::HRESULT hr = boundary::LoadModule(path, &module, &error);
    // `hr` now holds either the load's failure or the entry point's. Text in `error` comes from
    // the load and is preferred below; without it the code is explained by Failure.
    if (boundary::Succeeded(hr))
      hr = doRegister ? module.registerServer() : module.unregisterServer();
    if (boundary::Failed(hr)) {
      // One failing module does not stop the rest, but makes the final status 1.
      ++failures;
      out << (doRegister ? "register" : "unregister") << " failed for " << path << ": "
          << (error.empty() ? Failure(hr, doRegister) : error) << "\n";
    } else {
      out << (doRegister ? "registered " : "unregistered ") << path << "\n";
    }
  }
  return failures ? 1 : 0;
}

int RegisterModulesInSystemStore(const std::vector<std::string>& names, bool doRegister,
                                 std::ostream& out) {
  std::string path = SystemRegistryPath();
  // This replaces the user's store that ResolveRegistryPath may have exported earlier.
  setenv("AGENTDESK_REGISTRY", path.c_str(), 1);
  if (doRegister) {
    // Missing folders are made for every user to read (the store would make them its owner's).
    fs::path folder;
    for (const fs::path& name : fs::path(path).parent_path()) {
      folder /= name;
      // For /var/lib/agentdesk/registry this tries /var, /var/lib and /var/lib/agentdesk. mkdir
      // fails on a folder that exists, so its mode stays as it is. The chmod is needed because the
      // umask narrows mkdir's mode: 077 would leave 0700.
      if (::mkdir(folder.c_str(), 0755) == 0) ::chmod(folder.c_str(), 0755);
    }
  }
  struct stat info {};
  // Looked up before registering, which may create the file. With lstat a symbolic link counts as
  // existing, even when its target is missing.
  bool existed = ::lstat(path.c_str(), &info) == 0;
  int status = RegisterModules(names, doRegister, out);
  if (existed) return status;  // a store that was there keeps the mode it has
  // The check and the mode change use one descriptor, so both concern the same file. When
  // registering created no store, the open fails and the status is returned unchanged.
  boundary::FileDescriptor store(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (store.Get() >= 0 && ::fstat(store.Get(), &info) == 0 && S_ISREG(info.st_mode) &&
      ::fchmod(store.Get(), 0644) != 0) {
    out << "cannot make the system store " << path << " readable: " << std::strerror(errno) << "\n";
    return 1;
  }
  return status;
}

// Either store is enough to skip this, even an empty one. A failure here goes unreported.
void RegisterOnFirstRun(const std::string& registryPath, const std::string& fallbackPath) {
  if (fs::exists(registryPath) || (!fallbackPath.empty() && fs::exists(fallbackPath))) return;
  std::ostringstream ignored;
  RegisterModules({"--all"}, true, ignored);
}

}  // namespace agentdesk
