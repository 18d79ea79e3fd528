// Pushed texts from the CTI server's address to the control's listener: the state they change and
// the events they raise on the page thread.
#include <gtest/gtest.h>

#include "corvane_fixture.h"
#include "support/push_client.h"

namespace {

using namespace corvanetest;

// Pushes texts over real connections from chosen loopback addresses and checks what the control
// makes of them. Set-up embeds the control, attaches a recording sink, initializes it with two
// server addresses and reads the port it listens on. Push then sends texts to that port and waits
// on the sink, after which a test compares the recorded events and the control's properties.
constexpr const char* kServer = "127.0.0.2";
constexpr const char* kSecond = "127.0.0.3";
constexpr const char* kStranger = "127.0.0.4";

class PushedEventsTest : public CorvaneControlTest {
 protected:
  void SetUp() override {
    CorvaneControlTest::SetUp();
    Embed();
    sink_ = Advise();
    ASSERT_EQ(Call(control_.Get(), "Initialize3",
                   {Variant(u"127.0.0.2"), Variant(u"127.0.0.3"), Variant(u"0")})
                  .value,
              Variant(VARIANT_TRUE));
    port_ = static_cast<uint16_t>(Get(control_.Get(), "LocalPort").value.I2());
    ASSERT_NE(port_, 0);
  }

  // Pushes the texts and waits until `events` events have been raised.
  std::vector<testsupport::RecordedEvent> Push(const std::vector<std::string>& texts, size_t events,
                                               const char* from = kServer) {
    // A stranger's connection is closed under it, so its writes may fail.
    bool sent = testsupport::PushTexts(from, port_, texts);
    if (std::string(from) != kStranger) {
      EXPECT_TRUE(sent);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The count is the total since set-up, not the number this push adds: a push expecting two
    // more events after two earlier ones passes 4. On a time-out the shorter list comes back, so
    // callers check its size before indexing.
    while (sink_->Events().size() < events && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sink_->Events();
  }

  std::string Text(const char* property) { return Utf8(Get(control_.Get(), property).value); }

  ComPtr<RecordingSink> sink_;
  uint16_t port_ = 0;
};

using Args = std::vector<std::optional<std::string>>;

TEST_F(PushedEventsTest, LogonRaisesOnLogonThenTheMessageWithBLogonAlreadyTrue) {
  std::vector<std::string> logonSeen;
  // Reading the property inside the event shows the state the page would see at that moment; a
  // read after Push could not tell whether it was set before or after OnLogon.
  sink_->onEvent = [&](const testsupport::RecordedEvent& event) {
    Variant logon = testsupport::Invoke(control_.Get(), "bLogon", DISPATCH_PROPERTYGET).value;
    logonSeen.push_back(event.name + (logon == Variant(VARIANT_TRUE) ? "=on" : "=off"));
  };
  std::vector<testsupport::RecordedEvent> events = Push({"MSG:Logon"}, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(logonSeen, (std::vector<std::string>{"OnLogon=on", "OnReceiveEvent=on"}));
  EXPECT_EQ(events[1].args, (Args{"Logon", std::nullopt}));
  events = Push({"MSG:Logout"}, 4);
  EXPECT_EQ(events[2].name, "OnLogout");
  EXPECT_EQ(Get(control_.Get(), "bLogon").value, Variant(VARIANT_FALSE));
}

TEST_F(PushedEventsTest, TextsSetTheCallPropertiesAndReachThePage) {
  struct Case {
    std::string text;
    Args args;  // of the OnReceiveEvent it raises
    std::vector<std::pair<const char*, const char*>> properties;
  };
  // The cases run in order on one control, so state carries over. CallInfo1 sets the calling
  // address to 138 and the user data to ab; TheNine2 then changes the type and called address
  // only, so 138 stays although its text says 139. Empty CallInfo fields do overwrite, leaving all
  // four properties blank.
  const std::vector<Case> cases = {
      {"STS:  Agent Talking \n", {std::nullopt, "Agent Talking"}, {}},
      {"MSG:New CPID 770", {"New CPID 770", std::nullopt}, {{"sCPID", "770"}}},
      {"MSG:CallInfo1|801|138|ab|cd",
       {"CallInfo1|801|138|ab|cd", std::nullopt},
       {{"CallType", "1"}, {"CalledAddress", "801"}, {"CallingAddress", "138"}, {"UUIData", "ab"}}},
      {"MSG:TheNine2|802|139",
       {"TheNine2|802|139", std::nullopt},
       {{"CallType", "2"}, {"CalledAddress", "802"}, {"CallingAddress", "138"}, {"UUIData", "ab"}}},
      {"MSG:CallInfo|||",
       {"CallInfo|||", std::nullopt},
       {{"CallType", ""}, {"CalledAddress", ""}, {"CallingAddress", ""}, {"UUIData", ""}}},
      {"MSG:Clear CPID", {"Clear CPID", std::nullopt}, {{"sCPID", ""}}},
      {"MSG: Transferred \r\n", {"Transferred", std::nullopt}, {}},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    std::vector<testsupport::RecordedEvent> events = Push({c.text}, ++expected);
    ASSERT_EQ(events.size(), expected) << c.text;
    EXPECT_EQ(events.back().name, "OnReceiveEvent") << c.text;
    EXPECT_EQ(events.back().args, c.args) << c.text;
    for (auto [property, value] : c.properties) EXPECT_EQ(Text(property), value) << c.text;
  }
}

TEST_F(PushedEventsTest, TextsWithoutAKnownPrefixChangeNothing) {
  // The first three fail by letter case, a missing colon and a different word. The valid text
  // comes last as a marker: once its event is there, the earlier ones have had their turn.
  Push({"msg:Logon", "MSG", "STATUS:x", "MSG:New CPID 5"}, 1);
  std::vector<testsupport::RecordedEvent> events = sink_->Events();
  ASSERT_EQ(events.size(), 1u);  // only the last one means something
  EXPECT_EQ(Text("sCPID"), "5");
  EXPECT_EQ(Get(control_.Get(), "bLogon").value, Variant(VARIANT_FALSE));
}

TEST_F(PushedEventsTest, ALongStatusTextIsCarriedWhole) {
  std::string status(600, 's');
  std::vector<testsupport::RecordedEvent> events = Push({"STS:" + status}, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].args, (Args{std::nullopt, status}));
}

TEST_F(PushedEventsTest, AStrangerCannotPushOrMoveTheServer) {
  // Zero events are reached at once, so this call does not wait; the check follows only after the
  // server's own text has arrived.
  Push({"SERVERIP:127.0.0.4", "MSG:Logon"}, 0, kStranger);
  Push({"MSG:New CPID 1"}, 1);  // the server's own text still arrives
  std::vector<testsupport::RecordedEvent> events = sink_->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Get(control_.Get(), "bLogon").value, Variant(VARIANT_FALSE));
  // The second server may push too, and so can the status server once it is named.
  Push({"MSG:from second"}, 2, kSecond);
  Call(control_.Get(), "SetStatusServerIP", {Variant(u"127.0.0.4")});
  // The address refused above is now let in. Push ignores failed writes from it, so the third
  // event is what proves delivery.
  Push({"MSG:from status server"}, 3, kStranger);
  EXPECT_EQ(sink_->Events().size(), 3u);
}

}  // namespace
