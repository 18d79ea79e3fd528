#include "platform/log_folder.h"

#include <cstdlib>

namespace platform {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}

}  // namespace

std::string LogFolder() {
  if (std::string folder = Environment("AGENTDESK_LOG_DIR"); !folder.empty()) return folder;
  if (std::string state = Environment("XDG_STATE_HOME"); !state.empty())
    return state + "/agentdesk/log";
  std::string home = Environment("HOME");
  return (home.empty() ? std::string("/tmp") : home) + "/.local/state/agentdesk/log";
}

}  // namespace platform
