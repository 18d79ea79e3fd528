// The agent control under pressure from pushing peers: more idle connections from a server than
// the process has descriptors, and a flood of texts while the page reads nothing. Neither takes
// the control's descriptors or memory, and the page still gets what the server says.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "agent_control/corvane_fixture.h"
#include "agent_control/quiet_events.h"
#include "boundary/apartments/page_thread.h"
#include "boundary/values/codepage.h"
#include "reliability/scoped_env.h"
#include "sim/cti_server.h"
#include "support/loopback.h"
#include "support/push_client.h"
#include "text_block_quota.h"

namespace {

using namespace corvanetest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The soft descriptor limit of this process, lowered for the life of the object.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    set_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool Set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// A forked process that holds `count` idle connections from `source` to the listener. It makes no
// thread and calls nothing but system calls, so the fork is safe beside this process's threads.
class IdleConnections {
 public:
  IdleConnections(const std::string& source, uint16_t port, int count) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    int ready[2], done[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(done, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(done[1]);  // or the wait below would never see the test let go
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
      char answer = 'R';
      for (int i = 0; i < count && answer == 'R'; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
          answer = 'F';
      }
      [[maybe_unused]] ssize_t told = write(ready[1], &answer, 1);
      char byte;
      [[maybe_unused]] ssize_t ended = read(done[0], &byte, 1);  // until the test lets go
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    done_ = done[1];
    pollfd wait{ready[0], POLLIN, 0};
    char answer = 0;
    if (pid_ > 0 && poll(&wait, 1, 30000) == 1 && read(ready[0], &answer, 1) == 1)
      connected_ = answer == 'R';
    close(ready[0]);
  }
  ~IdleConnections() {
    if (done_ >= 0) close(done_);
    if (pid_ <= 0) return;
    int status = 0;
    auto deadline = Clock::now() + 10s;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  bool Connected() const { return connected_; }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool connected_ = false;
};

class PushPressureTest : public CorvaneControlTest {
 protected:
  PushPressureTest()
      : workstation_("AGENTDESK_LOCAL_IP", testsupport::TestAddress(52)),
        connectBound_("AGENTDESK_HTTP_CONNECT_TIMEOUT_MS", "2000"),
        totalBound_("AGENTDESK_HTTP_TIMEOUT_MS", "5000") {}

  void SetUp() override {
    sim::CtiOptions options;
    options.address = Server();
    server_ = std::make_unique<sim::CtiServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    CorvaneControlTest::SetUp();
    Embed();
    sink_ = Advise();
    ASSERT_EQ(Call(control_.Get(), "Initialize3",
                   {Variant(FromUtf8(Server())), Variant(FromUtf8(testsupport::TestAddress(51))),
                    Variant(u"0")})
                  .value,
              Variant(VARIANT_TRUE));
    port_ = static_cast<uint16_t>(Get(control_.Get(), "LocalPort").value.I2());
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    CorvaneControlTest::TearDown();
    server_->Stop();
  }
  static std::string Server() { return testsupport::TestAddress(50); }

  bool WaitForEvent(const std::string& name) {
    auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      for (const auto& event : sink_->Events())
        if (event.name == name) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  reliability::ScopedEnv workstation_, connectBound_, totalBound_;
  std::unique_ptr<sim::CtiServer> server_;
  ComPtr<RecordingSink> sink_;
  uint16_t port_ = 0;
};

TEST_F(PushPressureTest, IdleServerConnectionsBeyondTheDescriptorLimitLeaveAPushAndACommand) {
  DescriptorLimit limit(1024);
  ASSERT_TRUE(limit.Set());
  IdleConnections idle(Server(), port_, 1100);
  ASSERT_TRUE(idle.Connected());
  ASSERT_TRUE(testsupport::PushTexts(Server(), port_, {"MSG:Logon"}));
  EXPECT_TRUE(WaitForEvent("OnLogon"));
  server_->Script("*", sim::ScriptedReply{}, 1);
  Outcome sent = Call(control_.Get(), "SendAction", {Variant(u"Hold")});
  EXPECT_EQ(sent.value, Variant(VARIANT_TRUE)) << ToUtf8(sent.message);
}

// Whether the far end closes `fd` (closed or reset, not a time-out) within a bound.
bool ClosedByListener(int fd) {
  timeval bound{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  char byte;
  errno = 0;
  return recv(fd, &byte, 1, 0) <= 0 && errno != EAGAIN && errno != EWOULDBLOCK;
}

TEST(ListenerSettingsTest, EachSettingBoundsTheControlsPushedConnections) {
  struct Case {
    const char* name;
    const char* value;
    int connections;  // silent ones from the server, opened in turn; the first is closed
  };
  const std::string server = testsupport::TestAddress(70);
  for (const Case& c :
       {Case{"AGENTDESK_LISTENER_IDLE_MS", "200", 1}, Case{"AGENTDESK_LISTENER_PER_PEER", "2", 3},
        Case{"AGENTDESK_LISTENER_CONNECTIONS", "2", 3}}) {
    reliability::ScopedEnv setting(c.name, c.value);
    QuietEvents events;
    corvane::CCorvaneCtrl control(events);  // reads the settings
    control.Initialize3(server, server, std::string("0"));
    uint16_t port = static_cast<uint16_t>(control.GetLocalPort());
    ASSERT_NE(port, 0) << c.name;
    std::vector<int> fds;
    for (int i = 0; i < c.connections; ++i)
      fds.push_back(testsupport::ConnectFrom(server, "127.0.0.1", port));
    EXPECT_GE(fds.back(), 0) << c.name;
    EXPECT_TRUE(fds.front() >= 0 && ClosedByListener(fds.front())) << c.name;
    control.Uninitialize();
    for (int fd : fds) close(fd);
  }
}

// The control driven directly on a page thread of its own, so that the test sees its queue.
class Recorder : public QuietEvents {
 public:
  void Deliver(boundary::DISPID id, std::span<const boundary::Variant> args) override {
    if (id != corvane::kOnReceiveEvent.id) return;
    std::lock_guard lock(mutex_);
    ++seen_[boundary::ToAnsi(args[1].Str()).value_or("")];
    ++count_;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::map<std::string, int> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> seen_;
  size_t count_ = 0;
};

TEST(BlockedPageTest, AFloodWaitsOutsideTheProcessAndEveryTextArrivesOnceWhenThePageReads) {
  constexpr int kPushers = 100;
  constexpr int kTextsEach = 30;  // three times the queue's limit, within the listen backlog
  constexpr size_t kTexts = size_t{kPushers} * kTextsEach;
  const std::string server = testsupport::TestAddress(60);
  boundary::PageThread page;
  Recorder events;
  std::optional<corvane::CCorvaneCtrl> control;
  page.Run([&] {
    control.emplace(events);
    ASSERT_TRUE(control->CreateControlWindow(boundary::CurrentApartment().Get()));
    control->Initialize3(server, server, std::string("0"));
  });
  uint16_t port = static_cast<uint16_t>(control->GetLocalPort());
  ASSERT_NE(port, 0);

  // The page stops reading: a task that waits until the test lets it go (at the latest when the
  // test ends).
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  page.Apartment()->PostTask([released] { released.wait_for(60s); });
  struct LetGo {
    std::promise<void>* promise;
    void operator()() {
      if (promise) std::exchange(promise, nullptr)->set_value();
    }
    ~LetGo() { (*this)(); }
  } letGo{&release};

  // One connection per text of about a kilobyte, written and half closed; each pusher keeps
  // its connections until the listener has closed them.
  auto text = [](int pusher, int n) {
    std::string payload = "p" + std::to_string(pusher) + "-" + std::to_string(n) + "-";
    return payload + std::string(1000 - payload.size(), 'x');
  };
  std::atomic<int> failed{0};
  std::vector<std::vector<int>> connections(kPushers);
  std::vector<std::thread> pushers;
  for (int p = 0; p < kPushers; ++p)
    pushers.emplace_back([&, p] {
      for (int n = 0; n < kTextsEach; ++n) {
        int fd = testsupport::ConnectFrom(server, "127.0.0.1", port);
        std::string pushed = "STS:" + text(p, n);
        if (fd < 0 || send(fd, pushed.data(), pushed.size(), MSG_NOSIGNAL) !=
                          static_cast<ssize_t>(pushed.size())) {
          ++failed;
          if (fd >= 0) close(fd);
          continue;
        }
        shutdown(fd, SHUT_WR);
        connections[p].push_back(fd);
      }
    });
  size_t mostQueued = 0;
  auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    size_t queued = control->QueuedTextBlocks();
    mostQueued = std::max(mostQueued, queued);
    if (queued >= corvane::kQueuedTextBlockLimit) break;
    std::this_thread::sleep_for(1ms);
  }
  for (std::thread& pusher : pushers) pusher.join();
  EXPECT_EQ(failed.load(), 0);
  // Everything is written; the listener holds still at its limit while the page is blocked:
  // at most 1024 blocks of 1001 bytes wait in the process, the rest in the kernel.
  for (int i = 0; i < 100; ++i) {
    mostQueued = std::max(mostQueued, control->QueuedTextBlocks());
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(mostQueued, corvane::kQueuedTextBlockLimit);
  EXPECT_EQ(events.Count(), 0u);

  letGo();
  deadline = Clock::now() + 60s;
  while (events.Count() < kTexts && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  std::map<std::string, int> seen = events.Seen();
  EXPECT_EQ(seen.size(), kTexts);
  for (int p = 0; p < kPushers; ++p)
    for (int n = 0; n < kTextsEach; ++n) EXPECT_EQ(seen[text(p, n)], 1) << text(p, n);
  EXPECT_EQ(control->QueuedTextBlocks(), 0u);

  page.Run([&] { control.reset(); });
  for (const auto& fds : connections)
    for (int fd : fds) close(fd);
}

}  // namespace
