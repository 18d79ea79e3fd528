// RunExe through the real host, whose standard input and output carry the page protocol: the
// started program must neither read the page's requests, nor write into its replies, nor keep the
// protocol's output open after the session.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/host_session.h"
#include "support/programs/launch_record.h"
#include "support/test_dispatch.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HostSession;
using json = nlohmann::json;

json CreatePlayBackX(HostSession& host) {
  return host.Request({{"id", 1}, {"op", "create"}, {"class", "Ombrix.PlayBackX.1"}});
}

json RunExe(HostSession& host, int id, const std::string& exe, const std::string& params) {
  return host.Request(
      {{"id", id}, {"op", "call"}, {"object", 1}, {"name", "RunExe"}, {"args", {exe, params}}});
}

// The host's answer to {"id":id,"op":"members","object":1}.
bool IsMembersReply(const json& reply, int id) {
  return reply.is_object() && reply.value("id", json()) == id && reply.contains("ok") &&
         reply["ok"].is_object() && reply["ok"].value("interface", "") == "IPlayBackX";
}

// Ends the programs the host started that still run once the session is over.
void EndLeftovers(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids)
    if (!testsupport::ProcessGone(pid)) kill(pid, SIGKILL);
}

TEST(RunExeThroughTheHost, AProgramThatReadsOrWritesItsStandardHandlesLeavesTheProtocolAlone) {
  struct Case {
    const char* exe;
    const char* params;
  } cases[] = {
      // A forged reply to the next request (backslashes keep the quotes in the argument).
      {"/bin/echo", R"({\"id\":3,\"ok\":{\"object\":42}})"},
      {"/usr/bin/head", "-n 1"},  // would take the next request
      {"/bin/cat", ""},           // would echo every request
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exe) + " " + c.params);
    HostSession host;
    ASSERT_TRUE(host.Started());
    ASSERT_EQ(CreatePlayBackX(host), (json{{"id", 1}, {"ok", {{"object", 1}}}}));
    ASSERT_EQ(RunExe(host, 2, c.exe, c.params), (json{{"id", 2}, {"ok", 0}}));
    // With nothing to read, each of these ends at once; only then does the page go on.
    std::vector<pid_t> started;
    bool ended = testsupport::WaitUntil(
        [&] {
          for (auto [pid, state] : testsupport::ChildrenOf(host.Pid())) started.push_back(pid);
          return testsupport::ChildrenOf(host.Pid()).empty();
        },
        5s);
    EXPECT_TRUE(ended) << "the program still waits for input";

    // Each request gets its own reply, and nothing else comes between.
    for (int id = 3; id <= 5; ++id) {
      json reply = host.Request({{"id", id}, {"op", "members"}, {"object", 1}}, 5s);
      EXPECT_TRUE(IsMembersReply(reply, id)) << "request " << id << ": " << reply;
    }
    host.CloseInput();
    HostSession::End end = host.Finish(10s);
    EXPECT_TRUE(end.outputEnded);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(end.lines.empty()) << end.lines.front();
    EndLeftovers(started);
  }
}

TEST(RunExeThroughTheHost, AProgramStillRunningDoesNotHoldTheProtocolOpenAfterTheSession) {
  HostSession host;
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(CreatePlayBackX(host), (json{{"id", 1}, {"ok", {{"object", 1}}}}));
  ASSERT_EQ(RunExe(host, 2, "/bin/sleep", "12"), (json{{"id", 2}, {"ok", 0}}));
  std::vector<std::pair<pid_t, char>> children;
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    children = testsupport::ChildrenOf(host.Pid());
    return !children.empty();
  }));
  pid_t sleeper = children.front().first;
  for (int fd : {0, 1, 2}) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(sleeper) + "/fd/" + std::to_string(fd), error);
    EXPECT_EQ(target, "/dev/null") << "descriptor " << fd;
  }

  host.CloseInput();
  // Well before the program's 12 s: the output ends with the host.
  HostSession::End end = host.Finish(5s);
  EXPECT_TRUE(end.outputEnded) << "the program holds the host's output open";
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_FALSE(testsupport::ProcessGone(sleeper)) << "the session's end ended the program";
  EndLeftovers({sleeper});
}

}  // namespace
