// LocalCommander as a page uses it: programs started without a shell and never left as zombies,
// the working directory, the workstation's address, and the account check through PAM (run in a
// child program under pam_wrapper, so the system's own PAM set-up is never used).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "boundary/values/codepage.h"
#include "platform/local_address.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/file_text.h"
#include "support/programs/launch_record.h"
#include "support/registry_objects.h"

namespace {

using namespace boundary;
using testsupport::Utf8;

class LocalCommanderTest : public testsupport::PageFixture {
 protected:
  void SetUp() override {
    commander_ = Create("Sendaro.LocalCommander.1");
    ASSERT_TRUE(commander_);
  }
  void ReleaseObjects() override {
    commander_.Reset();
    held_.clear();
  }

  int32_t Exec(const std::string& commandLine) {
    testsupport::Outcome outcome =
        Call(commander_.Get(), "ExecCmd", {Variant(FromUtf8(commandLine))});
    EXPECT_EQ(outcome.code, S_OK);
    return outcome.value.I4();
  }

  // A program at `path` that records how it was started into the records folder, after
  // `sleepMs` of work.
  std::string MakeLauncher(const std::filesystem::path& path, int sleepMs = 0) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nRECORD_LAUNCH_DIR='" << records_.Path().string()
                        << "' RECORD_LAUNCH_SLEEP_MS=" << sleepMs << " exec '"
                        << testsupport::RecordLaunchProgram() << "' \"$@\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  testsupport::LaunchRecord OnlyRecord() {
    std::vector<testsupport::LaunchRecord> records =
        testsupport::WaitForLaunchRecords(records_.Path(), 1);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? testsupport::LaunchRecord{} : records[0];
  }
  std::vector<std::string> ArgumentsOf(const testsupport::LaunchRecord& record) {
    return record.argv.size() > 1
               ? std::vector<std::string>(record.argv.begin() + 1, record.argv.end())
               : std::vector<std::string>{};
  }

  testsupport::ScratchFolder records_{"commander-records"};
  testsupport::ScratchFolder programs_{"commander-programs"};
  ComPtr<IDispatch> commander_;
};

TEST_F(LocalCommanderTest, AMissingProgramGivesFileNotFound) {
  EXPECT_EQ(Exec((programs_ / "no-such-program").string()), 2);
  EXPECT_EQ(Exec("agentdesk-no-such-program-on-path --flag"), 2);
  EXPECT_EQ(Exec(""), 2);
}

TEST_F(LocalCommanderTest, ALongRunningProgramIsNotWaitedForAndIsReapedWhenItEnds) {
  std::string slow = MakeLauncher(programs_ / "slow", 1500);
  EXPECT_EQ(Exec(slow), 0);
  testsupport::LaunchRecord record = OnlyRecord();
  ASSERT_GT(record.pid, 0);
  char state = testsupport::ProcessState(record.pid);
  EXPECT_TRUE(state != 0 && state != 'Z') << "ExecCmd waited for the program";
  EXPECT_TRUE(testsupport::WaitUntilGone(record.pid)) << "the ended program was left a zombie";
}

TEST_F(LocalCommanderTest, QuotesGroupTheProgramPathAndArgumentsReachItLiterally) {
  std::string spaced = MakeLauncher(programs_ / "with space" / "rec launch");
  // Unquoted, the path splits at its space and names no program.
  EXPECT_EQ(Exec(spaced + " a"), 2);

  std::string arguments = R"('a;b' "$HOME|x" `id` >out && "two words" *)";
  EXPECT_EQ(Exec("\"" + spaced + "\" " + arguments), 0);
  testsupport::LaunchRecord record = OnlyRecord();
  EXPECT_EQ(ArgumentsOf(record),
            (std::vector<std::string>{"'a;b'", "$HOME|x", "`id`", ">out", "&&", "two words", "*"}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(record.cwd) / "out"))
      << "a shell ran the command line";
  testsupport::WaitUntilGone(record.pid);
}

TEST_F(LocalCommanderTest, CurrentDirectoryIsWhereTheProgramRuns) {
  EXPECT_EQ(Utf8(Get(commander_.Get(), "CurrentDirectory").value), "");
  std::string launcher = MakeLauncher(programs_ / "launcher");
  std::string folder = (programs_ / "工作 folder").string();
  std::filesystem::create_directories(folder);
  Put(commander_.Get(), "CurrentDirectory", Variant(FromUtf8(folder)));
  EXPECT_EQ(Utf8(Get(commander_.Get(), "CurrentDirectory").value), folder);
  EXPECT_EQ(Exec(launcher), 0);
  testsupport::LaunchRecord record = OnlyRecord();
  EXPECT_EQ(record.cwd, folder);
  testsupport::WaitUntilGone(record.pid);

  Put(commander_.Get(), "CurrentDirectory", Variant(FromUtf8((programs_ / "gone").string())));
  EXPECT_EQ(Exec(launcher), 2) << "a missing working directory must fail the start";
}

TEST_F(LocalCommanderTest, GetIpAddressIsDottedTextOrEmpty) {
  testsupport::Outcome outcome = Call(commander_.Get(), "GetIpAddress");
  ASSERT_EQ(outcome.code, S_OK);
  std::string address = Utf8(outcome.value);
  if (!address.empty()) {
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
  }
}

TEST_F(LocalCommanderTest, GetIpAddressIsTheHostNamesFirstAddress) {
  auto address = [&] { return Utf8(Call(commander_.Get(), "GetIpAddress").value); };
  testsupport::EnvironmentScope environment;
  environment.Set("AGENTDESK_LOCAL_IP", "127.0.0.174");
  EXPECT_EQ(address(), "127.0.0.174");
  environment.Set("AGENTDESK_LOCAL_IP", nullptr);
  char name[128] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  // Loopback included and no interface standing in, unlike the agent control's choice.
  EXPECT_EQ(address(), platform::FirstIPv4Address(name).value_or(""));
}

TEST_F(LocalCommanderTest, ARelativeProgramIsFoundFromTheCallersDirectory) {
  MakeLauncher(programs_ / "bin" / "launcher");
  std::filesystem::path working = programs_ / "working";
  std::filesystem::create_directories(working);
  Put(commander_.Get(), "CurrentDirectory", Variant(FromUtf8(working.string())));
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(programs_.Path());
  int32_t started = Exec("./bin/launcher");
  std::filesystem::current_path(previous);
  ASSERT_EQ(started, 0);
  testsupport::LaunchRecord record = OnlyRecord();
  EXPECT_EQ(record.cwd, working.string());
  testsupport::WaitUntilGone(record.pid);
}

// PAM under pam_wrapper: the service "agentdesk" read from a folder of the test's own, with
// pam_matrix checking both stages against a passdb of the test's own.
class DomainLogonTest : public ::testing::Test {
 protected:
  static constexpr char kMatrix[] = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
  static constexpr char kWrapper[] = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";

  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "pam_wrapper loads libpam with RTLD_DEEPBIND, which a sanitizer runtime "
                    "refuses; the account check runs in the normal build";
#endif
    if (!std::filesystem::exists(kMatrix) || !std::filesystem::exists(kWrapper))
      GTEST_SKIP() << "pam_wrapper is not installed (Debian package libpam-wrapper)";
    std::string passdb = (folder_ / "passdb").string();
    // user:password:service; the account stage refuses a user whose service is another one.
    std::ofstream(passdb) << "agent:Secret1:agentdesk\n"
                             "agent@corp:CorpPw:agentdesk\n"
                             "elsewhere:Pw2:otherservice\n";
    std::ofstream(folder_ / "agentdesk")
        << "auth required " << kMatrix << " passdb=" << passdb << "\naccount required " << kMatrix
        << " passdb=" << passdb << "\n";
    // Any other service name falls back to "other", which knows no one.
    std::ofstream(folder_ / "empty-passdb");
    std::ofstream(folder_ / "other")
        << "auth required " << kMatrix << " passdb=" << (folder_ / "empty-passdb").string()
        << "\naccount required " << kMatrix << " passdb=" << (folder_ / "empty-passdb").string()
        << "\n";
  }

  // The result CheckDomainLogon gave in the child, or nullopt when the child failed.
  std::optional<int> Check(const std::string& user, const std::string& password,
                           const std::string& domain, int mode = 3) {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     std::string("LD_PRELOAD=") + kWrapper,
                                     "PAM_WRAPPER=1",
                                     "PAM_WRAPPER_SERVICE_DIR=" + folder_.Path().string(),
                                     AGENTDESK_TEST_CHECK_LOGON,
                                     user,
                                     password,
                                     domain,
                                     std::to_string(mode)};
    testsupport::ChildResult child = testsupport::RunChild(argv, "", std::chrono::seconds(20));
    if (!child.finished || child.exitCode != 0 || child.output.empty()) {
      ADD_FAILURE() << "check_logon failed (exit " << child.exitCode << "): " << child.output;
      return std::nullopt;
    }
    return std::stoi(child.output);
  }

  testsupport::ScratchFolder folder_{"pam-services"};
};

TEST_F(DomainLogonTest, ResultIsZeroOrThePamCode) {
  struct Case {
    const char* user;
    const char* password;
    const char* domain;
    int mode;
    int result;
  };
  const Case cases[] = {
      {"agent", "Secret1", "", 3, 0},
      {"agent", "Secret1", ".", 2, 0},
      {"agent", "Secret1", "", 8, 0},
      {"agent", "secret1", "", 3, 7},  // PAM_AUTH_ERR
      {"agent", "", "", 3, 7},
      {"nobody", "Secret1", "", 3, 7},
      {"", "Secret1", "corp", 3, 10},     // PAM_USER_UNKNOWN, without asking PAM for a name
      {"agent", "CorpPw", "corp", 3, 0},  // the domain joins as agent@corp
      {"agent", "Secret1", "corp", 3, 7},
      {"agent@corp", "CorpPw", "other", 3, 0},  // a name that names its domain stays as it is
      {"elsewhere", "Pw2", "", 3, 6},           // PAM_PERM_DENIED from the account stage
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.password + " / " + c.domain);
    EXPECT_EQ(Check(c.user, c.password, c.domain, c.mode), c.result);
  }
}

// The service file the install puts in /etc/pam.d: the common stacks, here made of pam_matrix.
// pam_wrapper reads includes from the system's folder, so they are pointed at the test's own.
TEST_F(DomainLogonTest, TheInstalledServiceRunsTheCommonStacks) {
  std::string service = testsupport::FileText(AGENTDESK_TEST_PAM_SERVICE);
  for (size_t at = 0; (at = service.find("@include ", at)) != std::string::npos;)
    at = service.insert(at + 9, folder_.Path().string() + "/").find('\n', at);
  std::ofstream(folder_ / "agentdesk") << service;
  std::string passdb = (folder_ / "passdb").string();
  std::ofstream(folder_ / "common-auth")
      << "auth required " << kMatrix << " passdb=" << passdb << "\n";
  std::ofstream(folder_ / "common-account")
      << "account required " << kMatrix << " passdb=" << passdb << "\n";
  EXPECT_EQ(Check("agent", "Secret1", ""), 0);
  EXPECT_EQ(Check("agent", "wrong", ""), 7);    // PAM_AUTH_ERR from common-auth
  EXPECT_EQ(Check("elsewhere", "Pw2", ""), 6);  // PAM_PERM_DENIED from common-account
}

}  // namespace
