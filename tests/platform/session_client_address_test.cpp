// The session adapter: the remote client's address from the session's utmp record, then from the
// SSH variables; a local session answers success without an address.
#include "platform/session_client_address.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "support/programs/launch_record.h"

namespace {

using platform::ClientAddressAnswer;
using platform::ClientAddressRecord;
using platform::QueryClientAddress;
using platform::SessionSources;
namespace fs = std::filesystem;

// These tests write utmp files in a scratch folder, ask for the session's client address and
// compare the answer as text. A test names the terminal or display lines and SSH values to use,
// either directly or through an adapter with a fake environment, and Describe turns the answer
// into one string. Records decide first, the SSH variables next, and family 0 stands for a local
// session. The utmpx functions keep one file name and position for the whole process, so a file
// must be completely written before a query runs. The last tests need no file: they check how
// terminal names and numeric addresses are parsed.
struct UtmpEntry {
  std::string line;
  std::string host;
  std::string address;  // numeric text for ut_addr_v6; "" leaves it zero
  short type = USER_PROCESS;
};

// Writes a utmp file the way login programs do (utmpxname, pututxline).
void WriteUtmp(const fs::path& file, const std::vector<UtmpEntry>& entries) {
  // Creates the file, since pututxline does not, and drops the records of an earlier call so that
  // each call defines the whole content.
  std::ofstream(file, std::ios::trunc).close();
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(utmpxname(file.c_str()), 0);
  setutxent();
  int id = 0;
  for (const UtmpEntry& entry : entries) {
    utmpx record{};
    record.ut_type = entry.type;
    record.ut_pid = getpid();
    // strncpy fills the rest of the field with zeros and leaves out the terminator when the text
    // takes the whole field, which utmp fields permit.
    std::strncpy(record.ut_line, entry.line.c_str(), sizeof record.ut_line);
    // pututxline replaces a login record that has the same ut_id. Numbering the entries "1", "2"
    // and so on keeps two entries for one line, such as the pair for pts/4 below, as separate
    // records.
    std::string slot = std::to_string(++id);
    std::strncpy(record.ut_id, slot.c_str(), sizeof record.ut_id);
    std::strncpy(record.ut_user, "agent", sizeof record.ut_user);
    std::strncpy(record.ut_host, entry.host.c_str(), sizeof record.ut_host);
    if (!entry.address.empty()) {
      // An IPv4 address fills only the first of the four words and the others stay zero from the
      // initialisation; text that is not IPv4 must parse as IPv6, which fills all four.
      if (inet_pton(AF_INET, entry.address.c_str(), record.ut_addr_v6) != 1) {
        ASSERT_EQ(inet_pton(AF_INET6, entry.address.c_str(), record.ut_addr_v6), 1);
      }
    }
    ASSERT_NE(pututxline(&record), nullptr) << std::strerror(errno);
  }
  endutxent();
  // The name is process-wide, so it is set back to the system's file; otherwise later utmpx calls
  // in this process would still use the scratch file.
  utmpxname(_PATH_UTMPX);
}

// Checks in the order failure, missing record, family, so that the record is dereferenced only
// when there is one. The text shows the whole answer in a failed comparison.
std::string Describe(const ClientAddressAnswer& answer) {
  if (!answer.succeeded) return "failure " + std::to_string(answer.error);
  if (!answer.record) return "no buffer";
  const ClientAddressRecord& r = *answer.record;
  if (r.AddressFamily == platform::kClientAddressInet)
    return "inet " + std::to_string(r.Address[2]) + "." + std::to_string(r.Address[3]) + "." +
           std::to_string(r.Address[4]) + "." + std::to_string(r.Address[5]);
  if (r.AddressFamily == platform::kClientAddressInet6) {
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &r.Address[2], text, sizeof text);
    return std::string("inet6 ") + text;
  }
  // Family 0, the answer for a local session, ends here as "family 0".
  return "family " + std::to_string(r.AddressFamily);
}

class SessionClientAddressTest : public ::testing::Test {
 protected:
  // The order of `lines` matters, because an earlier line with a record wins over a later one.
  // Empty SSH texts stand for variables that give no address.
  SessionSources Sources(std::vector<std::string> lines, std::string sshConnection = "",
                         std::string sshClient = "") {
    return {utmp_.string(), std::move(lines), std::move(sshConnection), std::move(sshClient)};
  }

  // Must stay declared before utmp_, whose initialiser uses it; members are initialised in
  // declaration order.
  testsupport::ScratchFolder folder_{"session-address-test"};
  fs::path utmp_ = folder_ / "utmp";
};

TEST_F(SessionClientAddressTest, TheSessionsRecordGivesItsRemoteIPv4Address) {
  // The wanted record lies between two others, so taking the first or the last record of the file
  // would fail.
  WriteUtmp(utmp_, {{"pts/3", "10.9.9.9", "10.9.9.9"},
                    {"pts/7", "192.168.0.200", "192.168.0.200"},
                    {"pts/8", "10.8.8.8", "10.8.8.8"}});
  EXPECT_EQ(Describe(QueryClientAddress(Sources({"pts/7"}))), "inet 192.168.0.200");
}

TEST_F(SessionClientAddressTest, ReadsEveryFormOfTheRecordsHost) {
  struct Case {
    UtmpEntry entry;
    std::string expected;
  };
  const Case cases[] = {
      {{"pts/1", "10.1.2.3", ""}, "inet 10.1.2.3"},                    // host text only
      {{"pts/1", "host.example", "203.0.113.5"}, "inet 203.0.113.5"},  // name and address
      {{":10", "10.0.0.5:0.0", ""}, "inet 10.0.0.5"},                  // a remote X display
      {{"pts/1", "2001:db8::7", "2001:db8::7"}, "inet6 2001:db8::7"},
      {{"pts/1", "::ffff:198.51.100.4", ""}, "inet 198.51.100.4"},  // IPv4-mapped
      {{"pts/1", "", ""}, "family 0"},                              // the console
      {{":10", ":0", ""}, "family 0"},                              // a local display
      {{"pts/1", "host.example", ""}, "family 0"},                  // a name and nothing else
  };
  for (const Case& c : cases) {
    // Rewriting the file for each case leaves exactly one record, so no earlier case can answer
    // for this one.
    WriteUtmp(utmp_, {c.entry});
    EXPECT_EQ(Describe(QueryClientAddress(Sources({c.entry.line}))), c.expected) << c.entry.host;
  }
}

TEST_F(SessionClientAddressTest, TheTerminalComesBeforeTheDisplay) {
  WriteUtmp(utmp_, {{":10", "10.0.0.10", "10.0.0.10"}, {"pts/2", "10.0.0.2", "10.0.0.2"}});
  // The display's record is first in the file, yet the terminal wins: the order of the requested
  // lines decides, not the order of the records.
  EXPECT_EQ(Describe(QueryClientAddress(Sources({"pts/2", ":10"}))), "inet 10.0.0.2");
  // pts/9 has no record, so the search moves on to ":10".
  EXPECT_EQ(Describe(QueryClientAddress(Sources({"pts/9", ":10"}))), "inet 10.0.0.10");
}

TEST_F(SessionClientAddressTest, OnlyLiveLoginRecordsCount) {
  // Both records match the line and carry a usable address; only their types, a dead process and a
  // waiting login, rule them out.
  WriteUtmp(utmp_, {{"pts/4", "10.4.4.4", "10.4.4.4", DEAD_PROCESS},
                    {"pts/4", "10.4.4.5", "10.4.4.5", LOGIN_PROCESS}});
  EXPECT_EQ(Describe(QueryClientAddress(Sources({"pts/4"}))), "family 0");
}

TEST_F(SessionClientAddressTest, ALocalSessionIsSuccessWithoutAnAddress) {
  WriteUtmp(utmp_, {{"tty1", "", ""}});
  ClientAddressAnswer answer = QueryClientAddress(Sources({"tty1"}));
  EXPECT_TRUE(answer.succeeded);
  // Stops the test here if there is no record, since the next line dereferences it.
  ASSERT_TRUE(answer.record);
  EXPECT_EQ(answer.record->AddressFamily, 0u);
  // No terminal and no display at all: local too.
  EXPECT_EQ(Describe(QueryClientAddress(Sources({}))), "family 0");
}

TEST_F(SessionClientAddressTest, TheSshVariablesAnswerWhereNoRecordDoes) {
  WriteUtmp(utmp_, {{"pts/5", "10.5.5.5", "10.5.5.5"}});
  EXPECT_EQ(Describe(QueryClientAddress(Sources({"pts/6"}, "198.51.100.7 52100 10.0.0.1 22"))),
            "inet 198.51.100.7");
  EXPECT_EQ(Describe(QueryClientAddress(Sources({"pts/6"}, "", "198.51.100.8 52100 22"))),
            "inet 198.51.100.8");
  // With both variables set, SSH_CONNECTION is used before SSH_CLIENT.
  EXPECT_EQ(Describe(QueryClientAddress(
                Sources({"pts/6"}, "198.51.100.7 1 10.0.0.1 22", "198.51.100.8 1 22"))),
            "inet 198.51.100.7");
  EXPECT_EQ(Describe(QueryClientAddress(Sources({}, "::ffff:198.51.100.9 1 ::1 22"))),
            "inet 198.51.100.9");
  // The zone after "%" is cut off before parsing: "fe80::1%eth0" gives fe80::1.
  EXPECT_EQ(Describe(QueryClientAddress(Sources({}, "fe80::1%eth0 1 fe80::2 22"))),
            "inet6 fe80::1");
  // The record comes first.
  EXPECT_EQ(Describe(QueryClientAddress(Sources({"pts/5"}, "198.51.100.7 1 10.0.0.1 22"))),
            "inet 10.5.5.5");
}

TEST_F(SessionClientAddressTest, AMissingUtmpFileIsNoRecord) {
  SessionSources sources = Sources({"pts/1"});
  // A file that does not exist counts as one without a matching record, unlike the unreadable file
  // in the next test.
  sources.utmpPath = (folder_ / "missing").string();
  EXPECT_EQ(Describe(QueryClientAddress(sources)), "family 0");
  sources.sshConnection = "198.51.100.7 1 10.0.0.1 22";
  EXPECT_EQ(Describe(QueryClientAddress(sources)), "inet 198.51.100.7");
}

TEST_F(SessionClientAddressTest, AnUnreadableUtmpFileIsAFailureWithItsErrno) {
  SessionSources sources = Sources({"pts/1"});
  sources.utmpPath = folder_.Path().string();  // a folder: reading it fails
  EXPECT_EQ(Describe(QueryClientAddress(sources)), "failure " + std::to_string(EISDIR));
  // The file error is reported only when nothing else answers: with an SSH address present, the
  // same unreadable path gives success.
  sources.sshConnection = "198.51.100.7 1 10.0.0.1 22";
  EXPECT_EQ(Describe(QueryClientAddress(sources)), "inet 198.51.100.7");
}

// What `query` gives, run in a child process so that a query that blocks or never ends is cut off:
// "no answer within 10 s" when the child has not answered by then (it is killed).
std::string AnsweredWithin(const std::function<std::string()>& query) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) return "no pipe";
  pid_t child = fork();
  // A failed fork gives -1, which skips both this branch and the loop below and ends as "no
  // answer".
  if (child == 0) {
    close(channel[0]);
    std::string text = query();
    ssize_t ignored = write(channel[1], text.data(), text.size());
    (void)ignored;
    // Leaves without returning, so the child never runs the rest of the test or the destructors
    // that belong to the parent.
    _exit(0);
  }
  // The parent's copy of the write end must be closed, or read would never see the end of the data
  // after the child exits.
  close(channel[1]);
  std::string text;
  bool answered = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (child > 0) {
    // Worked out anew on each pass, so the 10 seconds cover the whole answer and not each piece of
    // it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{channel[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    ssize_t n = read(channel[0], buffer, sizeof buffer);
    // End of data comes when the child exits and its write end closes; only then is the text
    // complete.
    if (n <= 0) {
      answered = true;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(channel[0]);
  if (child > 0) {
    // The kill must come before waitpid, which would otherwise wait on a stuck child without end.
    // The wait is needed in both cases so that no zombie stays behind.
    if (!answered) kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return answered ? text : "no answer within 10 s";
}

TEST_F(SessionClientAddressTest, OnlyARegularFileWithinTheRecordBoundIsRead) {
  WriteUtmp(utmp_, {{":42", "192.168.0.200", "192.168.0.200"}});
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here; this is one
  // reason for the child process.
  ASSERT_EQ(mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  // Reading /dev/zero never reaches an end, so a reader without a check would not stop.
  fs::create_symlink("/dev/zero", folder_ / "zero");
  fs::path longest = folder_ / "longest";
  std::ofstream(longest).close();
  // Extending the file fills it with zeros, which read as empty records. This size is exactly the
  // largest accepted one; the next file is one record longer.
  fs::resize_file(longest, platform::kMaxUtmpRecords * sizeof(utmpx));
  fs::path tooLong = folder_ / "too-long";
  std::ofstream(tooLong).close();
  fs::resize_file(tooLong, (platform::kMaxUtmpRecords + 1) * sizeof(utmpx));
  struct Case {
    fs::path file;
    std::string answer;  // the SSH variable answers wherever the file fails
  };
  const std::string notRegular = "failure " + std::to_string(EINVAL);
  const Case cases[] = {
      {folder_ / "fifo", notRegular},
      {folder_ / "zero", notRegular},
      {"/dev/null", notRegular},
      {folder_.Path(), "failure " + std::to_string(EISDIR)},
      {tooLong, "failure " + std::to_string(EFBIG)},
      {longest, "family 0"},  // empty records, as many as the bound allows
  };
  fs::path link = folder_ / "utmp-link";
  for (const Case& c : cases) {
    // The link of the previous pass still exists, and create_symlink fails on an existing name.
    fs::remove(link);
    fs::create_symlink(c.file, link);
    std::map<std::string, std::string> environment = {{"DISPLAY", ":42"}};
    // The lambda reads the map at each call, so changes made between queries reach the same
    // adapter.
    platform::SessionClientAddress adapter(link.string(), [&](const char* name) -> const char* {
      auto found = environment.find(name);
      return found == environment.end() ? nullptr : found->second.c_str();
    });
    std::string answers = AnsweredWithin([&] {
      std::string text = Describe(adapter.Query());
      // The child changes its own copy of the map, while its change to the link below is made on
      // disk.
      environment["SSH_CONNECTION"] = "198.51.100.7 1 10.0.0.1 22";
      text += ", then " + Describe(adapter.Query());
      environment.erase("SSH_CONNECTION");
      // The same adapter reads the session's record once the path is a utmp file again.
      fs::remove(link);
      fs::create_symlink(utmp_, link);
      return text + ", then " + Describe(adapter.Query());
    });
    EXPECT_EQ(answers, c.answer + ", then inet 198.51.100.7, then inet 192.168.0.200") << c.file;
  }
}

TEST_F(SessionClientAddressTest, TheProcessSourcesComeFromItsEnvironment) {
  std::map<std::string, std::string> environment = {
      {"DISPLAY", ":42.0"},
      {"SSH_CONNECTION", "198.51.100.7 1 10.0.0.1 22"},
      {"SSH_CLIENT", "198.51.100.7 1 22"}};
  // Returns nullptr for an unset name, as getenv does; the pointer is good only while the map
  // entry stays unchanged.
  auto getEnv = [&](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
  SessionSources sources = platform::CurrentSessionSources(utmp_.string(), getEnv);
  EXPECT_EQ(sources.utmpPath, utmp_.string());
  // A terminal line may precede the display, depending on how the tests are run, so the two
  // display entries are counted from the end.
  ASSERT_GE(sources.lines.size(), 2u);
  // The display is tried as written first and then without its screen number: ":42.0", then ":42".
  EXPECT_EQ(sources.lines[sources.lines.size() - 2], ":42.0");
  EXPECT_EQ(sources.lines.back(), ":42");
  EXPECT_EQ(sources.sshConnection, "198.51.100.7 1 10.0.0.1 22");
  EXPECT_EQ(sources.sshClient, "198.51.100.7 1 22");
}

TEST_F(SessionClientAddressTest, TheRealAdapterReadsAfreshOnEveryQuery) {
  std::map<std::string, std::string> environment = {{"DISPLAY", ":42"}};
  // Constructed before the utmp file exists, so the adapter cannot have taken its records at
  // construction.
  platform::SessionClientAddress adapter(utmp_.string(), [&](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
  WriteUtmp(utmp_, {{":42", "192.168.0.200", "192.168.0.200"}});
  EXPECT_EQ(Describe(adapter.Query()), "inet 192.168.0.200");
  // The session is reconnected from another client.
  WriteUtmp(utmp_, {{":42", "192.168.0.201", "192.168.0.201"}});
  EXPECT_EQ(Describe(adapter.Query()), "inet 192.168.0.201");
  // Logged out of the display; an SSH variable appears.
  WriteUtmp(utmp_, {});
  EXPECT_EQ(Describe(adapter.Query()), "family 0");
  environment["SSH_CONNECTION"] = "198.51.100.7 1 10.0.0.1 22";
  EXPECT_EQ(Describe(adapter.Query()), "inet 198.51.100.7");
}

// tty_nr as the kernel encodes a device number: minor in bits 0-7 and 20-31, major in bits 8-19.
uint32_t DeviceNumber(uint32_t major, uint32_t minor) {
  // For major 136 and minor 300, the low byte is 44, the major adds 34816 and the remaining 256
  // shifted by 12 adds 1048576: 1083436 in all. The major is not masked, so it must stay below
  // 4096.
  return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

// /proc/self/stat with `ttyNr` as its seventh field, after a command name of the process's own.
std::string Stat(uint32_t ttyNr, const std::string& command = "agentdesk") {
  // The kernel prints this field as a signed number, hence the cast; a minor with bit 19 set would
  // appear negative.
  return "4242 (" + command + ") S 1 4242 4242 " + std::to_string(static_cast<int32_t>(ttyNr)) +
         " 4242 4194560 100 0 0 0 1 2 0 0 20 0 1 0 12345 1000000 200\n";
}

TEST(TerminalLine, NamesTheTerminalOfAStandardDescriptorElseDecodesTheStatDeviceNumber) {
  EXPECT_EQ(DeviceNumber(136, 3), 34819u);
  EXPECT_EQ(DeviceNumber(136, 300), 1083436u);
  struct Case {
    std::string ttyName;
    std::string stat;
    std::string line;
  };
  // A descriptor's name wins even when the stat text holds another terminal. For major 4, minors
  // from 64 on are serial lines, so 65 gives ttyS1. The command "a) R 9 9 9 1025 (b" needs a cut
  // at the last parenthesis: cutting at the first would read 1025, which is major 4, minor 1, and
  // give tty1. Empty or short stat text gives an empty line.
  const std::vector<Case> cases = {
      {"/dev/pts/3", Stat(0), "pts/3"},
      {"/dev/tty1", Stat(DeviceNumber(136, 7)), "tty1"},
      {"", Stat(DeviceNumber(136, 3)), "pts/3"},
      {"", Stat(DeviceNumber(136, 300)), "pts/300"},
      {"", Stat(DeviceNumber(136, 70000)), "pts/70000"},
      {"", Stat(DeviceNumber(4, 1)), "tty1"},
      {"", Stat(DeviceNumber(4, 64)), "ttyS0"},
      {"", Stat(DeviceNumber(4, 65)), "ttyS1"},
      {"", Stat(0), ""},
      {"", Stat(DeviceNumber(1, 3)), ""},  // /dev/null is no login's terminal
      {"", Stat(DeviceNumber(5, 1)), ""},  // nor is the console
      // The command name may hold spaces and parentheses of its own.
      {"", Stat(DeviceNumber(136, 3), "a) R 9 9 9 1025 (b"), "pts/3"},
      {"", "", ""},
      {"", "4242 (agentdesk) S 1", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::TerminalLine(c.ttyName, c.stat), c.line)
        << "name '" << c.ttyName << "', stat " << c.stat;
}

TEST(ParseClientAddress, TakesNumericAddressesOnly) {
  auto family = [](const std::string& text) {
    return platform::ParseClientAddress(text).AddressFamily;
  };
  EXPECT_EQ(family("192.168.0.200"), 2u);
  EXPECT_EQ(family("10.0.0.5:0"), 2u);
  EXPECT_EQ(family("::ffff:10.0.0.1"), 2u);
  // The IPv6 family is 23 in the record while AF_INET6 is 10 on Linux, so the host's constant
  // cannot be copied into it.
  EXPECT_EQ(family("2001:db8::1"), 23u);
  EXPECT_EQ(family("fe80::1%eth0"), 23u);
  EXPECT_EQ(family(""), 0u);
  EXPECT_EQ(family(":0"), 0u);
  EXPECT_EQ(family("host.example"), 0u);
  EXPECT_EQ(family("host.example:0.0"), 0u);
  // An octet above 255 makes the text no address at all, and nothing is cut or wrapped.
  EXPECT_EQ(family("300.1.1.1"), 0u);
  ClientAddressRecord record = platform::ParseClientAddress("192.168.0.200");
  // The two bytes before the address stay zero, and the octets follow in written order.
  EXPECT_EQ(record.Address[0], 0);
  EXPECT_EQ(record.Address[1], 0);
  EXPECT_EQ(record.Address[2], 192);
  EXPECT_EQ(record.Address[3], 168);
  EXPECT_EQ(record.Address[4], 0);
  EXPECT_EQ(record.Address[5], 200);
}

}  // namespace
