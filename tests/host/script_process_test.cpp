// The page protocol through the real host program: an over-long line, a flood while the page is
// busy, and an output whose reader goes away.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "boundary/values/hresult.h"
#include "support/loopback.h"

extern char** environ;

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct Exit {
  bool exited = false;  // by itself, with `code`; false when a signal ended it or it was killed
  int code = -1;
  int signal = 0;
};

// `agentdesk script` with its input and output on pipes of the test's own.
class HostProcess {
 public:
  // `environment` adds to the test's own ("NAME=value").
  explicit HostProcess(const std::vector<std::string>& environment = {}) {
    signal(SIGPIPE, SIG_IGN);  // writes to a host that has gone answer EPIPE
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The host starts with SIGPIPE as a shell would give it, not ignored as here.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string host = std::getenv("AGENTDESK_HOST");
    char* argv[] = {host.data(), const_cast<char*>("script"), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv, envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~HostProcess() {
    CloseInput();
    CloseOutput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Started() const { return pid_ > 0; }

  // Its peak resident memory so far, in KiB (its own: a spawned child's rusage counts the
  // parent's memory from before the exec); 0 when unknown.
  long PeakKb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return 0;
  }

  bool Write(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = write(input_, text.data(), text.size());
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Writes until the host takes nothing more for `stall`; answers how much it took.
  size_t WriteUntilStalled(std::string_view text, std::chrono::milliseconds stall) {
    fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
    size_t taken = 0;
    while (taken < text.size()) {
      ssize_t n = write(input_, text.data() + taken, text.size() - taken);
      if (n > 0) {
        taken += static_cast<size_t>(n);
        continue;
      }
      pollfd fd{input_, POLLOUT, 0};
      if (n < 0 && errno != EAGAIN) break;
      if (poll(&fd, 1, static_cast<int>(stall.count())) <= 0) break;
    }
    fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) & ~O_NONBLOCK);
    return taken;
  }

  // The next line of output within `timeout`, without its line end.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{output_, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
      char buffer[65536];
      ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  json Reply(std::chrono::milliseconds timeout = 20s) {
    std::optional<std::string> line = ReadLine(timeout);
    return line ? json::parse(*line) : json();
  }

  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  void CloseOutput() {
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

  // Waits up to `timeout` for the host to end; kills it after that.
  Exit Wait(std::chrono::milliseconds timeout = 30s) {
    Exit exit;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    if (ended == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return exit;
    }
    pid_ = -1;
    exit.exited = WIFEXITED(status);
    exit.code = exit.exited ? WEXITSTATUS(status) : -1;
    exit.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return exit;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

std::string Request(const json& request) {
  return request.dump() + "\n";
}

TEST(ScriptProcess, AnOverLongLineIsAnsweredUnkeptAndTheNextLineIsServed) {
  constexpr size_t kLine = 256u << 20;  // sixteen times the limit
  HostProcess host;
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(
      host.Write(Request({{"id", 1}, {"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}})));
  std::string chunk = R"({"id":2,"op":"call","object":1,"name":"SetVar","args":[")";
  chunk.resize(1 << 20, 'x');
  // Its peak once twice the limit is read (a write returns with at most a pipe's worth unread).
  long peakPastLimitKb = 0;
  for (size_t sent = 0; sent < kLine; sent += chunk.size()) {
    ASSERT_TRUE(host.Write(chunk));
    chunk.assign(chunk.size(), 'x');
    if (sent == (32u << 20)) peakPastLimitKb = host.PeakKb();
  }
  ASSERT_TRUE(host.Write("\"]}\n"));
  ASSERT_TRUE(host.Write(Request({{"id", 3}, {"op", "get"}, {"object", 1}, {"name", "sCPID"}})));

  EXPECT_EQ(host.Reply()["ok"], json::parse(R"({"object":1})"));
  json refused = host.Reply();
  EXPECT_EQ(refused["id"], nullptr) << refused.dump();
  EXPECT_EQ(refused["error"]["code"], boundary::E_INVALIDARG) << refused.dump();
  EXPECT_EQ(host.Reply()["ok"], "1");
  // The line went by without being held: the host stayed below its size, and what it needed did
  // not grow with the line past its limit.
  long peakKb = host.PeakKb();
  EXPECT_GT(peakPastLimitKb, 0);
  EXPECT_LT(peakKb * 1024, static_cast<long>(kLine)) << peakKb << " KB";
  EXPECT_LT((peakKb - peakPastLimitKb) * 1024, 16l << 20)
      << peakPastLimitKb << " KB, then " << peakKb << " KB";
  host.CloseInput();
  Exit exit = host.Wait();
  ASSERT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
}

// A server that takes connections and never answers.
class SilentServer {
 public:
  SilentServer(const std::string& address, uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    listening_ =
        bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && listen(fd_, 16) == 0;
  }
  ~SilentServer() { Close(); }
  bool Listening() const { return listening_; }
  // Its waiting connections are reset.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool listening_ = false;
};

TEST(ScriptProcess, WhileThePageIsBusyItReadsABoundedNumberOfRequestsAndLosesNone) {
  constexpr int kRequests = 10000;
  SilentServer server(testsupport::TestAddress(1), 80);
  ASSERT_TRUE(server.Listening());
  HostProcess host({"AGENTDESK_LOCAL_IP=" + testsupport::TestAddress(2)});
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(
      host.Write(Request({{"id", 0}, {"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}})));
  ASSERT_EQ(host.Reply()["ok"], json::parse(R"({"object":1})"));
  // The page waits for a server that never answers (up to the HTTP client's bound).
  ASSERT_TRUE(host.Write(Request({{"id", -1},
                                  {"op", "call"},
                                  {"object", 1},
                                  {"name", "GetServerStatus"},
                                  {"args", {testsupport::TestAddress(1)}}})));
  std::string requests;
  const std::string padding(240, 'p');
  for (int id = 1; id <= kRequests; ++id)
    requests += Request({{"id", id}, {"op", "fly"}, {"padding", padding}});
  size_t taken = host.WriteUntilStalled(requests, 2s);
  EXPECT_LT(taken, 1u << 20) << "of " << requests.size() << " bytes";

  // The page is free again: every request is answered, in order.
  server.Close();
  std::vector<json> replies;
  std::thread reader([&] {
    while (std::optional<std::string> line = host.ReadLine(60s))
      replies.push_back(json::parse(*line));
  });
  EXPECT_TRUE(host.Write(std::string_view(requests).substr(taken)));
  host.CloseInput();
  reader.join();
  ASSERT_EQ(replies.size(), static_cast<size_t>(kRequests) + 1);
  EXPECT_EQ(replies[0]["id"], -1);
  for (int id = 1; id <= kRequests; ++id) ASSERT_EQ(replies[id]["id"], id);
  Exit exit = host.Wait();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
}

bool PortIsFree(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

TEST(ScriptProcess, WhenTheReaderOfItsOutputGoesAwayItReleasesItsObjectsAndEnds) {
  HostProcess host;
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(
      host.Write(Request({{"id", 1}, {"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}})));
  ASSERT_TRUE(host.Write(Request({{"id", 2},
                                  {"op", "call"},
                                  {"object", 1},
                                  {"name", "Initialize3"},
                                  {"args", {"", "", "0"}}})));
  ASSERT_TRUE(
      host.Write(Request({{"id", 3}, {"op", "get"}, {"object", 1}, {"name", "LocalPort"}})));
  ASSERT_EQ(host.Reply()["ok"], json::parse(R"({"object":1})"));
  ASSERT_EQ(host.Reply()["ok"], true);
  json port = host.Reply()["ok"];
  ASSERT_TRUE(port.is_number_integer()) << port.dump();
  auto listenerPort = static_cast<uint16_t>(port.get<int>() & 0xFFFF);
  ASSERT_FALSE(PortIsFree(listenerPort));

  // Its input stays open: the failed write of this reply alone ends the session.
  host.CloseOutput();
  ASSERT_TRUE(host.Write(Request({{"id", 4}, {"op", "get"}, {"object", 1}, {"name", "sCPID"}})));
  Exit exit = host.Wait();
  ASSERT_TRUE(exit.exited) << "signal " << exit.signal;
  EXPECT_NE(exit.code, 0);
  EXPECT_TRUE(PortIsFree(listenerPort));
}

}  // namespace
