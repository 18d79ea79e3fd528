// The agent control against CTI servers that fail in every way a network lets them: down, closing
// without a reply, hanging after the accept, hanging half way through a reply, answering garbage
// or an error page. Every request member returns within its bound with the failure value of its
// own, or an automation error when a reply stops half way, and the control goes on serving.
#include <gtest/gtest.h>

#include <chrono>

#include "agent_control/corvane_fixture.h"
#include "boundary/values/codepage.h"
#include "command_channel.h"
#include "reliability/scoped_env.h"
#include "sim/cti_server.h"
#include "support/loopback.h"

namespace {

using namespace corvanetest;
using Clock = std::chrono::steady_clock;

constexpr int kTotalBoundMs = 1500;
// No member makes more than two requests; the rest is slack for a loaded machine.
constexpr auto kMemberBound = std::chrono::milliseconds(2 * kTotalBoundMs + 6000);

enum class Fault {
  Down,
  CloseWithoutReply,
  HangAfterAccept,
  HangInHead,
  MalformedHead,
  HangMidReply,
  Garbage,
  ErrorPage
};

const std::string kGarbage = std::string("\x01\xFFzq\x80\r\n\x81\x00tail\nTRUE", 18);
const std::string kErrorPage =
    "<html><head><title>500 Internal Server Error</title></head>\r\n<body>down</body></html>\r\n";

struct Member {
  const char* name;
  std::vector<Variant> args;
};

// What a member gives under a fault: its value, or an automation error (E_FAIL) with a text.
struct Expected {
  HRESULT code = S_OK;
  Variant value;
};

Variant Text(const std::string& ansi) {
  return Variant(FromAnsi(ansi));
}

class CtiFaultTest : public CorvaneControlTest {
 protected:
  CtiFaultTest()
      : workstation_("AGENTDESK_LOCAL_IP", testsupport::TestAddress(42)),
        connectBound_("AGENTDESK_HTTP_CONNECT_TIMEOUT_MS", "1000"),
        totalBound_("AGENTDESK_HTTP_TIMEOUT_MS", std::to_string(kTotalBoundMs)) {}

  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      sim::CtiOptions options;
      options.address = testsupport::TestAddress(40 + i);
      servers_[i] = std::make_unique<sim::CtiServer>(options);
      std::string error;
      ASSERT_TRUE(servers_[i]->Start(&error)) << error;
    }
    CorvaneControlTest::SetUp();
    Embed();
    ASSERT_EQ(Call(control_.Get(), "Initialize3",
                   {Variant(FromUtf8(testsupport::TestAddress(40))),
                    Variant(FromUtf8(testsupport::TestAddress(41))), Variant(u"0")})
                  .value,
              Variant(VARIANT_TRUE));
  }
  void TearDown() override {
    CorvaneControlTest::TearDown();
    for (auto& server : servers_) server->Stop();
  }

  // Every request to either server meets `fault` from now on.
  void Inflict(Fault fault) {
    sim::ScriptedReply reply;
    switch (fault) {
      case Fault::Down:
        for (auto& server : servers_) server->Stop();
        return;
      case Fault::CloseWithoutReply: reply.closeWithoutReply = true; break;
      case Fault::HangAfterAccept: reply.hang = true; break;
      case Fault::HangInHead:
        reply.raw = "HTTP/1.1 200 OK\r\n";
        reply.hang = true;
        break;
      case Fault::MalformedHead:
        reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nTRUE\r\n";
        break;
      case Fault::HangMidReply:
        // The stall comes inside the first line, which every member reads.
        reply.body = "TRUE and the rest of a line that never ends\n";
        reply.hangMidBody = true;
        break;
      case Fault::Garbage: reply.body = kGarbage; break;
      case Fault::ErrorPage:
        reply.body = kErrorPage;
        reply.status = 500;
        break;
    }
    for (auto& server : servers_) server->Script("*", reply, 0);
  }

  std::unique_ptr<sim::CtiServer> servers_[2];
  reliability::ScopedEnv workstation_, connectBound_, totalBound_;
};

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::Down: return "down";
    case Fault::CloseWithoutReply: return "closes without a reply";
    case Fault::HangAfterAccept: return "hangs after the accept";
    case Fault::HangInHead: return "hangs in the head";
    case Fault::MalformedHead: return "answers a malformed head";
    case Fault::HangMidReply: return "hangs mid reply";
    case Fault::Garbage: return "answers garbage";
    case Fault::ErrorPage: return "answers an error page";
  }
  return "?";
}

class EveryFault : public CtiFaultTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(EveryFault, EveryRequestMemberReturnsWithinItsBoundWithItsOwnResult) {
  Fault fault = GetParam();
  const Expected kFailed{E_FAIL, {}};
  const Variant kNull(BStr::Null());
  const Variant kFalse(VARIANT_FALSE);
  const Variant kTrue(VARIANT_TRUE);
  struct Case {
    Member member;
    Expected whenNotOpened;  // down, closed, hung before the head ends, a malformed head
    Expected whenAnswered;   // a whole body that is no answer of the member's
    std::vector<std::pair<Fault, Expected>> otherwise = {};  // faults this member meets its own way
  };
  std::string garbageOrPage = fault == Fault::ErrorPage ? kErrorPage : kGarbage;
  std::string server = testsupport::TestAddress(40);
  const Case cases[] = {
      {{"SendAction", {Variant(u"Hold")}}, {S_OK, kFalse}, {S_OK, kFalse}},
      {{"GetFreeAgents", {}}, {S_OK, kNull}, {S_OK, Text(corvane::JoinedLines(garbageOrPage))}},
      {{"GetAgentStatus2", {}}, {S_OK, kNull}, {S_OK, Text(corvane::FirstLine(garbageOrPage))}},
      {{"GetVar", {Variant(u"name")}},
       {S_OK, Variant(u"")},
       {S_OK, Text(corvane::FirstLine(garbageOrPage))}},
      {{"GetServerStatus", {Variant(FromUtf8(server))}},
       {S_OK, kFalse},
       {S_OK, Variant(VARIANT_TRUE)},          // a page that is no "ERROR" is in service...
       {{Fault::ErrorPage, {S_OK, kFalse}}}},  // ...unless its status is an HTTP failure
      {{"SetVar", {Variant(u"name"), Variant(u"value")}}, {S_OK, kFalse}, {S_OK, kFalse}},
      // A broadcast reads only the heads: one that never arrives whole ends it.
      {{"ActionSupLogout", {Variant(u"17")}},
       {S_OK, kFalse},
       {S_OK, kTrue},
       {{Fault::HangMidReply, {S_OK, kTrue}}}},
      // The logoff's answer is never looked at, not even one that stops half way.
      {{"ActionLogout", {}}, {S_OK, kTrue}, {S_OK, kTrue}, {{Fault::HangMidReply, {S_OK, kTrue}}}},
  };
  Inflict(fault);
  for (const Case& c : cases) {
    Expected expected = fault == Fault::HangMidReply                           ? kFailed
                        : fault == Fault::Garbage || fault == Fault::ErrorPage ? c.whenAnswered
                                                                               : c.whenNotOpened;
    for (const auto& [own, value] : c.otherwise)
      if (own == fault) expected = value;
    auto started = Clock::now();
    Outcome outcome = Call(control_.Get(), c.member.name, c.member.args);
    EXPECT_LT(Clock::now() - started, kMemberBound) << c.member.name << ", " << FaultName(fault);
    EXPECT_EQ(outcome.code, expected.code) << c.member.name << ", " << FaultName(fault);
    if (expected.code == S_OK) {
      EXPECT_EQ(outcome.value, expected.value) << c.member.name << ", " << FaultName(fault);
    } else {
      EXPECT_FALSE(outcome.message.empty()) << c.member.name << ", " << FaultName(fault);
    }
  }
  // The control still reads its properties and answers a command once a server is back.
  EXPECT_EQ(Get(control_.Get(), "bLogon").value, kFalse);
  if (fault != Fault::Down) {
    for (auto& s : servers_) s->ClearScripts();
    EXPECT_EQ(Call(control_.Get(), "SendAction", {Variant(u"Ping")}).value, Variant(VARIANT_TRUE));
  }
}

INSTANTIATE_TEST_SUITE_P(CtiServer, EveryFault,
                         ::testing::Values(Fault::Down, Fault::CloseWithoutReply,
                                           Fault::HangAfterAccept, Fault::HangInHead,
                                           Fault::MalformedHead, Fault::HangMidReply,
                                           Fault::Garbage, Fault::ErrorPage),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           std::string name = FaultName(info.param);
                           std::erase(name, ' ');
                           return name;
                         });

}  // namespace
