// The control's listener against peers that misbehave: one that connects and says nothing, one
// that sends a mebibyte, a thousand connections at once, strangers pushing among them. None of
// them keeps the server's texts from arriving whole.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "event_listener.h"
#include "support/push_client.h"
#include "support/text_collector.h"

namespace {

using corvane::CEventListener;
using corvane::ListenerLimits;

constexpr const char* kServer = "127.0.0.120";
constexpr const char* kStranger = "127.0.0.121";

bool FromServer(const sockaddr_in& peer, void*) {
  return peer.sin_addr.s_addr == inet_addr(kServer);
}

bool Holds(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class ListenerFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_.emplace(Limits());
    listener_->SetHandler(&testsupport::TextCollector::Handle, &collector_);
    listener_->SetPeerCheck(&FromServer, nullptr);
    ASSERT_TRUE(listener_->Start(port_));
  }
  void TearDown() override {
    listener_->Stop();
    for (int fd : open_) close(fd);
  }
  virtual ListenerLimits Limits() { return {}; }
  int Connect(const char* from) {
    int fd = testsupport::ConnectFrom(from, "127.0.0.1", static_cast<uint16_t>(port_));
    if (fd >= 0) open_.push_back(fd);
    return fd;
  }

  std::optional<CEventListener> listener_;
  testsupport::TextCollector collector_;
  int32_t port_ = 0;
  std::vector<int> open_;
};

TEST_F(ListenerFaultTest, ASilentPeerAndAMebibyteFloodLeaveTheServerServedAndLoseNothing) {
  ASSERT_GE(Connect(kServer), 0);  // connects and never sends
  int flood = Connect(kServer);
  ASSERT_GE(flood, 0);
  constexpr size_t kFlood = 1 << 20;
  // A send that times out (the socket's 5 s bound) on a slow machine is retried, up to a minute.
  size_t sent = 0;
  int sendError = 0;
  std::thread flooder([&] {
    std::string bytes(kFlood, 'x');
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = send(flood, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      sendError = n == 0 ? 0 : errno;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    }
  });
  bool pushed = testsupport::PushTexts(kServer, static_cast<uint16_t>(port_), {"MSG:during"});
  flooder.join();
  ASSERT_TRUE(pushed);
  ASSERT_EQ(sent, kFlood) << "the flood could not be written: " << std::strerror(sendError);
  auto floodBytes = [](const std::vector<std::string>& texts) {
    size_t total = 0;
    for (const std::string& text : texts)
      if (!text.empty() && text.find_first_not_of('x') == std::string::npos) total += text.size();
    return total;
  };
  std::vector<std::string> texts = collector_.WaitUntil(
      [&](const auto& texts) { return floodBytes(texts) >= kFlood && Holds(texts, "MSG:during"); },
      std::chrono::seconds(60));
  EXPECT_EQ(floodBytes(texts), kFlood);
  EXPECT_TRUE(Holds(texts, "MSG:during"));
  // The silent peer is still held open, and one more text gets through.
  ASSERT_TRUE(testsupport::PushTexts(kServer, static_cast<uint16_t>(port_), {"MSG:after"}));
  EXPECT_TRUE(Holds(collector_.WaitUntil([](const auto& t) { return Holds(t, "MSG:after"); }),
                    "MSG:after"));
}

// A listener allowed a thousand connections from one server.
class ThousandConnectionsTest : public ListenerFaultTest {
 protected:
  ListenerLimits Limits() override { return {.connectionsPerPeer = 1000, .connections = 1000}; }
};

TEST_F(ThousandConnectionsTest, AtOnceWithStrangersAmongThemAreAllServed) {
  constexpr int kConnections = 1000;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Both ends of every connection live in this process.
  if (limit.rlim_cur < 4 * kConnections) {
    rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4 * kConnections + 256);
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0 || raised.rlim_cur < 2 * kConnections + 64)
      GTEST_SKIP() << "cannot raise the descriptor limit to " << 4 * kConnections;
  }
  // Every tenth connection is a stranger's, which the listener closes unread.
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    int fd = Connect(i % 10 == 9 ? kStranger : kServer);
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  for (int i = 0; i < kConnections; ++i) {
    std::string text = (i % 10 == 9 ? "SERVERIP:" : "STS:") + std::to_string(i);
    send(fds[i], text.data(), text.size(), MSG_NOSIGNAL);  // a stranger's may already be closed
  }
  constexpr size_t kFromServer = kConnections - kConnections / 10;
  std::vector<std::string> texts =
      collector_.WaitUntil([&](const auto& texts) { return texts.size() >= kFromServer; });
  std::set<std::string> distinct(texts.begin(), texts.end());
  EXPECT_EQ(distinct.size(), kFromServer);
  for (const std::string& text : texts) EXPECT_EQ(text.rfind("STS:", 0), 0u) << text;
  // With all of them still open, a new pusher is served too.
  ASSERT_TRUE(testsupport::PushTexts(kServer, static_cast<uint16_t>(port_), {"MSG:one more"}));
  EXPECT_TRUE(Holds(collector_.WaitUntil([](const auto& t) { return Holds(t, "MSG:one more"); }),
                    "MSG:one more"));
}

}  // namespace
