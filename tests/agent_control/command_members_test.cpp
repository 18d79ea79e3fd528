// Every command member's text on the wire, its way of sending, and what it returns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "corvane_fixture.h"
#include "fixed_servers_fixture.h"
#include "sim/cti_server.h"
#include "support/environment.h"
#include "support/file_text.h"
#include "support/loopback.h"

namespace {

using namespace corvanetest;
namespace fs = std::filesystem;

// Calls the control's command members by name, as a page would, and compares each result with the
// requests two simulated servers recorded and, for the large table, with the text added to the
// log. One fixture starts a pair of servers that accept every command; the later tests start
// servers on fixed addresses and script their answers. Records have to be cleared before the call
// under test, because the checks count requests as well as compare them. Most tests call
// `Initialize3` first, since without it the members tried here send nothing.
const std::string kFirst() {
  return testsupport::TestAddress(80);
}
const std::string kSecond() {
  return testsupport::TestAddress(81);
}

// How a command leaves the control, told apart by its traces. `SetAction` sends one request to the
// first server and writes a log line; `Broadcast` sends the same request to both servers and logs
// nothing; `Channel` sends to the first server without a log line; `Nothing` causes neither a
// request nor a log line.
enum class Via { SetAction, Broadcast, Channel, Nothing };

// One call and its expected effects. `result` defaults to VARIANT_TRUE, so a row names it only
// when the member returns something else, such as VARIANT_FALSE for a refused null argument or an
// empty string from a member that returns text.
struct Case {
  const char* member;
  std::vector<Variant> args;
  std::string command;  // as the simulator decodes it; "" for none
  Via via;
  Variant result = Variant(VARIANT_TRUE);
};

class CommandMembersTest : public CorvaneControlTest {
 protected:
  // The environment, the empty log folder and both servers are in place before the base fixture's
  // own set-up runs.
  void SetUp() override {
    setenv("AGENTDESK_LOCAL_IP", "127.0.0.82", 1);
    setenv("AGENTDESK_LOG_DIR", LogFolder().c_str(), 1);
    fs::remove_all(LogFolder());
    // Each pair holds a pointer to the member, not a copy, so the loop body fills `first_` and
    // `second_` themselves.
    for (auto [server, address] : {std::pair{&first_, kFirst()}, std::pair{&second_, kSecond()}}) {
      sim::CtiOptions options;
      options.address = address;
      options.model = false;  // every command is accepted, nothing is pushed
      *server = std::make_unique<sim::CtiServer>(options);
      ASSERT_TRUE((*server)->Start());
    }
    CorvaneControlTest::SetUp();
  }
  void TearDown() override {
    // The base fixture ends first, while the log folder, the variables and both servers still
    // exist; the servers go last, as members of this object.
    CorvaneControlTest::TearDown();
    fs::remove_all(LogFolder());
    unsetenv("AGENTDESK_LOCAL_IP");
    unsetenv("AGENTDESK_LOG_DIR");
  }
  static fs::path LogFolder() {
    // The process id keeps test processes that run side by side out of each other's logs. Tests
    // within one process share the folder, so both set-up and tear-down remove it.
    return fs::temp_directory_path() / ("corvane-commands-" + std::to_string(getpid()));
  }
  std::string LogText() { return testsupport::FolderText(LogFolder()); }
  std::unique_ptr<sim::CtiServer> first_, second_;
};

// The command text as the request target carries it: only spaces and '#' are escaped.
std::string OnTheWire(const std::string& command) {
  std::string wire;
  // "Cancel Hold" becomes "Cancel%20Hold" and "SendDTMF,12#" becomes "SendDTMF,12%23"; commas pass
  // unchanged, as in "Dial,555".
  for (char c : command) wire += c == ' ' ? "%20" : c == '#' ? "%23" : std::string(1, c);
  return wire;
}

TEST_F(CommandMembersTest, SendEachCommandTheWayItsMemberDoes) {
  // The log has to be on for the whole table: a log line is what separates `SetAction` from
  // `Channel`, and its absence means nothing while logging is off.
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  Call(control_.Get(), "Initialize3",
       {Variant(FromUtf8(kFirst())), Variant(FromUtf8(kSecond())), Variant(u"0")});
  // Built after `Initialize3`, because `LocalPort` reads 0 on a fresh control. The property is a
  // signed 16-bit value, so a port above 32767 comes back negative; the cast restores it, for
  // example -15536 to 50000.
  const std::string suffix =
      "&IP=127.0.0.82|" +
      std::to_string(static_cast<uint16_t>(Get(control_.Get(), "LocalPort").value.I2()));
  // A null string is not the same as an empty one. `ActionDial` sends "Dial," for an empty number
  // but refuses null without a request, while `ActionDialAgent` accepts null and sends "Dial
  // Agent,". The table holds both kinds, so a shared null check for all members would fail it.
  const Variant null(BStr::Null());
  const Variant v17(u"17");
  // The texts are a fixed protocol with uneven separators: "Park2,12" has a comma, "SupPark 17"
  // and "DialGroup 600" a space. Arguments are joined without quoting, so "88", "a,b" and "u" give
  // "Dial,88,a,b,u". Several members share one command, as the three cancel members do with
  // "Cancel Dial". `Nothing` rows without a result of their own are members that report success
  // although they send nothing.
  const std::vector<Case> cases = {
      {"ActionOnhook", {}, "Onhook", Via::SetAction},
      {"ActionOffhook", {}, "Offhook", Via::SetAction},
      {"ActionDial", {Variant(u"555")}, "Dial,555", Via::SetAction},
      {"ActionDial", {Variant(u"")}, "Dial,", Via::SetAction},
      {"ActionDial", {null}, "", Via::Nothing, Variant(VARIANT_FALSE)},
      // Narrow text ends at its first zero character.
      {"SendAction", {Variant(std::u16string(u"Ho\0ld", 5))}, "Ho", Via::SetAction},
      {"ActionDial", {Variant(std::u16string(u"55\0 5", 5))}, "Dial,55", Via::SetAction},
      {"ActionPark", {}, "Park", Via::SetAction},
      {"ActionUnpark", {}, "Unpark", Via::SetAction},
      {"ActionProcess", {}, "Process", Via::SetAction},
      {"ActionUnprocess", {}, "Unprocess", Via::SetAction},
      {"ActionHold", {}, "Hold", Via::SetAction},
      {"ActionUnhold", {}, "Cancel Hold", Via::SetAction},
      {"ActionTransferUser", {}, "Complete Transfer", Via::SetAction},
      {"ActionDialThird", {Variant(u"556")}, "Dial Third,556", Via::SetAction},
      {"ActionDialThird", {null}, "", Via::Nothing, Variant(VARIANT_FALSE)},
      {"ActionHangupThird", {}, "Hangup Third", Via::SetAction},
      {"ActionDialThirdCancel", {}, "Cancel Dial", Via::SetAction},
      {"ActionDialAgent", {Variant(u"1002")}, "Dial Agent,1002", Via::SetAction},
      {"ActionDialAgent", {null}, "Dial Agent,", Via::SetAction},
      {"ActionDialAgentCancel", {}, "Cancel Dial", Via::SetAction},
      {"ActionHangupAgent", {}, "Hangup Third", Via::SetAction},
      {"ActionTransferAgent", {}, "Complete Transfer", Via::SetAction},
      {"ActionConfStart", {}, "ConfEstablish", Via::SetAction},
      {"ActionConfEnd", {}, "ConfEnd", Via::SetAction},
      {"ActionConfDialUser", {Variant(u"7")}, "", Via::Nothing},
      {"ActionConfAddUser", {}, "", Via::Nothing},
      {"ActionConfDialAgent", {Variant(u"7")}, "", Via::Nothing},
      {"ActionConfAddAgent", {}, "", Via::Nothing},
      {"ActionConfExit", {}, "", Via::Nothing},
      {"ActionDialCancel", {}, "Cancel Dial", Via::SetAction},
      {"ActionConfHoldLeft", {}, "ConfHoldLeft", Via::SetAction},
      {"ActionConfHoldRight", {}, "ConfHoldRight", Via::SetAction},
      {"ActionConfUnholdLeft", {}, "ConfHoldLeftCancel", Via::SetAction},
      {"ActionConfUnholdRight", {}, "ConfHoldRightCancel", Via::SetAction},
      {"ActionConfHangupLeft", {}, "ConfHangupLeft", Via::SetAction},
      {"ActionConfHangupRight", {}, "ConfHangupRight", Via::SetAction},
      {"ActionAlternate", {}, "Alternate", Via::SetAction},
      {"ActionClearAll", {}, "Reset", Via::SetAction},
      {"ActionTransferIVR", {Variant(u"9"), Variant(u"p")}, "TransIVR,9,p", Via::SetAction},
      {"GetAgentStatus", {}, "GetStatus", Via::SetAction},
      {"ActionDial2", {Variant(u"88"), Variant(u"abc")}, "Dial,88,abc", Via::SetAction},
      {"ActionDial2", {Variant(u"88"), null}, "Dial,88,", Via::SetAction},
      {"ActionDial2", {null, Variant(u"abc")}, "", Via::Nothing, Variant(VARIANT_FALSE)},
      {"ActionSetInboundDeny", {Variant(int32_t{0})}, "SupSetInboundDeny 0", Via::SetAction},
      {"ActionTransferIVRAndWait",
       {Variant(u"9"), Variant(u"p")},
       "TransIVRAndWait,9,p",
       Via::SetAction},
      {"ActionConnect", {}, "Connect", Via::SetAction},
      {"ActionDialGroup", {Variant(u"600")}, "DialGroup 600", Via::SetAction},
      {"ActionDial3",
       {Variant(u"88"), Variant(u"a,b"), Variant(u"u")},
       "Dial,88,a,b,u",
       Via::SetAction},
      {"ActionDial3",
       {null, Variant(u"a"), Variant(u"u")},
       "",
       Via::Nothing,
       Variant(VARIANT_FALSE)},
      {"ActionPark2", {Variant(int32_t{-1})}, "Park2,-1", Via::SetAction},
      {"ActionPark2", {Variant(u"12")}, "Park2,12", Via::SetAction},
      {"ActionOneStepConfStart",
       {Variant(u"88"), Variant(u"x")},
       "OneStepConfStart,88,x",
       Via::SetAction},
      {"ActionOneStepConfStart", {null, Variant(u"x")}, "", Via::Nothing, Variant(VARIANT_FALSE)},
      {"ActionLogoutByAgentID", {v17}, "LogoutByAgentID,17", Via::SetAction},
      {"ActionLogoutByExt", {Variant(u"8002")}, "LogoutByExt,8002", Via::SetAction},
      {"ActionRefuseCall", {}, "RefuseCall", Via::SetAction},
      {"ActionResetByExt", {Variant(u"8002")}, "ResetByExt,8002", Via::SetAction},
      {"ActionSendMsgToOther",
       {v17, Variant(u"see you")},
       "SendMsgToOther 17 see you",
       Via::Broadcast},
      {"ActionSendMsgToAll", {Variant(u"hi all")}, "SendMsgToAll hi all", Via::SetAction},
      {"ActionSupLogout", {v17}, "SupLogout 17", Via::Broadcast},
      {"ActionSupPark", {v17}, "SupPark 17", Via::Broadcast},
      {"ActionSupUnpark", {v17}, "SupUnpark 17", Via::Broadcast},
      {"ActionSupMonitor", {v17}, "SupMonitor 17", Via::SetAction},
      {"ActionSupTransfer", {v17}, "SupTransfer 17", Via::SetAction},
      {"ActionSupHangup", {v17}, "SupHangup 17", Via::Broadcast},
      {"ActionSupConfere", {v17}, "SupConfere 17", Via::SetAction},
      {"ActionSendMsgToGroup",
       {Variant(u"5"), Variant(u"hi, all")},
       "SendMsgToGroup,5,hi, all",
       Via::SetAction},
      {"ActionSendFax", {Variant(u"f1")}, "SendFax,f1", Via::SetAction},
      {"ActionSendSMS",
       {Variant(u"r1"), Variant(u"139"), Variant(u"d")},
       "SendSMS,r1,139,d",
       Via::SetAction},
      {"ActionTraining", {v17}, "Training,17", Via::SetAction},
      {"ActionCancelTraining", {}, "CancelTraining", Via::SetAction},
      {"ActionSendDtmf", {Variant(u"12#")}, "SendDTMF,12#", Via::SetAction},
      {"ActionPlayStart", {Variant(u"greeting")}, "Agent Play greeting", Via::Channel},
      {"ActionRecordStart", {Variant(u"c")}, "", Via::Nothing, Variant(VARIANT_FALSE)},
      {"ActionRecordEnd", {}, "", Via::Nothing, Variant(VARIANT_FALSE)},
      {"ActionPlayEnd", {}, "", Via::Nothing, Variant(VARIANT_FALSE)},
      {"ActionRecvDtmfStart", {}, "", Via::Nothing, Variant(VARIANT_FALSE)},
      {"ActionRecvDtmf", {}, "", Via::Nothing, Variant(u"")},
      {"GetAgentRecords", {Variant(u"a"), Variant(u"b")}, "", Via::Nothing, Variant(u"")},
  };
  for (const Case& c : cases) {
    // Both records start empty for each row, so the counts below belong to this call alone.
    first_->ClearRecords();
    second_->ClearRecords();
    // The log grows over the whole table. Its text before the call is kept so that its length can
    // be cut off afterwards, leaving only what this call wrote.
    std::string logBefore = LogText();
    Outcome outcome = Call(control_.Get(), c.member, c.args);
    // The code tells whether the call itself went through; the member's own verdict is the value
    // checked next. A refused null argument still gives S_OK here, with VARIANT_FALSE as its
    // value.
    ASSERT_EQ(outcome.code, S_OK) << c.member << ": " << ToUtf8(outcome.message);
    EXPECT_EQ(outcome.value, c.result) << c.member;
    std::vector<sim::RecordedRequest> first = first_->Requests();
    std::vector<sim::RecordedRequest> second = second_->Requests();
    std::string logged = LogText().substr(logBefore.size());
    // The simulator's `target` is compared in its escaped form, so escaping, the address and the
    // port are all checked in one string. `Nothing` rows build it too but never use it.
    std::string target = "/INOUTAPI/CTIIsapi.dll?Action=" + OnTheWire(c.command) + suffix;
    switch (c.via) {
      case Via::SetAction:
        // An assertion rather than an expectation, because the lines below index the first
        // element, which an empty vector does not have.
        ASSERT_EQ(first.size(), 1u) << c.member;
        EXPECT_TRUE(second.empty()) << c.member;
        EXPECT_EQ(first[0].target, target) << c.member;
        // The log holds the command unescaped: `ActionUnhold` logs "Cancel Hold" while its request
        // carries "Cancel%20Hold".
        EXPECT_NE(logged.find("send action:" + c.command + " to ctiisapi:HTTP://" + kFirst() +
                              "/INOUTAPI/CTIIsapi.dll\r\n"),
                  std::string::npos)
            << c.member << ": " << logged;
        break;
      case Via::Broadcast:
        ASSERT_EQ(first.size(), 1u) << c.member;
        ASSERT_EQ(second.size(), 1u) << c.member;
        // Both servers get an identical target, including the same workstation address and port.
        EXPECT_EQ(first[0].target, target) << c.member;
        EXPECT_EQ(second[0].target, target) << c.member;
        EXPECT_TRUE(logged.empty()) << c.member;
        break;
      case Via::Channel:
        ASSERT_EQ(first.size(), 1u) << c.member;
        EXPECT_EQ(first[0].target, target) << c.member;
        EXPECT_TRUE(logged.empty()) << c.member;
        break;
      case Via::Nothing:
        EXPECT_TRUE(first.empty() && second.empty()) << c.member;
        EXPECT_TRUE(logged.empty()) << c.member;
        break;
    }
  }
}

TEST_F(CommandMembersTest, BeforeInitializeEveryCommandIsAcceptedWithoutARequest) {
  // These members return VARIANT_TRUE even with no server known, so a page that calls them too
  // early sees no failure. The control's `BroadcastAction` differs: without servers it returns
  // VARIANT_FALSE.
  for (const char* member : {"ActionHold", "ActionOnhook", "ActionClearAll", "GetAgentStatus"})
    EXPECT_EQ(Call(control_.Get(), member).value, Variant(VARIANT_TRUE)) << member;
  EXPECT_EQ(Call(control_.Get(), "ActionLogon",
                 {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5")})
                .value,
            Variant(VARIANT_TRUE));
  EXPECT_EQ(Call(control_.Get(), "ActionLogout").value, Variant(VARIANT_TRUE));
  EXPECT_EQ(Call(control_.Get(), "ActionPlayStart", {Variant(u"x")}).value, Variant(VARIANT_TRUE));
  // The return values alone cannot tell a skipped request from a sent one; both servers' empty
  // records do.
  EXPECT_TRUE(first_->Requests().empty());
  EXPECT_TRUE(second_->Requests().empty());
}

TEST_F(CommandMembersTest, PlayStartReportsThePortTheLastCommandSet) {
  Call(control_.Get(), "Initialize3",
       {Variant(FromUtf8(kFirst())), Variant(FromUtf8(kSecond())), Variant(u"0")});
  uint16_t port = static_cast<uint16_t>(Get(control_.Get(), "LocalPort").value.I2());
  // The order of these three calls is the test. The first play request goes out before any other
  // command and carries only the address; `ActionHold` then sets the port, and the second play
  // request ends with "|" and that port. Without the hold in between, the last check would fail.
  Call(control_.Get(), "ActionPlayStart", {Variant(u"")});
  Call(control_.Get(), "ActionHold");
  Call(control_.Get(), "ActionPlayStart", {Variant(u"x")});
  std::vector<sim::RecordedRequest> requests = first_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The empty argument leaves the command's trailing space in place, seen here as "%20" just
  // before "&IP=".
  EXPECT_EQ(requests[0].target, "/INOUTAPI/CTIIsapi.dll?Action=Agent%20Play%20&IP=127.0.0.82");
  // Index 1 is the hold; the second play request is the third one recorded.
  EXPECT_EQ(requests[2].target,
            "/INOUTAPI/CTIIsapi.dll?Action=Agent%20Play%20x&IP=127.0.0.82|" + std::to_string(port));
}

TEST_F(CommandMembersTest, LogonReturnsToTheFirstServerAndEndsWithTheStationNumber) {
  Call(control_.Get(), "Initialize3",
       {Variant(FromUtf8(kFirst())), Variant(FromUtf8(kSecond())), Variant(u"0")});
  Call(control_.Get(), "ActionHold");  // tells the server where the workstation listens
  // Stops the test here if the push could not be made; otherwise the loop below would only run
  // into its deadline.
  ASSERT_TRUE(first_->PushFailover(kSecond()));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The push takes effect at some later moment, so the test keeps sending holds until one lands on
  // the second server. The ten-second limit ends the wait if the switch never happens, and the
  // assertion after the loop reports that case.
  while (second_->Requests().empty() && std::chrono::steady_clock::now() < deadline) {
    Call(control_.Get(), "ActionHold");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(second_->Requests().empty());
  // Drops the holds the first server received before the switch. From here its record can only
  // grow if a logon goes back to it, although the last hold went to the second server.
  first_->ClearRecords();
  // Before any station number, the logon text ends with a comma.
  Call(control_.Get(), "ActionLogon",
       {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5")});
  // Changes only the last field of the logon: "Logon,101,pw,Li,5," becomes
  // "Logon,101,pw,Li,5,8001".
  Call(control_.Get(), "SetStationPhoneNo", {Variant(u"8001")});
  Call(control_.Get(), "ActionLogon",
       {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5")});
  std::vector<sim::RecordedRequest> requests = first_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].action, "Logon,101,pw,Li,5,");
  EXPECT_EQ(requests[1].action, "Logon,101,pw,Li,5,8001");
}

// Servers on fixed addresses of their own: each test case below uses addresses no other one
// uses, as CTest runs them side by side.
constexpr const char* kBroadcastFirst = "127.0.0.196";
constexpr const char* kBroadcastSecond = "127.0.0.197";
constexpr const char* kLogonServer = "127.0.0.198";
// The address that expected targets carry after "&IP=".
constexpr const char* kHost = kFixedServersHost;

// Adds nothing to its base; it gives the cases below a suite name of their own.
class OwnServersTest : public FixedServersTest {};

// Runs each of the five broadcasting members against each of the four answers, twenty broadcasts
// in all. A body of "FALSE" or "ERROR", or status 500, still counts as sent, so the member returns
// VARIANT_TRUE and the second server is asked. Only a connection closed without a reply gives
// VARIANT_FALSE.
TEST_F(OwnServersTest, BroadcastsDoNotJudgeTheServersAnswers) {
  sim::CtiServer& first = Serve(kBroadcastFirst);
  sim::CtiServer& second = Serve(kBroadcastSecond);
  Call(control_.Get(), "Initialize3",
       {Variant(FromUtf8(kBroadcastFirst)), Variant(FromUtf8(kBroadcastSecond)), Variant(u"0")});
  const std::string suffix =
      std::string("&IP=") + kHost + "|" +
      std::to_string(static_cast<uint16_t>(Get(control_.Get(), "LocalPort").value.I2()));
  struct Member {
    const char* name;
    std::vector<Variant> args;
    std::string command;
  };
  const Variant v17(u"17");
  const std::vector<Member> members = {
      {"ActionSendMsgToOther", {v17, Variant(u"see you")}, "SendMsgToOther 17 see you"},
      {"ActionSupLogout", {v17}, "SupLogout 17"},
      {"ActionSupPark", {v17}, "SupPark 17"},
      {"ActionSupUnpark", {v17}, "SupUnpark 17"},
      {"ActionSupHangup", {v17}, "SupHangup 17"},
  };
  struct Answer {
    const char* what;
    sim::ScriptedReply reply;
    Variant result;
    // False only when the first server's silence ends the broadcast before the second one's turn.
    bool secondAsked;
  };
  const std::vector<Answer> answers = {
      {"FALSE", {.body = "FALSE"}, Variant(VARIANT_TRUE), true},
      {"an error page",
       {.body = "<html>refused</html>", .status = 500},
       Variant(VARIANT_TRUE),
       true},
      {"ERROR", {.body = "ERROR\n"}, Variant(VARIANT_TRUE), true},
      // Only a request that cannot be opened counts, and it ends the broadcast.
      {"no reply", {.closeWithoutReply = true}, Variant(VARIANT_FALSE), false},
  };
  for (const Member& m : members) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(m.name) + ", both servers answer " + a.what);
      for (sim::CtiServer* server : {&first, &second}) {
        // The previous answer is removed before the new one is set, so every round meets just its
        // own script. Both servers get the same one, so the result cannot depend on which of them
        // answered.
        server->ClearScripts();
        server->Script("*", a.reply, 0);
        server->ClearRecords();
      }
      Outcome outcome = Call(control_.Get(), m.name, m.args);
      ASSERT_EQ(outcome.code, S_OK) << ToUtf8(outcome.message);
      EXPECT_EQ(outcome.value, a.result);
      const std::string target = "/INOUTAPI/CTIIsapi.dll?Action=" + OnTheWire(m.command) + suffix;
      std::vector<sim::RecordedRequest> asked = first.Requests();
      // Exactly one request holds for the silent server as well: it records the request it does
      // not answer, and the control does not send it again.
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].target, target);
      asked = second.Requests();
      ASSERT_EQ(asked.size(), a.secondAsked ? 1u : 0u);
      if (a.secondAsked) {
        EXPECT_EQ(asked[0].target, target);
      }
    }
  }
}

// `ActionLogon2` sends the number it is given but does not store it; `ActionLogon` sends the one
// stored by `SetStationPhoneNo`. Each case calls them in that order, so a number kept by the first
// would show up in the second's text.
TEST_F(OwnServersTest, Logon2LeavesTheStationNumberThatLogonSends) {
  sim::CtiServer& server = Serve(kLogonServer);
  // One server: the logons send without a probe.
  Call(control_.Get(), "Initialize3",
       {Variant(FromUtf8(kLogonServer)), Variant(FromUtf8(kLogonServer)), Variant(u"0")});
  // Traced through the cases: nothing is stored at first, so the plain logon ends with a comma.
  // The second case stores "8001". The third stores nothing and logs on with an empty number, yet
  // the plain logon still sends "8001". The fourth stores an empty string, which clears it.
  struct Case {
    std::optional<std::u16string> station;  // nullopt: SetStationPhoneNo is not called
    std::u16string logon2Number;
    std::string logon2Sent, logonSent;
  };
  // In order: the station number set by one case stays for the next.
  for (const Case& c : {
           Case{std::nullopt, u"9009", "Logon,101,pw,Li,5,9009", "Logon,101,pw,Li,5,"},
           Case{u"8001", u"9009", "Logon,101,pw,Li,5,9009", "Logon,101,pw,Li,5,8001"},
           Case{std::nullopt, u"", "Logon,101,pw,Li,5,", "Logon,101,pw,Li,5,8001"},
           Case{u"", u"9010", "Logon,101,pw,Li,5,9010", "Logon,101,pw,Li,5,"},
       }) {
    SCOPED_TRACE(c.logon2Sent + " / " + c.logonSent);
    // An empty optional skips the call, while an optional holding an empty string makes it. The
    // third and fourth cases depend on that difference.
    if (c.station) Call(control_.Get(), "SetStationPhoneNo", {Variant(*c.station)});
    server.ClearRecords();
    EXPECT_EQ(Call(control_.Get(), "ActionLogon2",
                   {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5"),
                    Variant(c.logon2Number)})
                  .value,
              Variant(VARIANT_TRUE));
    EXPECT_EQ(Call(control_.Get(), "ActionLogon",
                   {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5")})
                  .value,
              Variant(VARIANT_TRUE));
    std::vector<sim::RecordedRequest> sent = server.Requests();
    // One request per logon. An extra one would shift the order on which the two comparisons below
    // rely.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].action, c.logon2Sent);
    EXPECT_EQ(sent[1].action, c.logonSent);
  }
  EXPECT_TRUE(server.Probes().empty());
}

}  // namespace
