// The daily log: its line format, its files, and what it never writes.
#include "diagnostic_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;
using corvane::CDiagnosticLog;

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("corvane-log-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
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

TEST(DiagnosticLogText, BlanksTheLogonPasswordOnly) {
  struct Case {
    const char* command;
    const char* logged;
  };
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
