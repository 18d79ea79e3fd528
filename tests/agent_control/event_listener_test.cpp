// The listener on its own: ports, reads as texts, stop and restart, many pushers, strangers.
#include "event_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <ctime>
#include <future>
#include <optional>
#include <set>

#include "support/push_client.h"
#include "support/text_collector.h"
#include "text_block_quota.h"

namespace {

using corvane::CEventListener;
using corvane::ListenerLimits;
using namespace std::chrono_literals;

constexpr const char* kPusher = "127.0.0.156";
constexpr const char* kListenerAddress = "127.0.0.157";

// The addresses that may push; any other is a stranger's.
constexpr const char* kServers[] = {"127.0.0.2", kPusher, "127.0.0.158", "127.0.0.159"};

bool FromServer(const sockaddr_in& peer, void*) {
  for (const char* server : kServers)
    if (peer.sin_addr.s_addr == inet_addr(server)) return true;
  return false;
}

class EventListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_.SetHandler(&testsupport::TextCollector::Handle, &collector_);
    listener_.SetPeerCheck(&FromServer, nullptr);
    ASSERT_TRUE(listener_.Start(port_));
  }
  CEventListener listener_;
  testsupport::TextCollector collector_;
  int32_t port_ = 0;
};

TEST_F(EventListenerTest, ReportsThePortTheSystemChoseAndRefusesATakenOne) {
  EXPECT_GT(port_, 0);
  EXPECT_EQ(port_, listener_.Port());
  CEventListener second;
  int32_t asked = port_;
  EXPECT_FALSE(second.Start(asked));
  EXPECT_EQ(asked, port_);
}

TEST_F(EventListenerTest, EachWriteArrivesAsOneTextInOrder) {
  ASSERT_TRUE(testsupport::PushTexts("127.0.0.2", port_, {"MSG:one", "MSG:two", "STS:three"}));
  EXPECT_EQ(collector_.WaitFor(3), (std::vector<std::string>{"MSG:one", "MSG:two", "STS:three"}));
}

TEST_F(EventListenerTest, AFullReadWithoutZeroArrivesWholeAndAZeroEndsTheText) {
  std::string full(1024, 'x');
  std::string zero("MSG:cut\0hidden", 14);
  ASSERT_TRUE(testsupport::PushTexts("127.0.0.2", port_, {full, zero}));
  std::vector<std::string> texts = collector_.WaitFor(2);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], full);
  EXPECT_EQ(texts[1], "MSG:cut");
}

TEST_F(EventListenerTest, StopsWithConnectionsOpenAndStartsAgainOnTheSamePort) {
  std::vector<int> open;
  for (int i = 0; i < 5; ++i)
    open.push_back(testsupport::ConnectFrom("127.0.0.2", "127.0.0.1", port_));
  listener_.Stop();
  EXPECT_FALSE(listener_.IsRunning());
  // The listener closed its side: each peer sees its connection end (closed, or reset when it
  // was still waiting to be accepted), not a time-out.
  for (int fd : open) {
    char byte;
    timeval bound{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    errno = 0;
    EXPECT_LE(recv(fd, &byte, 1, 0), 0);
    EXPECT_NE(errno, EAGAIN);
    close(fd);
  }
  int32_t again = port_;
  ASSERT_TRUE(listener_.Start(again));
  EXPECT_EQ(again, port_);
  ASSERT_TRUE(testsupport::PushTexts("127.0.0.2", port_, {"MSG:after"}));
  EXPECT_EQ(collector_.WaitFor(1), std::vector<std::string>{"MSG:after"});
}

TEST_F(EventListenerTest, ServesTwoHundredConcurrentPushersBeyondAnySocketSetLimit) {
  constexpr int kPushers = 200;
  // All connect first and stay open, so the listener watches every one of them at once; spread
  // over the servers, so that no server reaches its own limit.
  std::vector<int> fds;
  for (int i = 0; i < kPushers; ++i) {
    int fd = testsupport::ConnectFrom(kServers[i % 4], "127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  for (int i = kPushers - 1; i >= 0; --i) {
    std::string text = "STS:" + std::to_string(i);
    ASSERT_EQ(send(fds[i], text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  std::vector<std::string> texts = collector_.WaitFor(kPushers);
  for (int fd : fds) close(fd);
  std::set<std::string> distinct(texts.begin(), texts.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kPushers));
}

TEST_F(EventListenerTest, AStrangersConnectionIsClosedUnread) {
  int stranger = testsupport::ConnectFrom("127.0.0.3", "127.0.0.1", port_);
  ASSERT_GE(stranger, 0);
  send(stranger, "SERVERIP:127.0.0.3", 18, MSG_NOSIGNAL);
  char byte;
  timeval bound{5, 0};
  setsockopt(stranger, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  EXPECT_LE(recv(stranger, &byte, 1, 0), 0);  // closed by the listener
  close(stranger);
  ASSERT_TRUE(testsupport::PushTexts("127.0.0.2", port_, {"MSG:server"}));
  EXPECT_EQ(collector_.WaitFor(1), std::vector<std::string>{"MSG:server"});
}

TEST_F(EventListenerTest, APeerThatResetsRightAfterItsTextStillDeliversIt) {
  constexpr int kPushers = 200;
  for (int i = 0; i < kPushers; ++i) {
    int fd = testsupport::ConnectFrom(kPusher, kListenerAddress, port_);
    ASSERT_GE(fd, 0) << i;
    std::string text = "STS:" + std::to_string(i);
    EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
  }
  std::vector<std::string> texts = collector_.WaitFor(kPushers);
  std::set<std::string> distinct(texts.begin(), texts.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kPushers));
}

// Lowers the soft descriptor limit so that no new descriptor can be made; restores it on leaving.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int lowestFree = dup(0);
    close(lowestFree);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(lowestFree);
    lowered_ = lowestFree > 0 && setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool Lowered() const { return lowered_; }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Whether the listener closes its side of `fd` (closed or reset, not a time-out) within a bound.
bool ClosedByListener(int fd) {
  timeval bound{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  char byte;
  errno = 0;
  return recv(fd, &byte, 1, 0) <= 0 && errno != EAGAIN && errno != EWOULDBLOCK;
}

TEST_F(EventListenerTest, RunningOutOfDescriptorsNeitherSpinsNorStopsServing) {
  int kept = testsupport::ConnectFrom(kPusher, kListenerAddress, port_);
  ASSERT_GE(kept, 0);
  ASSERT_EQ(send(kept, "MSG:before", 10, MSG_NOSIGNAL), 10);
  ASSERT_EQ(collector_.WaitFor(1).size(), 1u);
  // Made before the limit drops: the connection that the listener cannot accept meanwhile.
  int late = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(late, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, kPusher, &source.sin_addr);
  ASSERT_EQ(bind(late, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port_));
  inet_pton(AF_INET, kListenerAddress, &target.sin_addr);
  double cpu = 0;
  {
    NoFreeDescriptors limit;
    ASSERT_TRUE(limit.Lowered());
    ASSERT_EQ(connect(late, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    ASSERT_EQ(send(late, "MSG:late", 8, MSG_NOSIGNAL), 8);
    double before = ProcessCpuSeconds();
    ASSERT_EQ(send(kept, "MSG:during", 10, MSG_NOSIGNAL), 10);
    std::vector<std::string> texts = collector_.WaitFor(2);
    // The listener's reserve descriptor takes the late connection off the queue to close it.
    EXPECT_TRUE(ClosedByListener(late));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu = ProcessCpuSeconds() - before;
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "MSG:during");
  }
  // A listener that retried the accept without pause would have used the whole second.
  EXPECT_LT(cpu, 0.5);
  // With descriptors back, new connections are served as before; the refused text never arrives.
  ASSERT_TRUE(testsupport::PushTexts(kPusher, port_, {"MSG:after"}));
  std::vector<std::string> texts = collector_.WaitFor(3);
  EXPECT_EQ(texts, (std::vector<std::string>{"MSG:before", "MSG:during", "MSG:after"}));
  close(kept);
  close(late);
}

bool Holds(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A listener with bounds of its own, and connections that tell when they have been read.
class BoundedListenerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (listener_) listener_->Stop();
    for (int fd : open_) close(fd);
  }
  void Start(ListenerLimits limits) {
    listener_.emplace(limits);
    listener_->SetHandler(&testsupport::TextCollector::Handle, &collector_);
    listener_->SetPeerCheck(&FromServer, nullptr);
    ASSERT_TRUE(listener_->Start(port_));
  }
  int Connect(const char* from) {
    int fd = testsupport::ConnectFrom(from, kListenerAddress, static_cast<uint16_t>(port_));
    if (fd >= 0) open_.push_back(fd);
    return fd;
  }
  // Whether `text`, written on `fd`, reaches the handler.
  bool Delivers(int fd, const std::string& text) {
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
      return false;
    return Holds(collector_.WaitUntil([&](const auto& texts) { return Holds(texts, text); }), text);
  }
  // A new connection that has delivered `text`: accepted and read.
  int Delivered(const char* from, const std::string& text) {
    int fd = Connect(from);
    EXPECT_TRUE(fd >= 0 && Delivers(fd, text)) << text;
    return fd;
  }

  std::optional<CEventListener> listener_;
  testsupport::TextCollector collector_;
  int32_t port_ = 0;
  std::vector<int> open_;
};

TEST_F(BoundedListenerTest, AtALimitANewConnectionTakesTheLeastRecentlyActivePlace) {
  Start({.connectionsPerPeer = 3, .connections = 5});
  const char* a = kServers[0];
  const char* b = kServers[1];
  int a0 = Delivered(a, "STS:a0");
  int a1 = Delivered(a, "STS:a1");
  int a2 = Delivered(a, "STS:a2");
  ASSERT_TRUE(Delivers(a0, "STS:a0 again"));  // a1 is now a's least recently active
  int a3 = Delivered(a, "STS:a3");
  EXPECT_TRUE(ClosedByListener(a1));
  // b's first two fill the listener; its third takes the place of the busiest peer's least
  // recently active connection, a2, though b itself is below its own limit.
  int b0 = Delivered(b, "STS:b0");
  int b1 = Delivered(b, "STS:b1");
  int b2 = Delivered(b, "STS:b2");
  EXPECT_TRUE(ClosedByListener(a2));
  for (auto [fd, text] : {std::pair{a0, "STS:a0 last"},
                          {a3, "STS:a3 last"},
                          {b0, "STS:b0 last"},
                          {b1, "STS:b1 last"},
                          {b2, "STS:b2 last"}})
    EXPECT_TRUE(Delivers(fd, text)) << text;
}

TEST_F(BoundedListenerTest, ConnectionsSilentForTheIdleBoundAreClosed) {
  Start({.idle = 200ms});
  int silent = Connect(kServers[0]);
  ASSERT_GE(silent, 0);
  int spokeOnce = Delivered(kServers[0], "STS:once");
  EXPECT_TRUE(ClosedByListener(silent));
  EXPECT_TRUE(ClosedByListener(spokeOnce));
  Delivered(kServers[0], "STS:after");
}

// A handler that queues texts behind a gate, as the control does for its page; the test is the
// page that takes them off.
struct GatedQueue {
  static void Handle(std::string_view text, void* self) {
    auto* queue = static_cast<GatedQueue*>(self);
    queue->quota.Take(1);
    testsupport::TextCollector::Handle(text, &queue->texts);
  }
  static bool HasRoom(void* self) { return static_cast<GatedQueue*>(self)->quota.HasRoom(); }

  static constexpr size_t kLimit = 8;
  corvane::TextBlockQuota quota{kLimit};
  testsupport::TextCollector texts;
};

TEST_F(BoundedListenerTest, WhileTheGateIsShutNothingIsReadAndAfterwardsNothingIsLost) {
  GatedQueue queue;
  listener_.emplace();
  listener_->SetHandler(&GatedQueue::Handle, &queue);
  listener_->SetPeerCheck(&FromServer, nullptr);
  listener_->SetGate(&GatedQueue::HasRoom, &queue);
  queue.quota.SetWake([](void* l) { static_cast<CEventListener*>(l)->Resume(); }, &*listener_);
  ASSERT_TRUE(listener_->Start(port_));
  std::string flood;
  for (int i = 0; flood.size() < (2u << 20); ++i) flood += "STS:" + std::to_string(i) + ";";
  int fd = Connect(kServers[0]);
  ASSERT_GE(fd, 0);
  std::thread flooder([&] {
    size_t sent = 0;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (sent < flood.size() && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = send(fd, flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n <= 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    }
  });
  // On an early failure the connection is shut, which ends the flooder at once.
  struct Joined {
    std::thread& thread;
    int fd;
    ~Joined() {
      if (!thread.joinable()) return;
      shutdown(fd, SHUT_RDWR);
      thread.join();
    }
  } joined{flooder, fd};
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (queue.quota.HasRoom() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(queue.quota.HasRoom());
  std::this_thread::sleep_for(200ms);  // time to read on, were the gate not heeded
  EXPECT_EQ(queue.texts.WaitUntil([](const auto&) { return true; }).size(), GatedQueue::kLimit);
  // The page takes the texts off; each read resumes where the last stopped.
  size_t taken = 0;
  std::string arrived;
  while (arrived.size() < flood.size()) {
    std::vector<std::string> texts =
        queue.texts.WaitUntil([&](const auto& texts) { return texts.size() > taken; });
    if (texts.size() == taken) break;  // nothing more within the collector's bound
    for (size_t i = taken; i < texts.size(); ++i) arrived += texts[i];
    queue.quota.Give(texts.size() - taken);
    taken = texts.size();
  }
  flooder.join();
  EXPECT_EQ(arrived.size(), flood.size());
  EXPECT_TRUE(arrived == flood);
}

TEST_F(BoundedListenerTest, ATextWaitingBehindTheShutGateOutlastsTheIdleBound) {
  constexpr auto kIdle = 500ms;
  std::atomic<bool> open{true};
  listener_.emplace(ListenerLimits{.idle = kIdle});
  listener_->SetHandler(&testsupport::TextCollector::Handle, &collector_);
  listener_->SetPeerCheck(&FromServer, nullptr);
  listener_->SetGate([](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load(); },
                     &open);
  ASSERT_TRUE(listener_->Start(port_));
  int fd = Delivered(kServers[0], "STS:first");
  open = false;
  ASSERT_EQ(send(fd, "STS:held", 8, MSG_NOSIGNAL), 8);
  // Unread across several idle bounds, yet the peer was not idle: the connection is kept.
  std::this_thread::sleep_for(3 * kIdle);
  open = true;
  listener_->Resume();
  EXPECT_TRUE(
      Holds(collector_.WaitUntil([](const auto& texts) { return Holds(texts, "STS:held"); }),
            "STS:held"));
}

TEST_F(BoundedListenerTest, StopEndsAListenerWhoseGateStaysShut) {
  listener_.emplace();
  listener_->SetHandler(&testsupport::TextCollector::Handle, &collector_);
  listener_->SetGate([](void*) { return false; }, nullptr);
  ASSERT_TRUE(listener_->Start(port_));
  int fd = Connect(kServers[0]);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "STS:never", 9, MSG_NOSIGNAL), 9);
  auto stopped = std::async(std::launch::async, [&] { listener_->Stop(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(collector_.WaitUntil([](const auto&) { return true; }).empty());
}

}  // namespace
