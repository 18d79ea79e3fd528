#include "registration_commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "boundary/creation.h"
#include "host_paths.h"

namespace agentdesk {
namespace fs = std::filesystem;

namespace {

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
    if (boundary::Succeeded(hr))
      hr = doRegister ? module.registerServer() : module.unregisterServer();
    if (boundary::Failed(hr)) {
      ++failures;
      out << (doRegister ? "register" : "unregister") << " failed for " << path << ": "
          << (error.empty() ? Failure(hr, doRegister) : error) << "\n";
    } else {
      out << (doRegister ? "registered " : "unregistered ") << path << "\n";
    }
  }
  return failures ? 1 : 0;
}

void RegisterOnFirstRun(const std::string& registryPath) {
  if (fs::exists(registryPath)) return;
  std::ostringstream ignored;
  RegisterModules({"--all"}, true, ignored);
}

}  // namespace agentdesk
