// What must never happen: a logon's password in the control's log or the simulator's log lines,
// and a command line of ExecCmd reaching a shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "agent_control/corvane_fixture.h"
#include "platform/process.h"
#include "reliability/scoped_env.h"
#include "sim/cti_server.h"
#include "support/file_text.h"
#include "support/loopback.h"
#include "support/programs/launch_record.h"

namespace {

using namespace corvanetest;
namespace fs = std::filesystem;

constexpr const char* kPassword = "pw-7Hq2xZ";

// Runs the control against a simulated server and captures what both of them log: the control's
// files go to logs_, and the simulator's lines are gathered in simLog_ through a callback. The
// server starts before the control is set up and stops after the control is torn down.
class PasswordTest : public CorvaneControlTest {
 protected:
  PasswordTest()
      : workstation_("AGENTDESK_LOCAL_IP", testsupport::TestAddress(52)),
        logFolder_("AGENTDESK_LOG_DIR", logs_.Path().string()) {}

  void SetUp() override {
    sim::CtiOptions options;
    options.address = testsupport::TestAddress(50);
    options.log = [this](const std::string& line) {
      // Pairs with the lock in SimLog, which copies the text, so a line can be added while the
      // test reads.
      std::lock_guard lock(mutex_);
      simLog_ += line + "\n";
    };
    server_ = std::make_unique<sim::CtiServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    CorvaneControlTest::SetUp();
    Embed();
  }
  void TearDown() override {
    CorvaneControlTest::TearDown();
    server_->Stop();
  }
  std::string SimLog() {
    std::lock_guard lock(mutex_);
    return simLog_;
  }

  // Declared ahead of logFolder_, whose initializer needs this folder's path.
  testsupport::ScratchFolder logs_{"corvane-password-log"};
  reliability::ScopedEnv workstation_, logFolder_;
  std::unique_ptr<sim::CtiServer> server_;
  std::mutex mutex_;
  std::string simLog_;
};

TEST_F(PasswordTest, NeitherTheControlsLogNorTheSimulatorsLogShowsALogonsPassword) {
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  ASSERT_EQ(Call(control_.Get(), "Initialize3",
                 {Variant(FromUtf8(testsupport::TestAddress(50))),
                  Variant(FromUtf8(testsupport::TestAddress(51))), Variant(u"0")})
                .value,
            Variant(VARIANT_TRUE));
  std::u16string password = FromUtf8(kPassword);
  Call(control_.Get(), "ActionLogon",
       {Variant(u"1001"), Variant(password), Variant(u"Li"), Variant(u"5")});
  Call(control_.Get(), "ActionLogon2",
       {Variant(u"1002"), Variant(password), Variant(u"Wu"), Variant(u"5"), Variant(u"8002")});

  // Both logons went to the server with the password, so the paths that log were taken.
  std::vector<sim::RecordedRequest> requests = server_->Requests();
  // Counts requests, not logons: exactly two means that each logon call sent its password once,
  // and a repeated request would fail the test too.
  size_t withPassword = 0;
  for (const sim::RecordedRequest& request : requests)
    if (request.action.find(kPassword) != std::string::npos) ++withPassword;
  EXPECT_EQ(withPassword, 2u);

  std::string log = testsupport::FolderText(logs_.Path());
  // Finding the logon first proves that the log was written and read back; an empty log would pass
  // the password check without showing anything. The simulator's log is checked the same way
  // below.
  EXPECT_NE(log.find("Logon,1001"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
  std::string simLog = SimLog();
  EXPECT_NE(simLog.find("Logon,1001"), std::string::npos) << simLog;
  EXPECT_EQ(simLog.find(kPassword), std::string::npos) << simLog;
}

// Puts record_launch first on PATH; each start it records goes to the scratch folder.
class NoShellTest : public ::testing::Test {
 protected:
  NoShellTest()
      : path_("PATH", fs::path(testsupport::RecordLaunchProgram()).parent_path().string() + ":" +
                          (std::getenv("PATH") ? std::getenv("PATH") : "")),
        records_("RECORD_LAUNCH_DIR", folder_.Path().string()) {}

  // Holds both the launch records and the marker, and has to be built before records_, which takes
  // its path.
  testsupport::ScratchFolder folder_{"no-shell"};
  reliability::ScopedEnv path_, records_;
};

TEST_F(NoShellTest, ShellSyntaxStartsExactlyOneProgramWithLiteralArguments) {
  // The file that a shell would create by running the touch in most of the cases. Its path must
  // hold no spaces, because the expected arguments below treat it as one word.
  std::string marker = (folder_.Path() / "ran").string();
  struct Case {
    std::string line;
    // The words expected after splitting at spaces. Double quotes group and are dropped, so
    // "a;b|c&&d" arrives without them, while single quotes, backticks and $( ) stay as plain
    // characters: $(touch and the marker with its closing bracket are two arguments.
    std::vector<std::string> argv;
  } cases[] = {
      {"record_launch a; touch " + marker, {"record_launch", "a;", "touch", marker}},
      {"record_launch a | touch " + marker, {"record_launch", "a", "|", "touch", marker}},
      {"record_launch $(touch " + marker + ")", {"record_launch", "$(touch", marker + ")"}},
      {"record_launch `touch " + marker + "`", {"record_launch", "`touch", marker + "`"}},
      {"record_launch x && touch " + marker, {"record_launch", "x", "&&", "touch", marker}},
      {"record_launch \"a;b|c&&d\" '$(e)' `f`", {"record_launch", "a;b|c&&d", "'$(e)'", "`f`"}},
  };
  for (const Case& c : cases) {
    // Clears the previous case's record and any marker, so that the count and the marker check
    // below speak for this line alone.
    for (const auto& entry : fs::directory_iterator(folder_.Path())) fs::remove(entry.path());
    platform::SpawnResult started = platform::Spawn(c.line);
    ASSERT_EQ(started.error, 0) << c.line;
    EXPECT_EQ(started.process.WaitFor(std::chrono::seconds(10)), platform::WaitResult::Exited)
        << c.line;
    std::vector<testsupport::LaunchRecord> records =
        testsupport::WaitForLaunchRecords(folder_.Path(), 1);
    // A second record would mean that the line had started the program more than once.
    ASSERT_EQ(records.size(), 1u) << c.line;
    // Had a shell run the program as its child, the recorded pid would be the child's and not the
    // one Spawn returned.
    EXPECT_EQ(records[0].pid, started.process.Pid()) << c.line;
    EXPECT_EQ(records[0].argv, c.argv) << c.line;
    EXPECT_FALSE(fs::exists(marker)) << c.line;
  }
}

}  // namespace
