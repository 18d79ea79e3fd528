// The listener on its own: ports, reads as texts, stop and restart, many pushers, strangers.
#include "event_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <ctime>
#include <future>
#include <set>

#include "support/push_client.h"
#include "support/text_collector.h"

namespace {

using corvane::CEventListener;

constexpr const char* kPusher = "127.0.0.156";
constexpr const char* kListenerAddress = "127.0.0.157";

// Only 127.0.0.2 and kPusher may push.
bool FromServer(const sockaddr_in& peer, void*) {
  return peer.sin_addr.s_addr == inet_addr("127.0.0.2") ||
         peer.sin_addr.s_addr == inet_addr(kPusher);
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
  // All connect first and stay open, so the listener watches every one of them at once.
  std::vector<int> fds;
  for (int i = 0; i < kPushers; ++i) {
    int fd = testsupport::ConnectFrom("127.0.0.2", "127.0.0.1", port_);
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
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu = ProcessCpuSeconds() - before;
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "MSG:during");
  }
  // A listener that retried the accept without pause would have used the whole second.
  EXPECT_LT(cpu, 0.5);
  std::vector<std::string> texts = collector_.WaitFor(3);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2], "MSG:late");
  close(kept);
  close(late);
}

}  // namespace
