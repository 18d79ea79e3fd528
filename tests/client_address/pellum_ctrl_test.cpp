// The terminal client address control's logic: GetIP over session queries of the test's own and
// over the real adapter pointed at utmp fixtures; AboutBox through the frame.
#include "pellum_ctrl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "boundary/values/codepage.h"
#include "pellum_object.h"
#include "support/programs/launch_record.h"

namespace {

using platform::ClientAddressAnswer;
using platform::ClientAddressRecord;
namespace fs = std::filesystem;

// Answers what the test says, and remembers each record it handed out.
class FakeSession final : public platform::ISessionClientAddress {
 public:
  // Hands out `next` once: the record leaves the fake with the answer, so a second call without a
  // new Succeed would report success with no buffer. A failure carries no record and repeats until
  // the test sets something else.
  ClientAddressAnswer Query() override {
    ++queries;
    ClientAddressAnswer answer = next;
    if (answer.record) handedOut = answer.record;
    next.record.reset();  // the control holds the only reference to the buffer
    return answer;
  }
  void Fail(uint32_t error) { next = {false, error, nullptr}; }
  // `next` is filled afresh here because each answer's record is used up by Query. Without an
  // address the 20 bytes are zero.
  void Succeed(uint32_t family, std::array<uint8_t, 20> address = {}) {
    auto record = std::make_shared<ClientAddressRecord>();
    record->AddressFamily = family;
    record->Address = address;
    next = {true, 0, record};
  }
  void SucceedWithoutBuffer() { next = {true, 0, nullptr}; }

  ClientAddressAnswer next;
  // A weak reference watches the record without keeping it alive: expired() turns true as soon as
  // the control has dropped its answer.
  std::weak_ptr<const ClientAddressRecord> handedOut;
  int queries = 0;
};

class FakeFrame final : public pellum::PellumFrame {
 public:
  void ShowAboutDialog(const pellum::AboutDialog& dialog) override { shown.push_back(dialog); }
  std::vector<pellum::AboutDialog> shown;
};

// Lays out a record address with the four octets at bytes 2 to 5 of the 20. Octets(192, 168, 0,
// 200) gives EE EE C0 A8 00 C8 and then EE to the end, so a reader starting at byte 0 would
// produce text beginning 238.238.
std::array<uint8_t, 20> Octets(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  std::array<uint8_t, 20> address{};
  address.fill(0xEE);  // bytes that must not be read
  address[2] = a;
  address[3] = b;
  address[4] = c;
  address[5] = d;
  return address;
}

// The expected text goes through the same ANSI conversion as the control's own, so the comparison
// does not assume one code page. The digits come in as text, which leaves the test to spell out
// numbers beyond the range of int.
std::string Failure(const std::string& digits) {
  return boundary::ToAnsi(boundary::FromUtf8("获取IPr失败！错误号：" + digits));
}

class PellumCtrlTest : public ::testing::Test {
 protected:
  FakeSession session_;
  FakeFrame frame_;
  // Built from the two fakes above it and working on them by reference: what a test sets on
  // session_ later is seen by the next call. Keep the order, since members are constructed top
  // down and destroyed in reverse.
  pellum::CPellumCtrl control_{session_, frame_};
};

TEST_F(PellumCtrlTest, AnIPv4ClientGivesDottedTextWithUnsignedOctets) {
  // The octets 200, 255 and 128 lie above 127. Read as signed bytes they would print as -56, -1
  // and -128.
  session_.Succeed(2, Octets(192, 168, 0, 200));
  EXPECT_EQ(control_.GetIP(), "192.168.0.200");
  session_.Succeed(2, Octets(255, 0, 128, 1));
  EXPECT_EQ(control_.GetIP(), "255.0.128.1");
}

TEST_F(PellumCtrlTest, AnyOtherFamilyGivesEmptyTextAndTheBufferIsStillFreed) {
  // The last value is 2 with its four bytes reversed: the whole 32-bit number has to equal 2, and
  // a swapped one does not count as IPv4.
  for (uint32_t family : {0u, 23u, 1u, 0x02000000u}) {
    session_.Succeed(family, Octets(10, 0, 0, 1));
    EXPECT_EQ(control_.GetIP(), "") << family;
    EXPECT_TRUE(session_.handedOut.expired()) << "buffer of family " << family << " not freed";
  }
  // The same release is checked on the path that does read the buffer.
  session_.Succeed(2, Octets(10, 0, 0, 1));
  control_.GetIP();
  EXPECT_TRUE(session_.handedOut.expired());
}

TEST_F(PellumCtrlTest, ASuccessWithoutABufferGivesEmptyText) {
  session_.SucceedWithoutBuffer();
  EXPECT_EQ(control_.GetIP(), "");
}

TEST_F(PellumCtrlTest, AFailureGivesTheFixedTextAndTheErrorNumber) {
  session_.Fail(5);
  EXPECT_EQ(control_.GetIP(), Failure("5"));
  session_.Fail(1726);
  EXPECT_EQ(control_.GetIP(), Failure("1726"));
  // An error number of 0 still gives the failure text: the success flag decides, not the number.
  session_.Fail(0);
  EXPECT_EQ(control_.GetIP(), Failure("0"));
  // The largest 32-bit value, which would come out as -1 if it were formatted as signed.
  session_.Fail(4294967295u);
  EXPECT_EQ(control_.GetIP(), Failure("4294967295"));
}

TEST_F(PellumCtrlTest, TheFailureTextIsInTheAnsiCodePage) {
  session_.Fail(5);
  std::string text = control_.GetIP();
  // In CP936 (GBK) 获 is BB F1; the "r" after "IP" is kept.
  if (boundary::AnsiCodePage() == "CP936") {
    // The literal is split before the 5 because a hex escape takes every hex digit that follows:
    // \xBA5 would be read as one escape, not as the byte BA and the character 5.
    const std::string gbk =
        "\xBB\xF1\xC8\xA1IPr\xCA\xA7\xB0\xDC\xA3\xA1\xB4\xED\xCE\xF3\xBA\xC5\xA3\xBA"
        "5";
    EXPECT_EQ(text, gbk);
  }
  // Checked in every code page, so the text has to survive the way there and back.
  EXPECT_EQ(boundary::FromAnsi(text), u"获取IPr失败！错误号：5");
}

// Through the control's dispatch, as a page calls it: the text arrives as UTF-16.
TEST(PellumDispatch, GetIPGivesItsResultsAsUtf16) {
  if (boundary::AnsiCodePage() != "CP936") GTEST_SKIP() << "the code page is not CP936";
  FakeSession session;
  boundary::ComPtr<pellum::PellumObject> object =
      boundary::MakeObject<pellum::PellumObject>(session);
  struct Case {
    // Run just before its own call, as the fake holds one prepared answer at a time.
    std::function<void()> answer;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {[&] { session.Fail(1726); }, u"获取IPr失败！错误号：1726"},
      {[&] { session.Fail(5); }, u"获取IPr失败！错误号：5"},
      {[&] { session.Succeed(2, Octets(192, 168, 0, 200)); }, u"192.168.0.200"},
      {[&] { session.Succeed(23, Octets(192, 168, 0, 200)); }, u""},
  };
  for (const Case& c : cases) {
    c.answer();
    boundary::Variant result;
    boundary::ExcepInfo excep;
    EXPECT_EQ(boundary::CallByName(object.Get(), u"GetIP", boundary::DISPATCH_METHOD, {}, &result,
                                   &excep),
              boundary::S_OK);
    ASSERT_EQ(result.Type(), boundary::VT_BSTR);
    // Matters most for the last case: empty text must arrive as a string of length zero, not as a
    // null one.
    EXPECT_FALSE(result.Str().IsNull());
    EXPECT_EQ(std::u16string(result.Str().Text()), c.text);
  }
  EXPECT_EQ(session.queries, 4);
}

TEST_F(PellumCtrlTest, NothingIsCachedBetweenCalls) {
  session_.Succeed(2, Octets(192, 168, 0, 200));
  EXPECT_EQ(control_.GetIP(), "192.168.0.200");
  session_.Succeed(2, Octets(192, 168, 0, 201));
  EXPECT_EQ(control_.GetIP(), "192.168.0.201");
  // A failure after two successes must show as a failure, not as the last good address.
  session_.Fail(5);
  EXPECT_EQ(control_.GetIP(), Failure("5"));
  EXPECT_EQ(session_.queries, 3);
}

TEST_F(PellumCtrlTest, AboutBoxShowsTheDialogOfTemplateOne) {
  control_.AboutBox();
  ASSERT_EQ(frame_.shown.size(), 1u);
  EXPECT_EQ(frame_.shown[0].caption, "About Pellum Control");
  EXPECT_EQ(frame_.shown[0].versionLine, "Pellum Control, Version 1.0");
  EXPECT_FALSE(frame_.shown[0].secondLine.empty());
  EXPECT_EQ(session_.queries, 0);
}

// The real adapter, pointed at a utmp file the test writes and an environment of its own.
class PellumRealSessionTest : public ::testing::Test {
 protected:
  // Leaves exactly one record in the fixture file, whatever an earlier call wrote. utmpxname
  // switches the file for the whole process, so the function ends by pointing it back at the
  // system's.
  void WriteUtmp(const std::string& line, const std::string& host) {
    std::ofstream(utmp_, std::ios::trunc).close();
    ASSERT_EQ(utmpxname(utmp_.c_str()), 0);
    setutxent();
    utmpx record{};
    record.ut_type = USER_PROCESS;
    record.ut_pid = getpid();
    // The full field size is passed on purpose: utmp text fields need no terminator when full, and
    // strncpy pads shorter text with zeros.
    std::strncpy(record.ut_line, line.c_str(), sizeof record.ut_line);
    std::strncpy(record.ut_id, "x1", sizeof record.ut_id);
    std::strncpy(record.ut_user, "agent", sizeof record.ut_user);
    std::strncpy(record.ut_host, host.c_str(), sizeof record.ut_host);
    // Hosts such as ":0" or "" are no IPv4 address, so nothing is converted and ut_addr_v6 keeps
    // its zeros: the record of a local session.
    inet_pton(AF_INET, host.c_str(), record.ut_addr_v6);
    ASSERT_NE(pututxline(&record), nullptr) << std::strerror(errno);
    endutxent();
    utmpxname(_PATH_UTMPX);
  }
  // Stands in for getenv: null for a variable that is not set.
  const char* Env(const char* name) {
    auto found = environment_.find(name);
    return found == environment_.end() ? nullptr : found->second.c_str();
  }

  testsupport::ScratchFolder folder_{"pellum-utmp"};
  fs::path utmp_ = folder_ / "utmp";
  std::map<std::string, std::string> environment_{{"DISPLAY", ":31"}};
  // The callback looks into environment_ at each lookup, so a variable a test adds after
  // construction still counts. utmp_ and environment_ are declared first because this initializer
  // uses them.
  platform::SessionClientAddress session_{utmp_.string(),
                                          [this](const char* name) { return Env(name); }};
  FakeFrame frame_;
  pellum::CPellumCtrl control_{session_, frame_};
};

TEST_F(PellumRealSessionTest, AUtmpRecordWithARemoteIPv4AddressGivesThatAddress) {
  WriteUtmp(":31", "192.168.0.200");
  EXPECT_EQ(control_.GetIP(), "192.168.0.200");
  // Reconnected from another client: the next call sees it.
  WriteUtmp(":31", "10.20.30.40");
  EXPECT_EQ(control_.GetIP(), "10.20.30.40");
}

TEST_F(PellumRealSessionTest, ALocalSessionGivesEmptyText) {
  WriteUtmp(":31", ":0");
  EXPECT_EQ(control_.GetIP(), "");
  WriteUtmp(":31", "");
  EXPECT_EQ(control_.GetIP(), "");
}

TEST_F(PellumRealSessionTest, TheSshConnectionAnswersWhenTheRecordDoesNot) {
  // The record belongs to :99 while DISPLAY says :31, so its address must not be taken. The answer
  // is then the first field of SSH_CONNECTION, the client's address.
  WriteUtmp(":99", "192.168.0.200");
  environment_["SSH_CONNECTION"] = "203.0.113.9 50022 10.0.0.1 22";
  EXPECT_EQ(control_.GetIP(), "203.0.113.9");
}

// A named pipe or a device as the utmp file would block the page thread for good if read.
TEST_F(PellumRealSessionTest, AnUnreadableSessionRecordGivesTheFailureText) {
  ASSERT_EQ(mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder_ / "zero");
  const std::pair<fs::path, int> cases[] = {
      {folder_.Path(), EISDIR}, {folder_ / "fifo", EINVAL}, {folder_ / "zero", EINVAL}};
  for (const auto& [file, error] : cases) {
    SCOPED_TRACE(file);
    // Assigned in place, so control_, which was built on this same object, asks the new file from
    // now on.
    session_ = platform::SessionClientAddress(file.string(),
                                              [this](const char* name) { return Env(name); });
    EXPECT_EQ(control_.GetIP(), Failure(std::to_string(error)));
  }
}

}  // namespace
