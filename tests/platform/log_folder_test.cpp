#include "platform/log_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"

namespace {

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
    testsupport::EnvironmentScope scope;
    scope.Set("AGENTDESK_LOG_DIR", c.logDir);
    scope.Set("XDG_STATE_HOME", c.stateHome);
    scope.Set("HOME", c.home);
    EXPECT_EQ(platform::LogFolder(), c.expected);
  }
}

}  // namespace
