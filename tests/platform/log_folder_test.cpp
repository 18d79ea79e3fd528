/*
 * Checks which folder LogFolder() picks from AGENTDESK_LOG_DIR, XDG_STATE_HOME, HOME and the
 * password database, tried in that order. One test sets the variables in this process. The other
 * forks a child for each user, because a process that gives up root with setuid cannot take it
 * back, and reads the child's answer through a pipe.
 */
#include "platform/log_folder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/other_users.h"

namespace {

// The home the password database gives `uid`, or nullopt when it has no entry for it.
std::optional<std::string> PasswdHome(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return std::string(found->pw_dir);
}

constexpr char kUnderHome[] = "/.local/state/agentdesk/log";

TEST(LogFolder, FollowsTheOverrideThenTheStateFolderThenHomeThenThePasswordDatabase) {
  std::optional<std::string> home = PasswdHome(getuid());
  ASSERT_TRUE(home);
  struct Case {
    const char* logDir;
    const char* stateHome;
    const char* home;
    std::string expected;
  };
  // An empty variable counts as missing, as does a relative XDG_STATE_HOME or HOME, and the next
  // source is tried. With "" for both of these the result lies below the home in the password
  // database.
  for (const Case& c : {Case{"/var/agent", "/state", "/home/a", "/var/agent"},
                        Case{"", "/state", "/home/a", "/state/agentdesk/log"},
                        Case{nullptr, nullptr, "/home/a", "/home/a/.local/state/agentdesk/log"},
                        // Relative folders would name a place below the current folder.
                        Case{nullptr, "state", "/home/a", "/home/a/.local/state/agentdesk/log"},
                        Case{nullptr, nullptr, nullptr, *home + kUnderHome},
                        Case{nullptr, "", "", *home + kUnderHome},
                        Case{nullptr, nullptr, ".", *home + kUnderHome}}) {
    SCOPED_TRACE(c.expected);
    testsupport::EnvironmentScope scope;
    scope.Set("AGENTDESK_LOG_DIR", c.logDir);
    scope.Set("XDG_STATE_HOME", c.stateHome);
    scope.Set("HOME", c.home);
    EXPECT_EQ(platform::LogFolder(), c.expected);
  }
}

// LogFolder() in a child process that runs as `uid` with none of the folder variables set.
std::optional<std::string> LogFolderOf(uid_t uid) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    for (const char* name : {"AGENTDESK_LOG_DIR", "XDG_STATE_HOME", "HOME"}) unsetenv(name);
    if (setuid(uid) != 0) _exit(1);
    std::string folder = platform::LogFolder();
    // _exit skips the exit handlers and buffered output copied from the parent. The status tells
    // the parent whether the whole name was written.
    _exit(write(channel[1], folder.data(), folder.size()) == static_cast<ssize_t>(folder.size())
              ? 0
              : 1);
  }
  // The parent has to close its own copy of the write end, or read would never report the end of
  // the data once the child is gone.
  close(channel[1]);
  std::string folder;
  char buffer[4096];
  pollfd fd{channel[0], POLLIN, 0};
  while (true) {
    // A child that stays silent for 20 s is killed, so the waitpid below cannot block and the
    // result becomes nullopt.
    if (poll(&fd, 1, 20000) <= 0) {
      kill(child, SIGKILL);
      break;
    }
    ssize_t count = read(channel[0], buffer, sizeof buffer);
    if (count <= 0) break;
    folder.append(buffer, static_cast<size_t>(count));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // nullopt means that the child failed, while an empty string is a real answer: this user has no
  // log folder.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return folder;
}

TEST(LogFolder, WithoutHomeEachUserGetsTheHomeOfItsOwnEntryAndNeverTmp) {
  if (!testsupport::CanActAsOtherUsers()) GTEST_SKIP() << "needs to run as other users";
  // Counts up from here to the first id without an entry in the password database.
  uid_t unknown = 54321;
  while (PasswdHome(unknown)) ++unknown;
  struct Case {
    uid_t uid;
    std::string expected;  // "" when the user has no home: no log folder at all
  };
  std::vector<Case> cases = {{0, *PasswdHome(0) + kUnderHome}, {unknown, ""}};
  for (uid_t other : {uid_t{1}, uid_t{1000}, uid_t{65534}})
    if (std::optional<std::string> home = PasswdHome(other))
      cases.push_back({other, *home + kUnderHome});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    std::optional<std::string> folder = LogFolderOf(c.uid);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, c.expected);
    EXPECT_FALSE(folder->starts_with("/tmp"));
  }
}

}  // namespace
