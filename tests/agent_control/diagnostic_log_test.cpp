// The daily log: its line format, its files, and what it never writes.
#include "diagnostic_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include "support/file_text.h"
#include "support/other_users.h"

namespace {

namespace fs = std::filesystem;
using corvane::CDiagnosticLog;

// Runs CDiagnosticLog against a real folder and judges it by what is on disk afterwards. The
// fixture names a temporary folder and hands the log a clock that reads a variable of the test, so
// a test moves time by assigning that variable. Most tests compare the day's file byte for byte;
// the planted-file test compares the whole folder before and after the writes. The last test
// checks the text made for an action and needs no folder.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies on that day; a fixed 0
  // could shift the hour in summer and break the expected times.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

class DiagnosticLogTest : public ::testing::Test {
 protected:
  // The process id and test name keep cases that run side by side apart. The folder is named but
  // not created, because tests check that the log makes it, or leaves it unmade while off.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("corvane-log-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The clock keeps the pointer and reads it at each call, so `now` must outlive the returned log.
  CDiagnosticLog Log(std::time_t* now) {
    return CDiagnosticLog(enabled_, (folder_ / "log").string(), [now] { return *now; });
  }
  fs::path folder_;
  std::atomic<bool> enabled_{true};
};

TEST_F(DiagnosticLogTest, WritesTheDailyLineWithCarriageReturnAndLineFeed) {
  std::time_t now = LocalTime(2024, 3, 15, 9, 30, 5);
  CDiagnosticLog log = Log(&now);
  log.WriteLog("call initialize3 server1:10.0.0.5,server2:10.0.0.6");
  EXPECT_EQ(testsupport::FileText(folder_ / "log" / "20240315.txt"),
            "20240315, 09:30:05,call initialize3 server1:10.0.0.5,server2:10.0.0.6\r\n");
}

TEST_F(DiagnosticLogTest, EveryLineFeedOfATextIsWrittenAsCarriageReturnAndLineFeed) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Only the line feed is replaced: a carriage return already before it stays, which gives two in
  // a row in the fourth case. The line's own ending comes on top, so the third text closes with
  // three pairs.
  for (const Case& c : {Case{"a\nb", "a\r\nb"}, Case{"\n", "\r\n"}, Case{"end\n\n", "end\r\n\r\n"},
                        Case{"a\r\nb", "a\r\r\nb"}, Case{"no break", "no break"}}) {
    fs::remove_all(folder_);
    std::time_t now = LocalTime(2024, 3, 15, 9, 30, 5);
    CDiagnosticLog log = Log(&now);
    log.WriteLog(c.text);
    EXPECT_EQ(testsupport::FileText(folder_ / "log" / "20240315.txt"),
              "20240315, 09:30:05," + c.written + "\r\n")
        << c.written;
  }
}

TEST_F(DiagnosticLogTest, LinesEitherSideOfMidnightGoToTwoFiles) {
  std::time_t now = LocalTime(2024, 3, 15, 23, 59, 59);
  CDiagnosticLog log = Log(&now);
  log.WriteLog("before");
  // The same log object must pick its file anew for each line; a name fixed at construction would
  // put both lines in 20240315.txt.
  now = LocalTime(2024, 3, 16, 0, 0, 1);
  log.WriteLog("after");
  EXPECT_EQ(testsupport::FileText(folder_ / "log" / "20240315.txt"),
            "20240315, 23:59:59,before\r\n");
  EXPECT_EQ(testsupport::FileText(folder_ / "log" / "20240316.txt"),
            "20240316, 00:00:01,after\r\n");
}

TEST_F(DiagnosticLogTest, CreatesNothingWhileOff) {
  enabled_ = false;
  std::time_t now = LocalTime(2024, 3, 15, 9, 30, 5);
  CDiagnosticLog log = Log(&now);
  log.WriteLog("unseen");
  EXPECT_FALSE(fs::exists(folder_));
}

// Every entry below `folder`: its kind, owner and bytes (a link's target for a link).
using Snapshot = std::map<std::string, std::tuple<int, uid_t, std::string>>;

// lstat describes a link itself and the iterator does not enter linked folders, so a write through
// a link shows up at the target's own entry. Permission bits and times are not compared.
Snapshot SnapshotOf(const fs::path& folder) {
  Snapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    lstat(entry.path().c_str(), &info);
    // Only regular files are opened; reading a named pipe here would wait for a writer.
    std::string bytes = S_ISLNK(info.st_mode)   ? fs::read_symlink(entry.path()).string()
                        : S_ISREG(info.st_mode) ? testsupport::FileText(entry.path())
                                                : "";
    snapshot[entry.path().string()] = {info.st_mode & S_IFMT, info.st_uid, bytes};
  }
  return snapshot;
}

TEST_F(DiagnosticLogTest, NeverWritesThroughWhatAnotherUserCouldHavePlanted) {
  constexpr uid_t kOtherUser = 65534;
  const fs::path log = folder_ / "log";
  const fs::path today = log / "20240315.txt";
  const fs::path victim = folder_ / "victim";
  struct Case {
    const char* label;
    std::function<void()> plant;
    bool needsRoot;
  };
  // An owner-only folder gives no ground for refusal itself, so these cases turn on the file
  // inside it.
  auto privateFolder = [&] {
    fs::create_directories(log);
    fs::permissions(log, fs::perms::owner_all);
  };
  const std::vector<Case> cases = {
      {"today's file is a link to another file",
       [&] {
         privateFolder();
         fs::create_symlink(victim, today);
       },
       false},
      {"today's file is a link to no file yet",
       [&] {
         privateFolder();
         // An open that creates files would follow the link and make its target, which the second
         // snapshot would show as a new entry.
         fs::create_symlink(folder_ / "made-through-link", today);
       },
       false},
      {"today's file is a second name of another file",
       [&] {
         privateFolder();
         // To lstat this is an ordinary file of the right owner; only its link count shows that
         // another name shares its bytes.
         fs::create_hard_link(victim, today);
       },
       false},
      {"the folder is a link to another folder",
       [&] {
         fs::create_directory(folder_ / "elsewhere");
         fs::create_symlink(folder_ / "elsewhere", log);
       },
       false},
      {"today's file belongs to another user",
       [&] {
         privateFolder();
         std::ofstream(today) << "planted\n";
         // Writable by everyone, so the permission bits do not stand in the log's way and the
         // owner is what is left to object to.
         chmod(today.c_str(), 0666);
         (void)!chown(today.c_str(), kOtherUser, kOtherUser);
       },
       true},
      {"the folder belongs to another user",
       [&] {
         privateFolder();
         (void)!chown(log.c_str(), kOtherUser, kOtherUser);
       },
       true},
      // Opening a pipe for writing would wait for a reader.
      {"today's file is a named pipe",
       [&] {
         privateFolder();
         mkfifo(today.c_str(), 0600);
       },
       false},
  };
  const bool otherUsers = testsupport::CanActAsOtherUsers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needsRoot && !otherUsers) continue;  // only root can give a file away
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::ofstream(victim) << "the victim's own text\n";
    c.plant();
    const Snapshot before = SnapshotOf(folder_);
    std::time_t now = LocalTime(2024, 3, 15, 9, 30, 5);
    CDiagnosticLog diagnosticLog = Log(&now);
    testing::internal::CaptureStderr();
    diagnosticLog.WriteLog("first line");
    diagnosticLog.WriteLog("second line");
    std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_EQ(SnapshotOf(folder_), before);
    // One line says why, and the control's log stays off after it.
    EXPECT_EQ(std::count(complaint.begin(), complaint.end(), '\n'), 1) << complaint;
    EXPECT_NE(complaint.find(log.string()), std::string::npos) << complaint;
  }
}

TEST_F(DiagnosticLogTest, CreatesFoldersAndFileForItsOwnerOnlyWhateverTheUmask) {
  // With no bits masked, the modes found below are the ones the log asked for. The umask belongs
  // to the whole process, so it is put back before any check.
  const mode_t saved = umask(0);
  std::time_t now = LocalTime(2024, 3, 15, 9, 30, 5);
  CDiagnosticLog log(enabled_, (folder_ / "a" / "b" / "log").string(), [&now] { return now; });
  log.WriteLog("line");
  umask(saved);
  // A missing path gives 0, which matches neither expected mode, so it fails the check too.
  auto mode = [](const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  };
  for (const fs::path& created :
       {folder_, folder_ / "a", folder_ / "a" / "b", folder_ / "a" / "b" / "log"})
    EXPECT_EQ(mode(created), 0700u) << created;
  EXPECT_EQ(mode(folder_ / "a" / "b" / "log" / "20240315.txt"), 0600u);
  EXPECT_EQ(testsupport::FileText(folder_ / "a" / "b" / "log" / "20240315.txt"),
            "20240315, 09:30:05,line\r\n");
}

TEST(DiagnosticLogText, BlanksTheLogonPasswordOnly) {
  struct Case {
    const char* command;
    const char* logged;
  };
  // The third field is emptied but its comma stays, so the fields after it keep their places. A
  // command without a third field is unchanged, lower-case logon counts as well, and Logoff keeps
  // its third field.
  for (Case c :
       {Case{"Logon,101,secret,Li,5,8001", "send action:Logon,101,,Li,5,8001 to ctiisapi:U"},
        Case{"Logon,101,secret", "send action:Logon,101, to ctiisapi:U"},
        Case{"Logon,101", "send action:Logon,101 to ctiisapi:U"},
        Case{"Logon,101,,Li", "send action:Logon,101,,Li to ctiisapi:U"},
        Case{"Hold", "send action:Hold to ctiisapi:U"},
        Case{"logon,101,secret", "send action:logon,101, to ctiisapi:U"},
        Case{"Logoff,101,x", "send action:Logoff,101,x to ctiisapi:U"}}) {
    EXPECT_EQ(CDiagnosticLog::ActionLogText(c.command, "U"), c.logged) << c.command;
  }
}

}  // namespace
