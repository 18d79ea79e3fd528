#include "platform/log_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sets or clears variables for one test and puts them back afterwards.
class EnvironmentScope {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvironmentScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LogFolder, FollowsTheOverrideThenTheStateFolderThenHome) {
  struct Case {
    const char* logDir;
    const char* stateHome;
    const char* home;
    const char* expected;
  };
  for (Case c : {Case{"/var/agent", "/state", "/home/a", "/var/agent"},
                 Case{"", "/state", "/home/a", "/state/agentdesk/log"},
                 Case{nullptr, nullptr, "/home/a", "/home/a/.local/state/agentdesk/log"}}) {
    EnvironmentScope scope;
    scope.Set("AGENTDESK_LOG_DIR", c.logDir);
    scope.Set("XDG_STATE_HOME", c.stateHome);
    scope.Set("HOME", c.home);
    EXPECT_EQ(platform::LogFolder(), c.expected);
  }
}

}  // namespace
