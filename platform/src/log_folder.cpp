#include "platform/log_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// A variable's value when it names an absolute path; a relative one would name a place below
// whichever folder is current.
std::string AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? value : "";
}

std::string HomeOfUser() {
  passwd entry{};
  passwd* found = nullptr;
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (size_t{1} << 20))
    buffer.resize(buffer.size() * 2);
  return found && found->pw_dir && *found->pw_dir == '/' ? found->pw_dir : "";
}

}  // namespace

std::string LogFolder() {
  const char* folder = std::getenv("AGENTDESK_LOG_DIR");
  if (folder && *folder) return folder;
  if (std::string state = AbsoluteFromEnvironment("XDG_STATE_HOME"); !state.empty())
    return state + "/agentdesk/log";
  std::string home = AbsoluteFromEnvironment("HOME");
  if (home.empty()) home = HomeOfUser();
  return home.empty() ? "" : home + "/.local/state/agentdesk/log";
}

}  // namespace platform
