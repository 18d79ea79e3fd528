// The player launcher: RunExe's command line, its launch record, ending the previous program and
// starting the next, driven directly and through the module as a page drives it.
#include "playbackx.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "boundary/controls/control.h"
#include "boundary/objects/events.h"
#include "boundary/values/codepage.h"
#include "ombrix_identities.h"
#include "support/programs/launch_record.h"
#include "support/registry_objects.h"

namespace {

using namespace std::chrono_literals;
using namespace boundary;
using ombrix::kPlayBackX;
using testsupport::LaunchRecord;
using testsupport::ScratchFolder;
namespace fs = std::filesystem;

// These tests build command lines, start a recording program through the control and check what it
// received, which process the control holds and which processes are left. RunExe gives 1 when it
// ended a program that was still running and 0 otherwise, whether or not a new one started. The
// launched program reads its settings from the environment, so a test must set the record folder
// and sleep time before the launch. The first fixture drives the control directly and the second
// through the registered module on a page thread. Programs that outlive a test are listed for
// TearDown to kill.
std::string Built(const char* exe, const char* params) {
  char buffer[ombrix::kCommandLineBuffer];
  // A refusal becomes a text that no accepted case here produces, so one string comparison covers
  // both outcomes.
  if (!ombrix::BuildCommandLine(exe, params, buffer)) return "<refused>";
  return buffer;
}

TEST(BuildCommandLine, JoinsNameAndParametersWithOneSpace) {
  EXPECT_EQ(Built("p.exe", "-x"), "p.exe -x");
  EXPECT_EQ(Built("p.exe", ""), "p.exe ");
  // The separating space is written even when both parts are empty, so the result is one space and
  // not an empty line.
  EXPECT_EQ(Built("", ""), " ");
  EXPECT_EQ(Built("\"C:\\Program Files\\p.exe\"", "a b"), "\"C:\\Program Files\\p.exe\" a b");
}

TEST(BuildCommandLine, HoldsAtMost511CharactersAndNeverWritesPastItsBuffer) {
  std::string name(255, 'n');
  // 255 characters, one space and 255 more make 511, the longest accepted line; one more parameter
  // character below makes 512 and is refused.
  EXPECT_EQ(Built(name.c_str(), std::string(255, 'p').c_str()).size(), 511u);
  EXPECT_EQ(Built(name.c_str(), std::string(256, 'p').c_str()), "<refused>");

  // The buffer sits between two guards; a 600-character line must leave both untouched.
  struct Guarded {
    char before[32];
    char buffer[ombrix::kCommandLineBuffer];
    char after[32];
  } guarded;
  std::memset(&guarded, 0x5A, sizeof guarded);
  // 300 + 1 + 299 makes 600 characters.
  EXPECT_FALSE(ombrix::BuildCommandLine(std::string(300, 'a').c_str(),
                                        std::string(299, 'b').c_str(), guarded.buffer));
  for (char c : guarded.before) EXPECT_EQ(c, 0x5A);
  for (char c : guarded.after) EXPECT_EQ(c, 0x5A);
  // A refused line leaves an empty string in the buffer, not the 0x5A fill or a cut-off line.
  EXPECT_EQ(guarded.buffer[0], '\0');
}

// Runs record_launch by its full path; each launch records itself in a folder of the test's.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Launched programs inherit this process's environment, so the folder set here is where they
    // write their records.
    setenv("RECORD_LAUNCH_DIR", records_.Path().c_str(), 1);
    // Values already set where the tests run, or left by an earlier test, would change how the
    // program behaves.
    unsetenv("RECORD_LAUNCH_SLEEP_MS");
    unsetenv("RECORD_LAUNCH_MARK");
  }
  void TearDown() override {
    // Programs a test left running on purpose.
    for (pid_t pid : leftRunning_) {
      kill(pid, SIGKILL);
      EXPECT_TRUE(testsupport::WaitUntilGone(pid)) << "pid " << pid << " was not reaped";
    }
    unsetenv("RECORD_LAUNCH_DIR");
  }

  // A new folder for the next launch's record.
  void NextRecordFolder() {
    // The folder is held until the fixture ends, because a program still running may use it. A
    // fresh folder also means OneRecord cannot pick up an earlier launch.
    folders_.push_back(std::make_unique<ScratchFolder>("playbackx-next"));
    setenv("RECORD_LAUNCH_DIR", folders_.back()->Path().c_str(), 1);
  }
  fs::path RecordFolder() const {
    return folders_.empty() ? records_.Path() : folders_.back()->Path();
  }
  LaunchRecord OneRecord() {
    std::vector<LaunchRecord> records = testsupport::WaitForLaunchRecords(RecordFolder(), 1);
    // Not an ASSERT, which cannot be used in a function that returns a value; the line below keeps
    // an empty result from being indexed.
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? LaunchRecord{} : records[0];
  }
  // One minute, far longer than a test needs, so the program ends only when it is killed.
  static void KeepRunning() { setenv("RECORD_LAUNCH_SLEEP_MS", "60000", 1); }
  static void EndAtOnce() { unsetenv("RECORD_LAUNCH_SLEEP_MS"); }

  const std::string program_ = testsupport::RecordLaunchProgram();
  ScratchFolder records_{"playbackx-test"};
  std::vector<std::unique_ptr<ScratchFolder>> folders_;
  std::vector<pid_t> leftRunning_;
};

TEST_F(LaunchTest, TheFirstCallReturnsZeroAndFillsTheLaunchRecord) {
  ombrix::CPlayBackX control;
  EXPECT_FALSE(control.Launch().hProcess);
  EXPECT_EQ(control.RunExe(program_, std::string("-x")), 0);
  LaunchRecord record = OneRecord();
  EXPECT_EQ(record.argv, (std::vector<std::string>{program_, "-x"}));
  // The launch record is filled by the start and is not cleared just because the short-lived
  // program may already have finished.
  EXPECT_TRUE(control.Launch().hProcess);
  EXPECT_EQ(control.Launch().dwProcessId, static_cast<uint32_t>(record.pid));
  EXPECT_EQ(control.Launch().dwThreadId, 0u);
  EXPECT_TRUE(testsupport::WaitUntilGone(record.pid));
}

TEST_F(LaunchTest, ASecondCallEndsTheStillRunningFirstProgramAndReturnsOne) {
  ombrix::CPlayBackX control;
  KeepRunning();
  EXPECT_EQ(control.RunExe(program_, std::string("first")), 0);
  // Waiting for the record proves that the first program really ran before the second call ends
  // it.
  pid_t first = OneRecord().pid;
  NextRecordFolder();
  EXPECT_EQ(control.RunExe(program_, std::string("second")), 1);
  EXPECT_TRUE(testsupport::WaitUntilGone(first)) << "the first program was not ended and reaped";
  LaunchRecord second = OneRecord();
  EXPECT_EQ(second.argv.back(), "second");
  EXPECT_FALSE(testsupport::ProcessGone(second.pid));
  // The second program is meant to be running still, so TearDown has to end it.
  leftRunning_.push_back(second.pid);
}

TEST_F(LaunchTest, ASecondCallAfterTheFirstEndedByItselfReturnsZero) {
  ombrix::CPlayBackX control;
  EndAtOnce();
  EXPECT_EQ(control.RunExe(program_, std::string()), 0);
  pid_t first = OneRecord().pid;
  // The next result depends on this: a first program still running would be ended and give 1.
  ASSERT_TRUE(testsupport::WaitUntilGone(first));
  NextRecordFolder();
  EXPECT_EQ(control.RunExe(program_, std::string()), 0);
  pid_t second = OneRecord().pid;
  EXPECT_TRUE(testsupport::WaitUntilGone(second));
  // Checks that both finished programs were reaped, not merely that they stopped.
  EXPECT_TRUE(testsupport::ChildrenOfThisProcess().empty()) << "a zombie is left";
}

TEST_F(LaunchTest, EmptyParametersLeaveTheTrailingSpace) {
  ombrix::CPlayBackX control;
  EXPECT_EQ(control.RunExe(program_, std::string()), 0);
  // "program " splits to the program alone.
  EXPECT_EQ(OneRecord().argv, (std::vector<std::string>{program_}));
}

TEST_F(LaunchTest, NullStringsCountAsEmpty) {
  ombrix::CPlayBackX control;
  KeepRunning();
  EXPECT_EQ(control.RunExe(program_, std::nullopt), 0);
  pid_t first = OneRecord().pid;
  // Two null texts build the line " ", which starts nothing; the 1 reports only that the first
  // program was ended.
  EXPECT_EQ(control.RunExe(std::nullopt, std::nullopt), 1);
  EXPECT_TRUE(testsupport::WaitUntilGone(first));
  EXPECT_FALSE(control.Launch().hProcess);
}

TEST_F(LaunchTest, AnEmptyOrMissingProgramStartsNothingAndReportsOnlyTheEnding) {
  ombrix::CPlayBackX control;
  // Three ways to fail: no name at all, a full path that does not exist, and a bare name that the
  // search path does not hold.
  EXPECT_EQ(control.RunExe(std::string(), std::string()), 0);
  EXPECT_EQ(control.RunExe(std::string("/no/such/program"), std::string("-x")), 0);
  EXPECT_EQ(control.RunExe(std::string("no-such-program-on-path"), std::string()), 0);
  EXPECT_FALSE(control.Launch().hProcess);
  EXPECT_TRUE(testsupport::ChildrenOfThisProcess().empty());

  KeepRunning();
  EXPECT_EQ(control.RunExe(program_, std::string()), 0);
  pid_t running = OneRecord().pid;
  // The failed start still ends the running program, and the record is left empty.
  EXPECT_EQ(control.RunExe(std::string(), std::string()), 1);
  EXPECT_TRUE(testsupport::WaitUntilGone(running));
  EXPECT_FALSE(control.Launch().hProcess);
  // The record was emptied by the call before, so there is nothing left to end and the result is 0
  // again.
  EXPECT_EQ(control.RunExe(std::string(), std::string()), 0);
}

TEST_F(LaunchTest, QuotesInTheProgramNameKeepAPathWithSpacesWhole) {
  // Both the folder and the copied file have a space in their names, so only a quoted name stays
  // whole.
  ScratchFolder folder("playbackx with spaces");
  fs::path copy = folder / "record launch";
  fs::copy_file(program_, copy);
  ombrix::CPlayBackX control;
  // Quotes group "b c" into one argument and disappear, while a backslash before a quote makes it
  // a plain character: d\"e arrives as d"e.
  EXPECT_EQ(control.RunExe("\"" + copy.string() + "\"", std::string("a \"b c\" d\\\"e")), 0);
  LaunchRecord record = OneRecord();
  EXPECT_EQ(record.argv, (std::vector<std::string>{copy.string(), "a", "b c", "d\"e"}));
  ASSERT_TRUE(testsupport::WaitUntilGone(record.pid));

  // Unquoted, the platform's rules split the name at its first space: nothing starts.
  NextRecordFolder();
  EXPECT_EQ(control.RunExe(copy.string(), std::string("a")), 0);
  EXPECT_FALSE(control.Launch().hProcess);
  // Gives a wrongly started program time to write its record before the folder is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(testsupport::LaunchRecords(RecordFolder()).empty());
}

TEST_F(LaunchTest, TheProgramSeesTheHostsEnvironmentAndDirectory) {
  ScratchFolder directory("playbackx-cwd");
  fs::path previous = fs::current_path();
  // The program takes the directory that is current when RunExe starts it. It is set back right
  // after the call, which no longer affects the running program.
  fs::current_path(directory.Path());
  setenv("RECORD_LAUNCH_MARK", "host-environment", 1);
  ombrix::CPlayBackX control;
  EXPECT_EQ(control.RunExe(program_, std::string()), 0);
  fs::current_path(previous);
  LaunchRecord record = OneRecord();
  // The expected path is resolved first, because the program reports its directory without
  // symbolic links.
  EXPECT_EQ(fs::path(record.cwd), fs::canonical(directory.Path()));
  EXPECT_EQ(record.mark, "host-environment");
}

TEST_F(LaunchTest, ACommandLineOver511CharactersIsRefusedAndChangesNothing) {
  ombrix::CPlayBackX control;
  KeepRunning();
  EXPECT_EQ(control.RunExe(program_, std::string()), 0);
  pid_t running = OneRecord().pid;
  NextRecordFolder();
  // The program name, one space and these parameters add up to 600 characters, over the limit of
  // 511.
  std::string params(600 - program_.size() - 1, 'x');
  // The length is checked before the old program is ended, so a refusal returns 0 and the control
  // still holds the running process.
  EXPECT_EQ(control.RunExe(program_, params), 0);
  // Nothing was started, and the held program was not ended.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(testsupport::LaunchRecords(RecordFolder()).empty());
  EXPECT_FALSE(testsupport::ProcessGone(running));
  EXPECT_EQ(control.Launch().dwProcessId, static_cast<uint32_t>(running));
  // 511 characters still fit.
  EXPECT_EQ(control.RunExe(program_, std::string(511 - program_.size() - 1, 'y')), 1);
  EXPECT_TRUE(testsupport::WaitUntilGone(running));
  leftRunning_.push_back(OneRecord().pid);
}

TEST_F(LaunchTest, DestroyingTheControlLeavesItsProgramRunningAndItIsReapedLater) {
  KeepRunning();
  pid_t pid = 0;
  {
    // The inner scope destroys the control while its program still runs.
    ombrix::CPlayBackX control;
    EXPECT_EQ(control.RunExe(program_, std::string()), 0);
    pid = OneRecord().pid;
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(testsupport::ProcessGone(pid));
  // State Z is a zombie; the program must be alive, not dead and waiting to be reaped.
  EXPECT_NE(testsupport::ProcessState(pid), 'Z');
  kill(pid, SIGKILL);
  // The control no longer exists here, so the reaping cannot depend on it.
  EXPECT_TRUE(testsupport::WaitUntilGone(pid)) << "left a zombie";
}

// The same through the module, created through the registry on a page thread.
class PlayBackXModuleTest : public testsupport::PageFixture {
 protected:
  void SetUp() override {
    setenv("RECORD_LAUNCH_DIR", records_.Path().c_str(), 1);
    unsetenv("RECORD_LAUNCH_SLEEP_MS");
  }
  void TearDown() override {
    PageFixture::TearDown();
    for (pid_t pid : leftRunning_) {
      kill(pid, SIGKILL);
      EXPECT_TRUE(testsupport::WaitUntilGone(pid));
    }
    unsetenv("RECORD_LAUNCH_DIR");
  }
  // All launches of one test share a folder here, so `count` is the total so far and not the
  // number of new records.
  std::vector<LaunchRecord> Records(size_t count) {
    return testsupport::WaitForLaunchRecords(records_.Path(), count);
  }

  const std::string program_ = testsupport::RecordLaunchProgram();
  ScratchFolder records_{"playbackx-module"};
  std::vector<pid_t> leftRunning_;
};

TEST_F(PlayBackXModuleTest, IsCreatedByEveryNameOfItsClass) {
  for (const char* name :
       {"Ombrix.PlayBackX.1", "Ombrix.PlayBackX", "{46A9A741-74B9-43AA-8E2B-1F16A47AA54C}"})
    EXPECT_TRUE(Create(name)) << name;
}

TEST_F(PlayBackXModuleTest, HasOneMethodAndAnEventInterfaceWithoutEvents) {
  ComPtr<IDispatch> object = Create("Ombrix.PlayBackX.1");
  // The object is used on the page's thread, so its interfaces are queried there too.
  page_.Run([&] {
    const InterfaceInfo* table = object->GetTypeInfo();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->name, "IPlayBackX");
    // An ASSERT, since the lines below index the first member; the same holds for the two
    // parameters.
    ASSERT_EQ(table->members.size(), 1u);
    EXPECT_EQ(table->members[0].name, "RunExe");
    EXPECT_EQ(table->members[0].id, 1);
    EXPECT_EQ(table->members[0].result, VT_I4);
    ASSERT_EQ(table->members[0].params.size(), 2u);
    EXPECT_EQ(table->members[0].params[0].name, "ExeName");
    EXPECT_EQ(table->members[0].params[1].name, "Params");
    DISPID id = 0;
    // The lookup ignores case: "runexe" finds RunExe and its id 1.
    EXPECT_EQ(object->GetIDsOfNames(u"runexe", &id), S_OK);
    EXPECT_EQ(id, 1);

    ComPtr<IProvideClassInfo> info = object.As<IProvideClassInfo>();
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->GetClassInfo()->events);
    EXPECT_EQ(info->GetClassInfo()->events->name, "_IPlayBackXEvents");
    EXPECT_TRUE(info->GetClassInfo()->events->members.empty());
    ComPtr<IConnectionPointContainer> container = object.As<IConnectionPointContainer>();
    ASSERT_TRUE(container);
    ComPtr<IConnectionPoint> point;
    // The connection point exists although its interface has no events, so a page can connect
    // without an error.
    EXPECT_EQ(container->FindConnectionPoint(kPlayBackX.eventsIid, point.Put()), S_OK);

    ComPtr<IOleObject> ole = object.As<IOleObject>();
    ASSERT_TRUE(ole);
    uint32_t status = 0;
    EXPECT_EQ(ole->GetMiscStatus(&status), S_OK);
    EXPECT_EQ(status, 132497u);
    EXPECT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
  });
}

TEST_F(PlayBackXModuleTest, RunExeEndsThePreviousProgramOnlyWhileItRuns) {
  ComPtr<IDispatch> object = Create("Ombrix.PlayBackX.1");
  setenv("RECORD_LAUNCH_SLEEP_MS", "60000", 1);
  testsupport::Outcome first =
      Call(object.Get(), "RunExe", {Variant(FromUtf8(program_)), Variant(u"1")});
  ASSERT_EQ(first.code, S_OK);
  EXPECT_EQ(first.value.I4(), 0);
  pid_t firstPid = Records(1).at(0).pid;

  testsupport::Outcome second =
      Call(object.Get(), "RunExe", {Variant(FromUtf8(program_)), Variant(u"2")});
  ASSERT_EQ(second.code, S_OK);
  EXPECT_EQ(second.value.I4(), 1);
  EXPECT_TRUE(testsupport::WaitUntilGone(firstPid));

  std::vector<LaunchRecord> records = Records(2);
  ASSERT_EQ(records.size(), 2u);
  // The two records come in no promised order, so the second program is the one whose pid is not
  // the first's.
  pid_t secondPid = records[0].pid == firstPid ? records[1].pid : records[0].pid;
  kill(secondPid, SIGKILL);
  // The program must be gone before the third call, which would otherwise end it and return 1.
  ASSERT_TRUE(testsupport::WaitUntilGone(secondPid));
  // The second program ended by itself (as far as the control knows): 0.
  testsupport::Outcome third = Call(object.Get(), "RunExe", {Variant(u""), Variant(u"")});
  EXPECT_EQ(third.value.I4(), 0);
  EXPECT_TRUE(testsupport::ChildrenOfThisProcess().empty());
}

TEST_F(PlayBackXModuleTest, TextsReachTheProgramInThePlatformsEncoding) {
  // Other code pages may not hold these characters, so the test is skipped there and does not
  // fail.
  if (AnsiCodePage() != "CP936") GTEST_SKIP() << "the Chinese texts need the CP936 code page";
  ComPtr<IDispatch> object = Create("Ombrix.PlayBackX.1");
  testsupport::Outcome outcome = Call(
      object.Get(), "RunExe", {Variant(FromUtf8(program_)), Variant(u"\"录音 001.wav\" 中文")});
  ASSERT_EQ(outcome.code, S_OK);
  std::vector<LaunchRecord> records = Records(1);
  ASSERT_EQ(records.size(), 1u);
  // The quoted name with a space arrives as one argument without its quotes, and the Chinese text
  // is unchanged.
  EXPECT_EQ(records[0].argv, (std::vector<std::string>{program_, "录音 001.wav", "中文"}));
}

TEST_F(PlayBackXModuleTest, ReleasingTheControlLeavesItsProgramRunning) {
  ComPtr<IDispatch> object = Create("Ombrix.PlayBackX.1");
  setenv("RECORD_LAUNCH_SLEEP_MS", "60000", 1);
  EXPECT_EQ(Call(object.Get(), "RunExe", {Variant(FromUtf8(program_)), Variant(u"")}).value.I4(),
            0);
  pid_t pid = Records(1).at(0).pid;
  page_.Run([&] {
    // Both this reference and those kept by the fixture must go, on the page's thread, or the
    // control would live on and the test would prove nothing.
    object.Reset();
    held_.clear();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(testsupport::ProcessGone(pid));
  leftRunning_.push_back(pid);
}

}  // namespace
