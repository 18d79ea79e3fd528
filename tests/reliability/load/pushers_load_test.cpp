// Load on the control's listener and bridge: 200 pushers at once, 500 texts each. Every text is
// raised on the page as an event, and each connection's texts arrive in the order sent.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent_control/corvane_fixture.h"
#include "reliability/scoped_env.h"
#include "support/push_client.h"

namespace {

using namespace corvanetest;

constexpr const char* kServer = "127.0.0.130";
constexpr int kPushers = 200;
constexpr int kTexts = 500;

class PushersLoadTest : public CorvaneControlTest {
 protected:
  // More connections at once from one server than the listener's own limit allows.
  PushersLoadTest() : perPeer_("AGENTDESK_LISTENER_PER_PEER", std::to_string(kPushers)) {}

  void SetUp() override {
    CorvaneControlTest::SetUp();
    Embed();
    sink_ = Advise();
    // Each event tells its pusher that the text before has been read, so that every write is
    // one read of the listener (one text), as the CTI server's pushes are.
    sink_->onEvent = [this](const testsupport::RecordedEvent& event) {
      if (event.name != "OnReceiveEvent" || event.args.size() < 2 || !event.args[1]) return;
      int pusher = 0, number = 0;
      if (std::sscanf(event.args[1]->c_str(), "p%d n%d", &pusher, &number) != 2) return;
      std::lock_guard lock(mutex_);
      if (pusher < 0 || pusher >= kPushers) return;
      if (number != next_[pusher]) outOfOrder_++;
      next_[pusher] = number + 1;
      arrived_++;
      changed_.notify_all();
    };
    ASSERT_EQ(Call(control_.Get(), "Initialize3",
                   {Variant(FromUtf8(kServer)), Variant(u"127.0.0.131"), Variant(u"0")})
                  .value,
              Variant(VARIANT_TRUE));
    port_ = static_cast<uint16_t>(Get(control_.Get(), "LocalPort").value.I2());
    ASSERT_NE(port_, 0);
  }

  // Waits, bounded, until pusher `pusher` has had `count` texts arrive.
  bool WaitForArrival(int pusher, int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return next_[pusher] >= count; });
  }

  reliability::ScopedEnv perPeer_;
  ComPtr<RecordingSink> sink_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int next_[kPushers] = {};
  int arrived_ = 0;
  int outOfOrder_ = 0;
};

TEST_F(PushersLoadTest, TwoHundredPushersOfFiveHundredTextsEachLoseNothingAndKeepTheirOrder) {
  std::atomic<int> failedPushers{0};
  std::vector<std::thread> pushers;
  for (int p = 0; p < kPushers; ++p) {
    pushers.emplace_back([&, p] {
      int fd = testsupport::ConnectFrom(kServer, "127.0.0.1", port_);
      if (fd < 0) {
        failedPushers++;
        return;
      }
      for (int n = 0; n < kTexts; ++n) {
        std::string text = "STS:p" + std::to_string(p) + " n" + std::to_string(n);
        if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()) ||
            !WaitForArrival(p, n + 1)) {
          failedPushers++;
          break;
        }
      }
      close(fd);
    });
  }
  for (std::thread& pusher : pushers) pusher.join();
  // The sink has records of every event; let it go before the counts are read.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(failedPushers.load(), 0);
  EXPECT_EQ(arrived_, kPushers * kTexts);
  EXPECT_EQ(outOfOrder_, 0);
}

}  // namespace
