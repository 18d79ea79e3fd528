// Starting and stopping the agent control: when the listener runs, which URLs the servers given
// become, what the status query and the probe send, what a logon's log line shows, and where the
// sender check's addresses come from.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "corvane_ctrl.h"
#include "corvane_fixture.h"
#include "quiet_events.h"
#include "sim/cti_server.h"
#include "support/environment.h"
#include "support/file_text.h"
#include "support/push_client.h"

namespace {

using namespace corvanetest;
namespace fs = std::filesystem;

// Each test case that runs a simulator has an address of its own (fixed ports 80 and 1954).
constexpr const char* kProbed = "127.0.0.150";
constexpr const char* kStatusQueried = "127.0.0.151";
constexpr const char* kSilentProbe = "127.0.0.152";
constexpr const char* kStatusServer = "127.0.0.153";
constexpr const char* kLogonServer = "127.0.0.154";
// Addresses nothing serves on, and the workstation's address that requests name.
constexpr const char* kNamedServer = "127.0.0.155";
constexpr const char* kOtherServer = "127.0.0.156";
constexpr const char* kMovedServer = "127.0.0.157";
constexpr const char* kWorkstation = "127.0.0.158";
constexpr const char* kLocal = "127.0.0.159";  // source and target of the test's own connections

std::string CommandUrlOf(const std::string& server) {
  return "HTTP://" + server + "/INOUTAPI/CTIIsapi.dll";
}

// Whether something accepts connections on `port` (the listener is bound to every address).
bool Listening(uint16_t port) {
  int fd = testsupport::ConnectFrom(kLocal, kLocal, port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

class StartupTest : public CorvaneControlTest {
 protected:
  StartupTest()
      : workstation_("AGENTDESK_LOCAL_IP", kWorkstation),
        connectBound_("AGENTDESK_HTTP_CONNECT_TIMEOUT_MS", "1000"),
        totalBound_("AGENTDESK_HTTP_TIMEOUT_MS", "1500"),
        logFolder_("AGENTDESK_LOG_DIR", LogFolder().string()) {}

  void SetUp() override {
    fs::remove_all(LogFolder());
    CorvaneControlTest::SetUp();
  }
  void TearDown() override {
    CorvaneControlTest::TearDown();
    if (server_) server_->Stop();
    fs::remove_all(LogFolder());
  }

  static fs::path LogFolder() {
    return fs::temp_directory_path() /
           ("corvane-startup-log-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string LogText() { return testsupport::FolderText(LogFolder()); }
  // The text of the last log line that contains `marker`, from the marker on, without its CR LF.
  std::string LastLogLine(const std::string& marker) {
    std::string log = LogText();
    size_t at = log.rfind(marker);
    if (at == std::string::npos) return {};
    return log.substr(at, log.find("\r\n", at) - at);
  }

  void StartServer(const std::string& address, sim::CtiOptions options = {}) {
    options.address = address;
    server_ = std::make_unique<sim::CtiServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }

  Outcome Initialize3(const std::string& first, const std::string& second,
                      const std::string& port) {
    return Call(control_.Get(), "Initialize3",
                {Variant(FromUtf8(first)), Variant(FromUtf8(second)), Variant(FromUtf8(port))});
  }
  uint16_t LocalPort() {
    return static_cast<uint16_t>(Get(control_.Get(), "LocalPort").value.I2());
  }
  // The command URL in use, as the log line of a command shows it.
  std::string CommandUrlInUse() {
    Call(control_.Get(), "SendAction", {Variant(u"Hold")});
    std::string line = LastLogLine("send action:Hold to ctiisapi:");
    return line.substr(line.find("ctiisapi:") + 9);
  }

  testsupport::EnvironmentScope workstation_, connectBound_, totalBound_, logFolder_;
  std::unique_ptr<sim::CtiServer> server_;
};

TEST_F(StartupTest, UninitializeStopsTheListenerOnceAndAnInitializeStartsItAgain) {
  ASSERT_EQ(Initialize3("", "", "0").value, Variant(VARIANT_TRUE));
  uint16_t port = LocalPort();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(Listening(port));
  EXPECT_EQ(Call(control_.Get(), "Uninitialize").code, S_OK);
  EXPECT_FALSE(Listening(port));
  EXPECT_EQ(LocalPort(), port);  // the port is kept
  EXPECT_EQ(Call(control_.Get(), "Uninitialize").code, S_OK);
  EXPECT_FALSE(Listening(port));
  ASSERT_EQ(Initialize3("", "", std::to_string(port)).value, Variant(VARIANT_TRUE));
  EXPECT_TRUE(Listening(port));
}

TEST_F(StartupTest, TheListenerStopsWithTheControlsWindowAndWithTheControl) {
  enum class End { CloseTheObject, ReleaseTheEmbeddedControl, ReleaseANeverEmbeddedControl };
  struct Case {
    const char* name;
    End end;
  };
  for (const Case& c : {Case{"closed", End::CloseTheObject},
                        Case{"released while embedded", End::ReleaseTheEmbeddedControl},
                        Case{"released without a window", End::ReleaseANeverEmbeddedControl}}) {
    if (!control_) control_ = Create("CORVANE.CorvaneCtrl.1");
    if (c.end != End::ReleaseANeverEmbeddedControl) Embed();
    ASSERT_EQ(Initialize3("", "", "0").value, Variant(VARIANT_TRUE)) << c.name;
    uint16_t port = LocalPort();
    ASSERT_TRUE(Listening(port)) << c.name;
    page_.Run([&] {
      if (c.end == End::CloseTheObject) {
        control_.As<IOleObject>()->Close();
      } else {
        control_.Reset();
        apartment_.Reset();
        held_.clear();
      }
    });
    EXPECT_FALSE(Listening(port)) << c.name;
    page_.Run([&] {
      control_.Reset();
      held_.clear();
    });
  }
}

TEST_F(StartupTest, AnEmptyAddressLeavesTheUrlsAsTheyWere) {
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  EXPECT_EQ(Call(control_.Get(), "Initialize", {Variant(u"")}).value, Variant(VARIANT_TRUE));
  EXPECT_EQ(LocalPort(), 10002);
  // No server is known: the logon's line shows three empty URLs, and nothing is sent.
  EXPECT_EQ(Call(control_.Get(), "ActionLogon2",
                 {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5"), Variant(u"8")})
                .value,
            Variant(VARIANT_TRUE));
  EXPECT_EQ(LastLogLine("m_sISAPI:"), "m_sISAPI:,m_sCTIISAPI:,m_sStatusISAPI:");
  // After a server, an empty address changes nothing.
  Call(control_.Get(), "Initialize", {Variant(FromUtf8(kNamedServer))});
  Call(control_.Get(), "Initialize", {Variant(u"")});
  EXPECT_EQ(CommandUrlInUse(), CommandUrlOf(kNamedServer));
}

TEST_F(StartupTest, AnEmptyStatusServerFallsBackToTheCommandServer) {
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  Call(control_.Get(), "Initialize", {Variant(FromUtf8(kNamedServer))});
  Call(control_.Get(), "SetStatusServerIP", {Variant(FromUtf8(kOtherServer))});
  Call(control_.Get(), "SetStatusServerIP", {Variant(u"")});
  // Both servers are the same address here, so the logon makes no probe.
  Call(control_.Get(), "ActionLogon2",
       {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5"), Variant(u"8")});
  EXPECT_EQ(LastLogLine("m_sISAPI:"),
            "m_sISAPI:HTTP://" + std::string(kNamedServer) +
                "/INOUTAPI/testISAPI.dll,m_sCTIISAPI:" + CommandUrlOf(kNamedServer) +
                ",m_sStatusISAPI:" + CommandUrlOf(kNamedServer));
}

TEST_F(StartupTest, ANamedStatusServerStaysWhenInitialize2ChangesTheServers) {
  sim::CtiOptions options;
  options.model = false;
  StartServer(kStatusServer, options);
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  Call(control_.Get(), "Initialize", {Variant(FromUtf8(kNamedServer))});
  Call(control_.Get(), "SetStatusServerIP", {Variant(FromUtf8(kStatusServer))});
  Call(control_.Get(), "Initialize2",
       {Variant(FromUtf8(kOtherServer)), Variant(FromUtf8(kMovedServer))});
  EXPECT_EQ(CommandUrlInUse(), CommandUrlOf(kOtherServer));
  Call(control_.Get(), "GetFreeAgents");
  std::vector<sim::RecordedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].action, "GetFreeAgent");
}

TEST_F(StartupTest, APortAbove65535ListensModulo65536) {
  // A port the system gave the listener a moment ago.
  ASSERT_EQ(Initialize3("", "", "0").value, Variant(VARIANT_TRUE));
  uint16_t port = LocalPort();
  Call(control_.Get(), "Uninitialize");
  ASSERT_FALSE(Listening(port));
  ASSERT_EQ(Initialize3("", "", std::to_string(port + 65536)).value, Variant(VARIANT_TRUE));
  EXPECT_EQ(LocalPort(), port);
  EXPECT_TRUE(Listening(port));
}

TEST_F(StartupTest, TheStatusQueryNamesThePortAfterInitialize3WhateverItIs) {
  sim::CtiOptions options;
  options.model = false;
  StartServer(kStatusQueried, options);
  Initialize3("", "", "0");  // the listener runs; the ports below are only announced
  for (const char* port : {"0", "-7", "8080"}) {
    Initialize3(kStatusQueried, kStatusQueried, port);
    server_->ClearRecords();
    EXPECT_EQ(Call(control_.Get(), "GetServerStatus", {Variant(FromUtf8(kStatusQueried))}).value,
              Variant(VARIANT_TRUE))
        << port;
    Call(control_.Get(), "SendAction", {Variant(u"Hold")});
    std::vector<sim::RecordedRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u) << port;
    EXPECT_EQ(requests[0].target, "/INOUTAPI/CTIIsapi.dll?Action=GetServerStatus&IP=" +
                                      std::string(kWorkstation) + "|" + port);
    // Commands name only a positive port.
    std::string commandIp = std::string(kWorkstation) + (port[0] == '8' ? "|8080" : "");
    EXPECT_EQ(requests[1].target, "/INOUTAPI/CTIIsapi.dll?Action=Hold&IP=" + commandIp) << port;
  }
}

TEST_F(StartupTest, TheProbeReadsTheFirstServerAsTheCLibraryReadsAnAddress) {
  sim::CtiOptions options;
  options.model = false;
  StartServer(kProbed, options);
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  for (const char* form : {"127.0.0.150", "127.0.150", "2130706582", "0x7f.0.0.150"}) {
    server_->ClearRecords();
    Call(control_.Get(), "Initialize2", {Variant(FromUtf8(form)), Variant(FromUtf8(kLocal))});
    Call(control_.Get(), "ActionLogon2",
         {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5"), Variant(u"8001")});
    ASSERT_EQ(server_->Probes().size(), 1u) << form;
    EXPECT_EQ(server_->Probes()[0].bytes, std::string("8001\0", 5)) << form;
    // It answered "SUCCESS": the first server is chosen.
    EXPECT_NE(LastLogLine("m_sISAPI:").find(",m_sCTIISAPI:" + CommandUrlOf(form) + ","),
              std::string::npos)
        << form << ": " << LastLogLine("m_sISAPI:");
  }
}

// A first server whose probe port accepts and never answers: the probe gives up within its
// bound and the second server is chosen.
TEST_F(StartupTest, AProbeThatIsNeverAnsweredEndsWithinItsBoundOnTheSecondServer) {
  int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(1954);
  inet_pton(AF_INET, kSilentProbe, &where.sin_addr);
  int on = 1;
  setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  Call(control_.Get(), "Initialize2", {Variant(FromUtf8(kSilentProbe)), Variant(FromUtf8(kLocal))});
  auto started = std::chrono::steady_clock::now();
  Call(control_.Get(), "ActionLogon2",
       {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5"), Variant(u"8001")});
  // 3 s for the reply, and the logon itself fails fast against a second server nothing serves.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  close(silent);
  EXPECT_NE(LastLogLine("m_sISAPI:").find(",m_sCTIISAPI:" + CommandUrlOf(kLocal) + ","),
            std::string::npos)
      << LastLogLine("m_sISAPI:");
}

TEST_F(StartupTest, ALogonIsSentWholeAndLoggedWithoutAnyOfItsPassword) {
  sim::CtiOptions options;
  options.model = false;
  StartServer(kLogonServer, options);
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  Initialize3(kLogonServer, kLogonServer, "0");
  Call(control_.Get(), "SetStationPhoneNo", {Variant(u"8001")});
  struct Case {
    const char* member;
    std::vector<Variant> args;
    std::string sent;
    std::string logged;
  };
  const Case cases[] = {
      {"ActionLogon",
       {Variant(u"101"), Variant(u"qq,zz"), Variant(u"Li"), Variant(u"5")},
       "Logon,101,qq,zz,Li,5,8001",
       "Logon,101,,Li,5,8001"},
      {"ActionLogon",
       {Variant(u"1,01"), Variant(u"qq"), Variant(u"Li"), Variant(u"5")},
       "Logon,1,01,qq,Li,5,8001",
       "Logon,1,01,,Li,5,8001"},
      {"ActionLogon2",
       {Variant(u"101"), Variant(u"xx,yy,ww"), Variant(u"Li"), Variant(u"5"), Variant(u"8002")},
       "Logon,101,xx,yy,ww,Li,5,8002",
       "Logon,101,,Li,5,8002"},
      {"ActionLogon2",
       {Variant(u"1,0,1"), Variant(u""), Variant(u"Li"), Variant(u"5"), Variant(u"8002")},
       "Logon,1,0,1,,Li,5,8002",
       "Logon,1,0,1,,Li,5,8002"},
      // A page's own logon text can only be split at its commas.
      {"SendAction",
       {Variant(u"Logon,101,qq,Li,5,8003")},
       "Logon,101,qq,Li,5,8003",
       "Logon,101,,Li,5,8003"},
  };
  for (const Case& c : cases) {
    server_->ClearRecords();
    EXPECT_EQ(Call(control_.Get(), c.member, c.args).value, Variant(VARIANT_TRUE)) << c.member;
    std::vector<sim::RecordedRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u) << c.sent;
    EXPECT_EQ(requests[0].action, c.sent);
    EXPECT_EQ(LastLogLine("send action:"),
              "send action:" + c.logged + " to ctiisapi:" + CommandUrlOf(kLogonServer));
  }
  std::string log = LogText();
  for (const char* secret : {"qq", "zz", "xx", "yy", "ww"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
}

// The sender check of the control's logic: host names are looked up when the page names servers,
// never on the listener's thread for a connection.
class ServerNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctrl_.SetResolver([this](const std::string& name) {
      std::lock_guard lock(mutex_);
      lookups_.push_back({name, std::this_thread::get_id()});
      std::vector<in_addr_t> found;
      if (name == "cti-a.test") found.push_back(inet_addr(kNamedServer));
      if (name == "cti-status.test") found.push_back(inet_addr(kOtherServer));
      return found;
    });
  }
  void TearDown() override { ctrl_.Uninitialize(); }

  // Pushes "MSG:New CPID " + cpid from `source`; true when the control took it.
  bool Pushed(const char* source, const std::string& cpid) {
    int fd = testsupport::ConnectFrom(source, kLocal, port_);
    if (fd < 0) return false;
    std::string text = "MSG:New CPID " + cpid;
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    // Taken texts show in sCPID; a refused connection is closed under the sender.
    char byte;
    timeval bound{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ctrl_.GetsCPID() != cpid && std::chrono::steady_clock::now() < deadline) {
      pollfd closed{fd, POLLIN, 0};
      if (poll(&closed, 1, 10) == 1 && recv(fd, &byte, 1, 0) <= 0) break;
    }
    close(fd);
    return ctrl_.GetsCPID() == cpid;
  }

  size_t Lookups() {
    std::lock_guard lock(mutex_);
    return lookups_.size();
  }

  QuietEvents events_;
  corvane::CCorvaneCtrl ctrl_{events_};
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::thread::id>> lookups_;
  uint16_t port_ = 0;
};

TEST_F(ServerNameTest, HostNamesAreLookedUpByThePageAndConnectionsComparedByNumber) {
  ctrl_.Initialize3(std::string("cti-a.test"), std::string(kMovedServer), std::string("0"));
  port_ = static_cast<uint16_t>(ctrl_.GetLocalPort());
  ASSERT_NE(port_, 0);
  EXPECT_TRUE(Pushed(kNamedServer, "11"));  // the first server, by its name
  EXPECT_TRUE(Pushed(kMovedServer, "12"));  // the second, by its number
  EXPECT_FALSE(Pushed(kOtherServer, "13"));
  ctrl_.SetStatusServerIP(std::string("cti-status.test"));
  EXPECT_TRUE(Pushed(kOtherServer, "14"));
  size_t lookups = Lookups();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Pushed(kNamedServer, std::to_string(100 + i)));
  // A server moved to by number is compared by number.
  int fd = testsupport::ConnectFrom(kNamedServer, kLocal, port_);
  ASSERT_GE(fd, 0);
  std::string move = "SERVERIP:" + std::string(kWorkstation);
  send(fd, move.data(), move.size(), MSG_NOSIGNAL);
  close(fd);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool moved = false;
  while (!moved && std::chrono::steady_clock::now() < deadline) {
    moved = Pushed(kWorkstation, "16");
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(Lookups(), lookups);
  std::lock_guard lock(mutex_);
  for (const auto& [name, thread] : lookups_) {
    EXPECT_TRUE(name == "cti-a.test" || name == "cti-status.test") << name;
    EXPECT_EQ(thread, std::this_thread::get_id()) << name;
  }
}

}  // namespace
