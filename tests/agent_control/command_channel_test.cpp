// The control's command paths that no page member of this build reaches yet: the broadcast to
// both servers and the form POST, driven on the control's logic directly against the simulator.
#include <gtest/gtest.h>

#include "corvane_ctrl.h"
#include "quiet_events.h"
#include "sim/cti_server.h"
#include "support/loopback.h"

namespace {

using namespace corvane;

// Drives `CCorvaneCtrl` by direct calls and compares its return values with what one in-process
// CTI server recorded. The fixture fixes the workstation's IP, starts that server on the first
// address and gives the control an HTTP client with short time bounds; no server is started on the
// second address. Error texts go to the events object, where a test can count them.
const std::string kFirst() {
  return testsupport::TestAddress(14);
}
const std::string kSecond() {
  return testsupport::TestAddress(15);
}

class CountingEvents : public corvanetest::QuietEvents {
 public:
  void ReportError(const std::string& text) override { errors.push_back(text); }
  std::vector<std::string> errors;
};

class CommandChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("AGENTDESK_LOCAL_IP", "127.0.0.16", 1);
    sim::CtiOptions options;
    options.address = kFirst();
    first_ = std::make_unique<sim::CtiServer>(options);
    ASSERT_TRUE(first_->Start());
    platform::HttpBounds bounds{std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)};
    ctrl_.SetHttpClient(platform::MakeHttpClient(bounds));
  }
  void TearDown() override { unsetenv("AGENTDESK_LOCAL_IP"); }

  // Declared before the control, which is built from it: members are initialized in this order and
  // destroyed in reverse.
  CountingEvents events_;
  CCorvaneCtrl ctrl_{events_};
  std::unique_ptr<sim::CtiServer> first_;
};

TEST_F(CommandChannelTest, BroadcastSendsToBothServersAndStopsAtTheFirstFailure) {
  ctrl_.Initialize(std::string(kFirst()));
  EXPECT_EQ(ctrl_.BroadcastAction("SupLogout,7"), boundary::VARIANT_TRUE);
  std::vector<sim::RecordedRequest> requests = first_->Requests();
  ASSERT_EQ(requests.size(), 2u);  // one server given: it hears the command twice
  EXPECT_EQ(requests[0].target, "/INOUTAPI/CTIIsapi.dll?Action=SupLogout,7&IP=127.0.0.16");
  EXPECT_EQ(requests[1].target, requests[0].target);

  first_->ClearRecords();
  ctrl_.Initialize2(std::string(kSecond()), std::string(kFirst()));  // nothing listens on the first
  // The running server is now the second one. Its empty record shows that the failed request
  // before it ended the broadcast.
  EXPECT_EQ(ctrl_.BroadcastAction("SupLogout,7"), boundary::VARIANT_FALSE);
  EXPECT_TRUE(first_->Requests().empty());
}

TEST_F(CommandChannelTest, BroadcastWithoutServersFails) {
  // Neither `Initialize` nor `Initialize2` has run, so there is no address to send to, and that
  // counts as failure.
  EXPECT_EQ(ctrl_.BroadcastAction("SupLogout,7"), boundary::VARIANT_FALSE);
}

TEST_F(CommandChannelTest, AFailedFormPostIsShownExactlyOnce) {
  EXPECT_FALSE(ctrl_.Put("HTTP://127.0.0.17/INOUTAPI/testISAPI.dll", "a=1").opened);
  // The count is still 1 after the good post below, so a post that opens adds no error.
  EXPECT_EQ(events_.errors.size(), 1u);
  EXPECT_TRUE(ctrl_
                  .Put(std::string("HTTP://") + kFirst() + "/INOUTAPI/testISAPI.dll",
                       "CPID=1&VarName=a&VarValue=1")
                  .opened);
  EXPECT_EQ(events_.errors.size(), 1u);
  std::vector<sim::RecordedRequest> requests = first_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].version, "HTTP/1.0");
  EXPECT_EQ(requests[0].body, "CPID=1&VarName=a&VarValue=1");
}

}  // namespace
