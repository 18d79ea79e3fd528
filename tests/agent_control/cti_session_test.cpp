// The agent control against the CTI server simulator on loopback: startup, server selection,
// commands on the wire, pushed events, failover and logoff.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "corvane_fixture.h"
#include "sim/cti_server.h"
#include "support/environment.h"
#include "support/file_text.h"
#include "support/loopback.h"

namespace {

using namespace corvanetest;
namespace fs = std::filesystem;

// The two servers and the workstation have addresses of their own, so the host in a log line or
// the address in a request tells which of them was meant. Numbers 13 and 19 are used further down
// for addresses where this file starts no server.
const std::string kFirst() {
  return testsupport::TestAddress(10);
}
const std::string kSecond() {
  return testsupport::TestAddress(11);
}
const std::string kWorkstation() {
  return testsupport::TestAddress(12);
}
// Expected request targets are built from this path plus the query, so it must equal the path in
// the control's command addresses.
constexpr const char* kCommandPath = "/INOUTAPI/CTIIsapi.dll";

// Each test gets two running simulators, an embedded control and an advised sink, but no
// initialized session: a test calls one of the Initialize methods itself, or leaves it out to see
// how the control behaves without a server.
class CtiSessionTest : public CorvaneControlTest {
 protected:
  // The environment is set in the constructor, which runs before SetUp creates the control. The
  // bounds of 1000 and 1500 milliseconds keep the tests with refused or hanging servers short.
  CtiSessionTest()
      : workstation_("AGENTDESK_LOCAL_IP", kWorkstation()),
        connectBound_("AGENTDESK_HTTP_CONNECT_TIMEOUT_MS", "1000"),
        totalBound_("AGENTDESK_HTTP_TIMEOUT_MS", "1500"),
        logFolder_("AGENTDESK_LOG_DIR", LogFolder().string()) {}

  // The order matters: the log folder is emptied before a control exists that could write to it,
  // and the base SetUp must have created the control before Embed gives it its window and Advise
  // connects the sink.
  void SetUp() override {
    fs::remove_all(LogFolder());
    StartServer(first_, kFirst());
    StartServer(second_, kSecond());
    CorvaneControlTest::SetUp();
    Embed();
    sink_ = Advise();
  }
  void TearDown() override {
    // The base teardown comes first, so the folder is deleted after the control's own cleanup has
    // run.
    CorvaneControlTest::TearDown();
    fs::remove_all(LogFolder());
  }

  // The process id and the test name keep the folders of parallel processes and of successive
  // tests apart. It needs a running test, since current_test_info() is null outside one; the
  // fixture constructor already counts as inside.
  static fs::path LogFolder() {
    return fs::temp_directory_path() /
           ("corvane-cti-log-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  void StartServer(std::unique_ptr<sim::CtiServer>& server, const std::string& address,
                   sim::CtiOptions options = {}) {
    // The address parameter overrides whatever the options carry, so callers fill in just the
    // behaviour they want. Assigning the new server destroys the one held before, and its records
    // with it.
    options.address = address;
    server = std::make_unique<sim::CtiServer>(options);
    std::string error;
    ASSERT_TRUE(server->Start(&error)) << error;
  }

  // Initialize3 on a port the system chooses, so tests run side by side.
  uint16_t InitializeOnAnyPort(const std::string& first = kFirst(),
                               const std::string& second = kSecond()) {
    EXPECT_EQ(Call(control_.Get(), "Initialize3",
                   {Variant(FromUtf8(first)), Variant(FromUtf8(second)), Variant(u"0")})
                  .value,
              Variant(VARIANT_TRUE));
    // The property is a signed 16-bit value, so ports above 32767 arrive negative. Port 40000
    // reads as -25536, and the cast turns it back into 40000.
    return static_cast<uint16_t>(Get(control_.Get(), "LocalPort").value.I2());
  }

  // The count is the total since the sink was advised, not the number of new events. A test that
  // has already seen some must add them to the number it waits for.
  bool WaitForEvents(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sink_->Events().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Just the success of the call is checked here; the TRUE or FALSE answer is left to the caller.
  // A command expected to end in an automation error has to use Call directly.
  Variant Send(const char* command) {
    Outcome outcome = Call(control_.Get(), "SendAction", {Variant(FromUtf8(command))});
    EXPECT_EQ(outcome.code, S_OK) << command << ": " << ToUtf8(outcome.message);
    return outcome.value;
  }

  std::string LogText() { return testsupport::FolderText(LogFolder()); }

  // Members are destroyed in reverse order, so the sink and the servers go before the environment
  // scopes, which stay in place until then.
  testsupport::EnvironmentScope workstation_, connectBound_, totalBound_, logFolder_;
  std::unique_ptr<sim::CtiServer> first_, second_;
  ComPtr<RecordingSink> sink_;
};

TEST_F(CtiSessionTest, TypicalLogonProbesTheFirstServerAndRaisesThePushedLogon) {
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  uint16_t port = InitializeOnAnyPort();
  std::vector<std::string> logonSeen;
  // The property is read inside the handler, so the record shows the state at the moment of each
  // event. Reading it after the wait could not tell whether bLogon was set before OnLogon was
  // raised or later.
  sink_->onEvent = [&](const testsupport::RecordedEvent& event) {
    Variant logon = testsupport::Invoke(control_.Get(), "bLogon", DISPATCH_PROPERTYGET).value;
    logonSeen.push_back(event.name + (logon == Variant(VARIANT_TRUE) ? "=on" : "=off"));
  };
  Outcome logon =
      Call(control_.Get(), "ActionLogon2",
           {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5"), Variant(u"8001")});
  ASSERT_EQ(logon.value, Variant(VARIANT_TRUE)) << ToUtf8(logon.message);
  ASSERT_EQ(first_->Probes().size(), 1u);
  // The explicit length of 5 keeps the terminating zero that the probe sends after the four
  // digits. Built from the literal alone, the string would end at 8001 and the comparison would
  // fail.
  EXPECT_EQ(first_->Probes()[0].bytes, std::string("8001\0", 5));
  std::vector<sim::RecordedRequest> requests = first_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The IP parameter joins the workstation's address and the listener's port with a bar.
  std::string ip = kWorkstation() + "|" + std::to_string(port);
  EXPECT_EQ(requests[0].target,
            std::string(kCommandPath) + "?Action=Logon,101,pw,Li,5,8001&IP=" + ip);
  EXPECT_EQ(requests[0].method, "GET");
  // The first server answered the probe, so the second gets no request.
  EXPECT_TRUE(second_->Requests().empty());

  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(logonSeen, (std::vector<std::string>{"OnLogon=on", "OnReceiveEvent=on"}));
  // The password never reaches the log.
  std::string log = LogText();
  const std::string first = kFirst();
  // The probe has a page of its own, testISAPI.dll, while commands and status queries share
  // CTIIsapi.dll. With no status server named, the status address follows the command server.
  EXPECT_NE(log.find(",m_sISAPI:HTTP://" + first + "/INOUTAPI/testISAPI.dll,m_sCTIISAPI:HTTP://" +
                     first + "/INOUTAPI/CTIIsapi.dll,m_sStatusISAPI:HTTP://" + first +
                     "/INOUTAPI/CTIIsapi.dll\r\n"),
            std::string::npos)
      << log;
  // The password's place stays empty between two commas, so the fields after it keep their
  // positions.
  EXPECT_NE(log.find(",send action:Logon,101,,Li,5,8001 to ctiisapi:HTTP://" + first +
                     "/INOUTAPI/CTIIsapi.dll\r\n"),
            std::string::npos)
      << log;
  // The whole log is searched, so the password used here must be a text that no other log line
  // contains.
  EXPECT_EQ(log.find("pw"), std::string::npos);
}

TEST_F(CtiSessionTest, TheProbeChoosesTheServer) {
  struct Case {
    const char* name;
    bool probe;
    std::string answer;
    std::string second;
    bool expectProbe;
    std::string chosen;
  };
  // The second server is chosen when the first gives another answer or takes no probe. With equal
  // addresses there is nothing to choose: no probe is sent, and the first server is used although
  // it would have answered FAILURE.
  for (const Case& c : {Case{"success", true, "SUCCESS!", kSecond(), true, kFirst()},
                        Case{"other answer", true, "FAILURE", kSecond(), true, kSecond()},
                        Case{"refused", false, "", kSecond(), false, kSecond()},
                        Case{"same addresses", true, "FAILURE", kFirst(), false, kFirst()}}) {
    first_->Stop();
    sim::CtiOptions options;
    options.probe = c.probe;
    options.probeAnswer = c.answer;
    StartServer(first_, kFirst(), options);
    // The first server is new in each round and has no records, but the second lives through the
    // loop. Without clearing, the round "refused" would count 2 requests there, one left from
    // "other answer".
    second_->ClearRecords();
    InitializeOnAnyPort(kFirst(), c.second);
    // The choice is made at logon: the probe carries the last argument given here.
    Call(control_.Get(), "ActionLogon2",
         {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5"), Variant(u"8001")});
    EXPECT_EQ(first_->Probes().size(), c.expectProbe ? 1u : 0u) << c.name;
    sim::CtiServer& chosen = c.chosen == kFirst() ? *first_ : *second_;
    EXPECT_EQ(chosen.Requests().size(), 1u) << c.name;
  }
}

TEST_F(CtiSessionTest, CommandsCarryTheAddressAndThePortOnlyAfterInitialize3) {
  first_->Script("*", sim::ScriptedReply{}, 2);
  // Initialize takes no port, so the next command carries the address without the bar and a
  // number.
  Call(control_.Get(), "Initialize", {Variant(FromUtf8(kFirst()))});
  EXPECT_EQ(Send("Cancel Hold"), Variant(VARIANT_TRUE));
  // Already initialized: the new port is announced, though the listener stays where it is.
  Call(control_.Get(), "Initialize3",
       {Variant(FromUtf8(kFirst())), Variant(FromUtf8(kSecond())), Variant(u" 4321xyz")});
  // The port text " 4321xyz" is read like a number at the start of a string: the leading blank is
  // skipped and reading stops at the first letter, which leaves 4321.
  EXPECT_EQ(Get(control_.Get(), "LocalPort").value, Variant(int16_t{4321}));
  EXPECT_EQ(Send("Hold,12#"), Variant(VARIANT_TRUE));
  std::vector<sim::RecordedRequest> requests = first_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target,
            std::string(kCommandPath) + "?Action=Cancel%20Hold&IP=" + kWorkstation());
  // The blank and the number sign are escaped as %20 and %23, while the comma between command and
  // argument stays as it is. An unescaped number sign would start a URL fragment and cut off the
  // rest of the query.
  EXPECT_EQ(requests[1].target,
            std::string(kCommandPath) + "?Action=Hold,12%23&IP=" + kWorkstation() + "|4321");
  EXPECT_EQ(requests[1].action, "Hold,12#");
}

TEST_F(CtiSessionTest, OnlyAFirstLineOfExactlyTrueIsAccepted) {
  InitializeOnAnyPort();
  struct Case {
    std::string body;
    int status;
    bool accepted;
  };
  // One carriage return at the line's end is dropped even without a line feed, but a trailing
  // blank or lower case makes the answer a refusal. The HTTP status plays no part: TRUE with
  // status 500 is accepted, and the HTML page fails by its text.
  for (const Case& c :
       {Case{"TRUE", 200, true}, Case{"TRUE\nmore", 200, true}, Case{"TRUE\r\nmore", 200, true},
        Case{"TRUE\r", 200, true}, Case{"TRUE ", 200, false}, Case{"true", 200, false},
        Case{"FALSE", 200, false}, Case{"", 200, false}, Case{"TRUE\n", 500, true},
        Case{"<html>Error</html>", 500, false}}) {
    sim::ScriptedReply reply;
    reply.body = c.body;
    reply.status = c.status;
    first_->Script("Hold", reply);
    EXPECT_EQ(Send("Hold"), Variant(ToVariantBool(c.accepted))) << c.body << " " << c.status;
  }
}

TEST_F(CtiSessionTest, PingProbesTheServerInUseWithoutALogLine) {
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  EXPECT_EQ(Send("Ping"), Variant(VARIANT_FALSE));  // no server known yet
  EXPECT_EQ(Send("Hold"), Variant(VARIANT_TRUE));   // no server: accepted without a request
  EXPECT_TRUE(first_->Requests().empty());
  InitializeOnAnyPort();
  // The name is compared with case: "Ping" is left out of the log, whereas "ping" goes out as an
  // ordinary command and is logged like one.
  EXPECT_EQ(Send("Ping"), Variant(VARIANT_TRUE));
  EXPECT_EQ(Send("ping"), Variant(VARIANT_TRUE));
  std::vector<sim::RecordedRequest> requests = first_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].action, "Ping");
  std::string log = LogText();
  EXPECT_EQ(log.find("send action:Ping"), std::string::npos);
  EXPECT_NE(log.find("send action:ping"), std::string::npos);
  // Without a server the line is still written, with nothing after the colon.
  EXPECT_NE(log.find("send action:Hold to ctiisapi:\r\n"), std::string::npos) << log;
}

TEST_F(CtiSessionTest, ALoopbackOnlyWorkstationSendsNothing) {
  // This scope replaces the workstation address set by the fixture until the test ends.
  testsupport::EnvironmentScope loopback("AGENTDESK_LOCAL_IP", "127.0.0.1");
  InitializeOnAnyPort();
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  EXPECT_EQ(Send("Hold"), Variant(VARIANT_FALSE));
  // Logging out fails here because a server is known but there is no address to announce. Without
  // any server the same call answers true, as the last test shows.
  EXPECT_EQ(Call(control_.Get(), "ActionLogout").value, Variant(VARIANT_FALSE));
  EXPECT_TRUE(first_->Requests().empty());
  // The command is logged before the address is looked up.
  EXPECT_NE(LogText().find("send action:Hold to ctiisapi:HTTP://"), std::string::npos) << LogText();
}

TEST_F(CtiSessionTest, AHungServerFailsTheCommandWithinItsBound) {
  InitializeOnAnyPort();
  sim::ScriptedReply hang;
  hang.hang = true;
  first_->Script("Hold", hang);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Send("Hold"), Variant(VARIANT_FALSE));
  // The fixture sets the total bound to 1500 milliseconds; ten seconds leave room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // A reply that stops before its first line ends is a failure while reading: an automation
  // error with its text.
  sim::ScriptedReply half;
  // The line feed stands at the very end, so a reply that stalls midway has not completed its
  // first line.
  half.body = "TRUE and then some more text\n";
  half.hangMidBody = true;
  first_->Script("Hold", half);
  // Call is used instead of Send, because Send expects S_OK.
  Outcome outcome = Call(control_.Get(), "SendAction", {Variant(u"Hold")});
  EXPECT_EQ(outcome.code, E_FAIL);
  EXPECT_FALSE(outcome.message.empty());
  // Once the first line is complete nothing more is read: a stall after it does not matter.
  half.body = "TRUE\nand then some more text";
  first_->Script("Hold", half);
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(Send("Hold"), Variant(VARIANT_TRUE));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The control works on afterwards.
  first_->Script("Hold", sim::ScriptedReply{});
  EXPECT_EQ(Send("Hold"), Variant(VARIANT_TRUE));
}

TEST_F(CtiSessionTest, GetServerStatusReadsErrorAndHttpFailuresAsOutOfService) {
  InitializeOnAnyPort();
  struct Case {
    std::string body;
    int status;
    bool inService;
  };
  // Here the status does count, unlike for commands: 400 and above mean out of service whatever
  // the body says, so TRUE with 500 is false. Below that just the body ERROR does, and an empty
  // body with 200 or 302 is in service.
  for (const Case& c : {Case{"ERROR", 200, false}, Case{"", 200, true}, Case{"OK", 200, true},
                        Case{"TRUE", 500, false}, Case{"", 503, false}, Case{"OK", 404, false},
                        Case{"OK", 400, false}, Case{"", 302, true}}) {
    sim::ScriptedReply reply;
    reply.body = c.body;
    reply.status = c.status;
    // The replies are scripted on the second server because the method asks the address it is
    // given, not the server in use.
    second_->Script("GetServerStatus", reply);
    EXPECT_EQ(Call(control_.Get(), "GetServerStatus", {Variant(FromUtf8(kSecond()))}).value,
              Variant(ToVariantBool(c.inService)))
        << c.body << " " << c.status;
  }
  // No simulator runs at this address, so a failed connection also reads as out of service.
  EXPECT_EQ(
      Call(control_.Get(), "GetServerStatus", {Variant(FromUtf8(testsupport::TestAddress(19)))})
          .value,
      Variant(VARIANT_FALSE));
  EXPECT_EQ(second_->Requests().back().target,
            std::string(kCommandPath) + "?Action=GetServerStatus&IP=" + kWorkstation() + "|" +
                std::to_string(static_cast<uint16_t>(Get(control_.Get(), "LocalPort").value.I2())));
}

TEST_F(CtiSessionTest, ACallAndAFailoverMoveThePropertiesAndTheCommands) {
  // The test recognizes a failover by its log line, so the log must be open before the first one
  // is pushed.
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  InitializeOnAnyPort();
  ASSERT_EQ(Call(control_.Get(), "ActionLogon2",
                 {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5"), Variant(u"8001")})
                .value,
            Variant(VARIANT_TRUE));
  ASSERT_TRUE(WaitForEvents(2));
  ASSERT_TRUE(first_->InjectInboundCall("13800001111", "order-42"));
  ASSERT_TRUE(first_->WaitForPushes(3, std::chrono::seconds(5)));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A push that was sent need not have been handled yet, so the property is polled until the page
  // thread has caught up.
  while (Utf8(Get(control_.Get(), "CallingAddress").value) != "13800001111" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Utf8(Get(control_.Get(), "CallingAddress").value), "13800001111");
  EXPECT_EQ(Utf8(Get(control_.Get(), "UUIData").value), "order-42");
  EXPECT_NE(Utf8(Get(control_.Get(), "sCPID").value), "1");

  // The status server was the command server, so it moves too.
  ASSERT_TRUE(first_->PushFailover(kSecond()));
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (LogText().find("serverip changered") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(LogText().find("serverip changered,ctiisapi:HTTP://" + kSecond() +
                           "/INOUTAPI/CTIIsapi.dll,StatusISAPI:HTTP://" + kSecond() +
                           "/INOUTAPI/CTIIsapi.dll\r\n"),
            std::string::npos);
  // Earlier records are dropped, so the count below shows that the command after the failover went
  // to the second server.
  second_->ClearRecords();
  second_->Script("Hold", sim::ScriptedReply{});
  EXPECT_EQ(Send("Hold"), Variant(VARIANT_TRUE));
  EXPECT_EQ(second_->Requests().size(), 1u);

  // A named status server stays where it is.
  const std::string status = testsupport::TestAddress(13);
  Call(control_.Get(), "SetStatusServerIP", {Variant(FromUtf8(status))});
  ASSERT_TRUE(second_->PushFailover(kFirst()));
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The first failover already left "serverip changered" in the log, and waiting for that text
  // again would end at once. The status address tells the second change apart.
  while (LogText().find("StatusISAPI:HTTP://" + status + "/") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(LogText().find("serverip changered,ctiisapi:HTTP://" + kFirst() +
                           "/INOUTAPI/CTIIsapi.dll,StatusISAPI:HTTP://" + status +
                           "/INOUTAPI/CTIIsapi.dll\r\n"),
            std::string::npos);

  // Logoff: its own request, and the server's logout push.
  size_t before = sink_->Events().size();
  // The event count is taken before this call, since the logout push may arrive before the call
  // returns.
  EXPECT_EQ(Call(control_.Get(), "ActionLogout").value, Variant(VARIANT_TRUE));
  // The method is named ActionLogout, but the command on the wire is Logoff. It reaches the first
  // server because the second failover moved the commands back there.
  EXPECT_EQ(first_->Requests().back().target,
            std::string(kCommandPath) + "?Action=Logoff&IP=" + kWorkstation() + "|" +
                std::to_string(static_cast<uint16_t>(Get(control_.Get(), "LocalPort").value.I2())));
  ASSERT_TRUE(WaitForEvents(before + 2));
  EXPECT_EQ(Get(control_.Get(), "bLogon").value, Variant(VARIANT_FALSE));
}

TEST_F(CtiSessionTest, LogoutWithoutAServerStillAnswersTrue) {
  EXPECT_EQ(Call(control_.Get(), "ActionLogout").value, Variant(VARIANT_TRUE));
}

}  // namespace
