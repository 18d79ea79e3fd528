// The process adapter: the Windows command-line rules, starting without a shell, waiting with a
// bound, ending at once, and never a zombie.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/programs/launch_record.h"

// POSIX leaves this declaration to the program. posix_spawn gets it below to hand a child this
// process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using platform::Spawn;
using platform::SpawnOptions;
using platform::SplitCommandLine;
using platform::WaitResult;
using testsupport::LaunchRecord;
using testsupport::ScratchFolder;
namespace fs = std::filesystem;

struct SplitCase {
  const char* line;
  std::vector<std::string> tokens;
};

// The program name and the arguments follow different rules. In an argument, an even number of
// backslashes before a quote is halved and the quote groups; an odd number is halved too, and the
// quote is taken literally. So a\\\"b, with three backslashes, becomes a\"b. Backslashes with no
// quote after them stay as they are, a doubled quote inside quotes gives one quote, and an
// unclosed quote runs to the end of the line.
TEST(SplitCommandLine, FollowsTheWindowsRules) {
  const SplitCase cases[] = {
      {"p.exe -x", {"p.exe", "-x"}},
      {"p.exe ", {"p.exe"}},
      {" ", {}},
      {"", {}},
      {"  p a", {"p", "a"}},
      {"p\t\ta\tb", {"p", "a", "b"}},
      // The program: quotes group and are dropped, backslashes are plain.
      {R"("C:\Program Files\p.exe" a b)", {R"(C:\Program Files\p.exe)", "a", "b"}},
      {R"(C:\dir with space\p)", {R"(C:\dir)", "with", R"(space\p)"}},
      {R"(a"b c"d e)", {"ab cd", "e"}},
      {R"("a\"b c)", {R"(a\b)", "c"}},
      {R"("unterminated program)", {"unterminated program"}},
      // The arguments.
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p a"b c"d)", {"p", "ab cd"}},
      {R"(p a\\b)", {"p", R"(a\\b)"}},
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p "a\\" b)", {"p", R"(a\)", "b"}},
      {R"(p "a""b")", {"p", R"(a"b)"}},
      {R"(p "")", {"p", ""}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(p "unterminated arg)", {"p", "unterminated arg"}},
      {R"(p \)", {"p", R"(\)"}},
      {"p 表\\\"格 \"中 文\"", {"p", "表\"格", "中 文"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.tokens) << c.line;
}

// Puts the helper's folder first on PATH, and sets the variables the helper reads.
class ProcessTest : public ::testing::Test {
 protected:
  // The helper is steered through the environment that it inherits from this process. The sleep,
  // exit and mark variables are cleared here because an earlier test may have set them and
  // TearDown does not remove them.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    std::string folder = fs::path(testsupport::RecordLaunchProgram()).parent_path().string();
    setenv("PATH", (folder + ":" + oldPath_).c_str(), 1);
    setenv("RECORD_LAUNCH_DIR", records_.Path().c_str(), 1);
    unsetenv("RECORD_LAUNCH_SLEEP_MS");
    unsetenv("RECORD_LAUNCH_EXIT");
    unsetenv("RECORD_LAUNCH_MARK");
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("RECORD_LAUNCH_DIR");
  }

  // Waits for the helper's record, so a test that gets it knows that the program has run that far.
  // Exactly one record is expected, so a test that starts the helper again has to empty records_
  // first. With no record it returns an empty one, because records[0] would not exist.
  LaunchRecord OneRecord() {
    std::vector<LaunchRecord> records = testsupport::WaitForLaunchRecords(records_.Path(), 1);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? LaunchRecord{} : records[0];
  }

  ScratchFolder records_{"process-test"};
  std::string oldPath_;
};

TEST_F(ProcessTest, FindsTheProgramOnPathAndHandsItTheSplitArguments) {
  platform::SpawnResult started = Spawn(R"(record_launch -x "a b" c\"d)");
  ASSERT_EQ(started.error, 0);
  ASSERT_TRUE(started.process);
  LaunchRecord record = OneRecord();
  // The helper reports the same pid as the handle, so the handle refers to the program itself and
  // not to a process in between.
  EXPECT_EQ(record.pid, started.process.Pid());
  // The first argument stays as it was written, not the full path found on PATH, and c\"d arrives
  // as c"d.
  EXPECT_EQ(record.argv, (std::vector<std::string>{"record_launch", "-x", "a b", "c\"d"}));
  EXPECT_EQ(started.process.WaitFor(10s), WaitResult::Exited);
  ASSERT_TRUE(started.process.Exit());
  EXPECT_EQ(started.process.Exit()->code, 0);
}

TEST_F(ProcessTest, NeverGoesThroughAShell) {
  // A shell would expand the variable, the glob and the redirection.
  platform::SpawnResult started = Spawn("record_launch $HOME * >out;true");
  ASSERT_EQ(started.error, 0);
  EXPECT_EQ(OneRecord().argv,
            (std::vector<std::string>{"record_launch", "$HOME", "*", ">out;true"}));
  started.process.WaitFor(10s);
  EXPECT_FALSE(fs::exists(records_ / "out"));
}

TEST_F(ProcessTest, QuotesKeepAProgramPathWithSpacesWhole) {
  ScratchFolder folder("process test with spaces");
  fs::path program = folder / "record launch";
  fs::copy_file(testsupport::RecordLaunchProgram(), program);
  platform::SpawnResult started = Spawn("\"" + program.string() + "\" one");
  ASSERT_EQ(started.error, 0);
  EXPECT_EQ(OneRecord().argv, (std::vector<std::string>{program.string(), "one"}));
  started.process.WaitFor(10s);

  // Without quotes the path is split at its spaces: no such program.
  platform::SpawnResult unquoted = Spawn(program.string() + " one");
  EXPECT_EQ(unquoted.error, ENOENT);
  EXPECT_FALSE(unquoted.process);
}

TEST_F(ProcessTest, TheProgramSeesTheCallersEnvironmentAndDirectory) {
  ScratchFolder directory("process-test-cwd");
  fs::path previous = fs::current_path();
  fs::current_path(directory.Path());
  setenv("RECORD_LAUNCH_MARK", "mark-of-this-call", 1);
  platform::SpawnResult started = Spawn("record_launch");
  // The directory is put back as soon as Spawn returns, so the program must have taken it over by
  // then.
  fs::current_path(previous);
  ASSERT_EQ(started.error, 0);
  LaunchRecord record = OneRecord();
  // A reported working directory has its symbolic links resolved, so the scratch path is resolved
  // too before the two are compared.
  EXPECT_EQ(fs::path(record.cwd), fs::canonical(directory.Path()));
  EXPECT_EQ(record.mark, "mark-of-this-call");
  started.process.WaitFor(10s);
}

TEST_F(ProcessTest, AWorkingDirectoryCanBeGiven) {
  ScratchFolder directory("process-test-wd");
  SpawnOptions options;
  options.workingDirectory = directory.Path().string();
  platform::SpawnResult started = Spawn("record_launch", options);
  ASSERT_EQ(started.error, 0);
  EXPECT_EQ(fs::path(OneRecord().cwd), fs::canonical(directory.Path()));
  started.process.WaitFor(10s);

  options.workingDirectory = (directory / "missing").string();
  EXPECT_EQ(Spawn("record_launch", options).error, ENOENT);
  // An empty directory is an error and does not mean the caller's own; for that the option is left
  // unset, as in the tests that pass no options.
  options.workingDirectory = "";
  EXPECT_EQ(Spawn("record_launch", options).error, ENOENT);
}

// The order of steps matters here. A program path with a slash is looked up from the caller's
// directory, while the program then runs in the working directory. A start that changed directory
// first would find only-in-working and miss rec.
TEST_F(ProcessTest, ARelativeProgramPathIsTheCallersWhateverTheWorkingDirectory) {
  ScratchFolder caller("process-test-caller");
  ScratchFolder working("process-test-working");
  fs::create_directories(caller / "bin");
  fs::create_directories(working / "bin");
  fs::copy_file(testsupport::RecordLaunchProgram(), caller / "bin" / "rec");
  fs::copy_file(testsupport::RecordLaunchProgram(), working / "bin" / "only-in-working");
  struct Case {
    const char* line;
    int error;
  };
  const Case cases[] = {
      {"./bin/rec one", 0},
      {"bin/rec one", 0},
      {"bin/../bin/rec one", 0},
      // Found only from the working directory: not the caller's program.
      {"./bin/only-in-working one", ENOENT},
  };
  SpawnOptions options;
  options.workingDirectory = working.Path().string();
  fs::path previous = fs::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::current_path(caller.Path());
    platform::SpawnResult started = Spawn(c.line, options);
    // Set back before the assertions, since a failed one returns and would leave later tests in
    // the wrong directory.
    fs::current_path(previous);
    ASSERT_EQ(started.error, c.error);
    if (c.error != 0) continue;
    LaunchRecord record = OneRecord();
    EXPECT_EQ(fs::path(record.cwd), fs::canonical(working.Path()));
    EXPECT_EQ(record.argv, (std::vector<std::string>{SplitCommandLine(c.line)[0], "one"}));
    EXPECT_EQ(started.process.WaitFor(10s), WaitResult::Exited);
    // Emptied once the program has ended, so that OneRecord() counts the next start alone.
    fs::remove_all(records_.Path());
    fs::create_directory(records_.Path());
  }
}

TEST_F(ProcessTest, StandardHandlesAreInheritedUnlessToldOtherwise) {
  char target[4096];
  // The link names what standard output points to, which can be compared with what the helper
  // reports. readlink adds no final zero, so the returned length bounds the text.
  ssize_t length = readlink("/proc/self/fd/1", target, sizeof target - 1);
  ASSERT_GT(length, 0);
  std::string ours(target, static_cast<size_t>(length));

  platform::SpawnResult inherited = Spawn("record_launch");
  ASSERT_EQ(inherited.error, 0);
  EXPECT_EQ(OneRecord().standardOutput, ours);
  inherited.process.WaitFor(10s);
  fs::remove_all(records_.Path());
  fs::create_directory(records_.Path());

  SpawnOptions options;
  options.inheritStandardHandles = false;
  platform::SpawnResult nulled = Spawn("record_launch", options);
  ASSERT_EQ(nulled.error, 0);
  EXPECT_EQ(OneRecord().standardOutput, "/dev/null");
  nulled.process.WaitFor(10s);
}

TEST_F(ProcessTest, InheritableDescriptorsFollowTheInheritFlag) {
  int inheritable = open("/dev/null", O_RDONLY);  // no close-on-exec: inheritable
  int private_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // A number below 3 would be a standard descriptor, which the program gets anyway, and finding it
  // in the list would prove nothing.
  ASSERT_GE(inheritable, 3);
  ASSERT_GE(private_, 3);

  platform::SpawnResult all = Spawn("record_launch");
  ASSERT_EQ(all.error, 0);
  std::vector<int> fds = OneRecord().fds;
  all.process.WaitFor(10s);
  EXPECT_NE(std::find(fds.begin(), fds.end(), inheritable), fds.end());
  // Close-on-exec still holds when handles are inherited, so this descriptor stays out of the
  // program.
  EXPECT_EQ(std::find(fds.begin(), fds.end(), private_), fds.end());
  fs::remove_all(records_.Path());
  fs::create_directory(records_.Path());

  SpawnOptions options;
  // Now the descriptor without close-on-exec is held back as well. Descriptor 1 still arrives,
  // because the standard handles follow an option of their own.
  options.inheritHandles = false;
  platform::SpawnResult none = Spawn("record_launch", options);
  ASSERT_EQ(none.error, 0);
  fds = OneRecord().fds;
  none.process.WaitFor(10s);
  EXPECT_EQ(std::find(fds.begin(), fds.end(), inheritable), fds.end());
  EXPECT_NE(std::find(fds.begin(), fds.end(), 1), fds.end());
  close(inheritable);
  close(private_);
}

// The failure has to come back from Spawn itself and leave neither a child nor a record. A blank
// line, an empty line and an empty quoted name count as a program that was not found.
TEST_F(ProcessTest, AMissingProgramStartsNothing) {
  EXPECT_EQ(Spawn("no-such-program-anywhere -x").error, ENOENT);
  EXPECT_EQ(Spawn("/no/such/folder/program").error, ENOENT);
  EXPECT_EQ(Spawn(" ").error, ENOENT);
  EXPECT_EQ(Spawn("").error, ENOENT);
  EXPECT_EQ(Spawn("\"\" x").error, ENOENT);
  EXPECT_TRUE(testsupport::ChildrenOfThisProcess().empty());
  EXPECT_TRUE(testsupport::LaunchRecords(records_.Path()).empty());
}

TEST_F(ProcessTest, WaitsWithABoundAndEndsTheProgramAtOnce) {
  // The helper would sleep for 60 s, far beyond the 10 s wait below, so it ends in time only if
  // Terminate works.
  setenv("RECORD_LAUNCH_SLEEP_MS", "60000", 1);
  platform::SpawnResult started = Spawn("record_launch");
  ASSERT_EQ(started.error, 0);
  pid_t pid = OneRecord().pid;
  // A wait that runs out leaves the program alone: it still runs and has no exit result yet.
  EXPECT_EQ(started.process.WaitFor(10ms), WaitResult::StillRunning);
  EXPECT_TRUE(started.process.IsRunning());
  EXPECT_FALSE(started.process.Exit());

  EXPECT_TRUE(started.process.Terminate());
  EXPECT_EQ(started.process.WaitFor(10s), WaitResult::Exited);
  ASSERT_TRUE(started.process.Exit());
  // SIGKILL cannot be caught or ignored, so the program has no chance to delay its end.
  EXPECT_EQ(started.process.Exit()->signal, SIGKILL);
  EXPECT_TRUE(testsupport::ProcessGone(pid));
  // Ending it again is a failure, as TerminateProcess on an ended process is.
  EXPECT_FALSE(started.process.Terminate());
}

TEST_F(ProcessTest, TellsTheExitCodeOfAProgramThatEndedByItself) {
  setenv("RECORD_LAUNCH_EXIT", "7", 1);
  platform::SpawnResult started = Spawn("record_launch");
  ASSERT_EQ(started.error, 0);
  EXPECT_EQ(started.process.WaitFor(10s), WaitResult::Exited);
  EXPECT_EQ(started.process.Exit()->code, 7);
  // A signal of 0 sets a program that ended by itself apart from one that was killed.
  EXPECT_EQ(started.process.Exit()->signal, 0);
  // The pid of a reaped program may be given to another one, so an ended program must not be
  // signalled again.
  EXPECT_FALSE(started.process.Terminate());
  EXPECT_FALSE(started.process.IsRunning());
}

TEST_F(ProcessTest, AnEmptyHandleHoldsNoProgram) {
  platform::Process none;
  EXPECT_FALSE(none);
  // To kill(), a pid of 0 means the caller's whole process group, so Terminate() on an empty
  // handle has to fail without passing it on.
  EXPECT_EQ(none.Pid(), 0);
  EXPECT_EQ(none.WaitFor(1ms), WaitResult::NoProcess);
  EXPECT_FALSE(none.Terminate());
  EXPECT_FALSE(none.Exit());
}

TEST_F(ProcessTest, ClosingTheHandleLeavesTheProgramRunningAndItIsStillReaped) {
  // 1.5 s leaves time to see the program alive after Close() and still lets it end by itself
  // within the test.
  setenv("RECORD_LAUNCH_SLEEP_MS", "1500", 1);
  pid_t pid = 0;
  {
    platform::SpawnResult started = Spawn("record_launch");
    ASSERT_EQ(started.error, 0);
    // Read before Close(), which empties the handle.
    pid = started.process.Pid();
    started.process.Close();
    EXPECT_FALSE(started.process);
  }
  // Called for its wait: the program has written its record before its state is looked at.
  OneRecord();
  EXPECT_FALSE(testsupport::ProcessGone(pid));
  // Z is the state that Linux shows for a process that has ended but has not been waited for.
  EXPECT_NE(testsupport::ProcessState(pid), 'Z');
  // It ends by itself and leaves no zombie behind.
  EXPECT_TRUE(testsupport::WaitUntilGone(pid));
  // No handle is left to wait through, so the adapter has to have collected the ended program on
  // its own.
  EXPECT_TRUE(testsupport::ChildrenOfThisProcess().empty());
}

// No handle is ever waited on, and each goes out of scope at the end of its turn, so the cleanup
// cannot depend on the caller.
TEST_F(ProcessTest, ManyShortProgramsLeaveNoZombie) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 20; ++i) {
    platform::SpawnResult started = Spawn("record_launch " + std::to_string(i));
    ASSERT_EQ(started.error, 0);
    pids.push_back(started.process.Pid());
  }
  for (pid_t pid : pids) EXPECT_TRUE(testsupport::WaitUntilGone(pid)) << pid;
  EXPECT_TRUE(testsupport::ChildrenOfThisProcess().empty());
}

// The adapter may wait only for the programs it started. If it collected any child that ended, it
// could take this one's status, and the waitpid below would fail instead of returning the pid.
TEST_F(ProcessTest, OtherChildrenKeepTheirExitCodes) {
  setenv("RECORD_LAUNCH_SLEEP_MS", "200", 1);
  platform::SpawnResult ours = Spawn("record_launch");
  ASSERT_EQ(ours.error, 0);

  // A child the adapter did not start, waited for by its own parent code.
  setenv("RECORD_LAUNCH_EXIT", "3", 1);
  // The program started above already has its own copy of the environment, so these changes reach
  // only the next one.
  unsetenv("RECORD_LAUNCH_SLEEP_MS");
  std::string program = testsupport::RecordLaunchProgram();
  char* argv[] = {program.data(), nullptr};
  pid_t other = 0;
  ASSERT_EQ(posix_spawn(&other, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // The adapter's own program is still reported as ended after the other child was collected, so
  // neither wait disturbs the other.
  EXPECT_EQ(ours.process.WaitFor(10s), WaitResult::Exited);
}

}  // namespace
