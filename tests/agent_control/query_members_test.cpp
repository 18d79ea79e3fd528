// Directory queries and page variables against the simulator: query texts, the fall-back from
// the status server to the command server, and the variable requests byte for byte.
#include <gtest/gtest.h>

#include "corvane_fixture.h"
#include "fixed_servers_fixture.h"
#include "sim/cti_server.h"
#include "support/environment.h"
#include "support/loopback.h"

namespace {

using namespace corvanetest;

const std::string kFirst() {
  return testsupport::TestAddress(84);
}
const std::string kSecond() {
  return testsupport::TestAddress(85);
}
const std::string kStatus() {
  return testsupport::TestAddress(86);
}  // nothing listens here
const std::string kWorkstation() {
  return testsupport::TestAddress(87);
}

// A site that counts the message boxes it is asked for.
class CountingSite final : public ComObject<ISite> {
 public:
  int32_t MessageBox(std::u16string_view text, std::u16string_view, uint32_t) override {
    texts.push_back(ToUtf8(text));
    return 1;
  }
  HRESULT ShowPropertyPages(IUnknown*, const std::vector<CLSID>&) override { return S_OK; }
  HRESULT QueryService(const GUID&, const IID&, void**) override { return E_NOINTERFACE; }
  HRESULT BrowseForFolder(std::u16string_view, std::u16string_view, std::u16string*) override {
    return S_FALSE;
  }
  std::vector<std::string> texts;
};

class QueryMembersTest : public CorvaneControlTest {
 protected:
  void SetUp() override {
    setenv("AGENTDESK_LOCAL_IP", kWorkstation().c_str(), 1);
    setenv("AGENTDESK_HTTP_CONNECT_TIMEOUT_MS", "1000", 1);
    for (auto [server, address] : {std::pair{&first_, kFirst()}, std::pair{&second_, kSecond()}}) {
      sim::CtiOptions options;
      options.address = address;
      *server = std::make_unique<sim::CtiServer>(options);
      ASSERT_TRUE((*server)->Start());
    }
    CorvaneControlTest::SetUp();
    Call(control_.Get(), "Initialize3",
         {Variant(FromUtf8(kFirst())), Variant(FromUtf8(kSecond())), Variant(u"0")});
  }
  void TearDown() override {
    CorvaneControlTest::TearDown();
    unsetenv("AGENTDESK_LOCAL_IP");
    unsetenv("AGENTDESK_HTTP_CONNECT_TIMEOUT_MS");
  }
  void Reply(sim::CtiServer& server, const char* keyword, std::string body) {
    sim::ScriptedReply reply;
    reply.body = std::move(body);
    server.Script(keyword, reply);
  }
  std::unique_ptr<sim::CtiServer> first_, second_;
};

TEST_F(QueryMembersTest, SendsEachQueryWithAnEmptyAddressField) {
  struct Case {
    const char* member;
    std::vector<Variant> args;
    const char* query;
  };
  for (const Case& c :
       {Case{"GetFreeAgents", {}, "GetFreeAgent"}, Case{"GetTalkingAgents", {}, "GetAgents%204"},
        Case{"GetParkingAgent", {}, "GetAgentInAStatus%2012"},
        Case{"GetFreeAgentWithoutGroup", {}, "GetAgentInAStatus%203"},
        Case{"GetTalkingAgentsInGroups", {Variant(u"1;2")}, "GetTalkingAgentsInGroups%201;2"},
        Case{"GetFreeAgentsInGroups", {Variant(u"3")}, "GetFreeAgentsInGroups%203"},
        Case{"GetLoginAgentCountInGroup", {Variant(u"5")}, "GetLoginAgentCountInGroup%205"},
        Case{"GetAllAgentGroupsInStr", {}, "GetAllAgentGroupsInStr"},
        Case{"GetAllAgentsInGroupInStr", {Variant(int32_t{5})}, "GetAllAgentsInGroupInStr%205"}}) {
    first_->ClearRecords();
    Outcome outcome = Call(control_.Get(), c.member, c.args);
    EXPECT_EQ(outcome.code, S_OK) << c.member;
    std::vector<sim::RecordedRequest> requests = first_->Requests();
    ASSERT_EQ(requests.size(), 1u) << c.member;
    EXPECT_EQ(requests[0].target, std::string("/INOUTAPI/CTIIsapi.dll?Action=") + c.query + "&IP=")
        << c.member;
  }
}

TEST_F(QueryMembersTest, JoinsTheReplyAndTakesExactlyFalseAsFailure) {
  struct Case {
    std::string body;
    Variant result;
  };
  for (const Case& c :
       {Case{"17\n18", Variant(u"1718")}, Case{"17\r\n18\r\n", Variant(u"1718")},
        Case{"FALSE", Variant(BStr::Null())}, Case{"FALSE\n", Variant(BStr::Null())},
        Case{"FALSE\nX", Variant(u"FALSEX")}, Case{"false", Variant(u"false")},
        Case{"", Variant(u"")}}) {
    Reply(*first_, "GetFreeAgent", c.body);
    first_->ClearRecords();
    EXPECT_EQ(Call(control_.Get(), "GetFreeAgents").value, c.result) << c.body;
    // Without a separate status server, one request is all, whatever the answer.
    EXPECT_EQ(first_->Requests().size(), 1u) << c.body;
  }
}

TEST_F(QueryMembersTest, FallsBackFromAnUnreachableStatusServerExceptForTalkingAgents) {
  Call(control_.Get(), "SetStatusServerIP", {Variant(FromUtf8(kStatus()))});
  Reply(*first_, "GetFreeAgent", "101,Li,5");
  EXPECT_EQ(Call(control_.Get(), "GetFreeAgents").value, Variant(u"101,Li,5"));
  first_->ClearRecords();
  EXPECT_EQ(Call(control_.Get(), "GetTalkingAgentsInGroup", {Variant(u"5")}).value,
            Variant(BStr::Null()));
  EXPECT_TRUE(first_->Requests().empty());
}

TEST_F(QueryMembersTest, AgentStatus2CarriesTheAddressAndReadsOneLine) {
  Reply(*first_, "GetAgentStatus2", "Agent Waiting\nmore");
  EXPECT_EQ(Call(control_.Get(), "GetAgentStatus2").value, Variant(u"Agent Waiting"));
  EXPECT_EQ(first_->Requests().back().target,
            std::string("/INOUTAPI/CTIIsapi.dll?Action=GetAgentStatus2&IP=") + kWorkstation());
  Reply(*first_, "GetAgentStatus2", "FALSE\nmore");
  EXPECT_EQ(Call(control_.Get(), "GetAgentStatus2").value, Variant(BStr::Null()));
  setenv("AGENTDESK_LOCAL_IP", "127.0.0.1", 1);
  first_->ClearRecords();
  EXPECT_EQ(Call(control_.Get(), "GetAgentStatus2").value, Variant(BStr::Null()));
  EXPECT_TRUE(first_->Requests().empty());
}

TEST_F(QueryMembersTest, SetVarPostsTheFormBodyAndGetVarReadsItBack) {
  EXPECT_EQ(Call(control_.Get(), "SetVar", {Variant(u"Account"), Variant(u"42")}).value,
            Variant(VARIANT_TRUE));
  sim::RecordedRequest post = first_->Requests().back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.version, "HTTP/1.0");
  EXPECT_EQ(post.target, "/INOUTAPI/testISAPI.dll");
  EXPECT_EQ(post.body, "VarName=Account&CPID=1&Type=5&Style=1&Start=0&Length=-1&Load=&Back=42");
  EXPECT_NE(post.raw.find("\r\nContent-Type:application/x-www-form-urlencoded\r\n"),
            std::string::npos);
  EXPECT_NE(post.raw.find("\r\nUser-Agent: use post\r\n"), std::string::npos);

  EXPECT_EQ(Call(control_.Get(), "GetVar", {Variant(u"Account")}).value, Variant(u"42"));
  EXPECT_EQ(
      first_->Requests().back().target,
      "/INOUTAPI/testISAPI.dll?VarName=Account&CPID=1&Type=5&Style=0&Start=0&Length=0&Load=&Back=");
  struct Case {
    std::string body;
    Variant result;
  };
  for (const Case& c :
       {Case{"SUCCEEDED\n", Variant(VARIANT_TRUE)}, Case{"succeeded", Variant(VARIANT_FALSE)},
        Case{"SUCCEEDED x", Variant(VARIANT_FALSE)}}) {
    Reply(*first_, "SetVar", c.body);
    EXPECT_EQ(Call(control_.Get(), "SetVar", {Variant(u"a"), Variant(u"b")}).value, c.result)
        << c.body;
  }
}

TEST_F(QueryMembersTest, GetVarFallsBackToTheOtherServerOnAnEmptyValue) {
  size_t before = second_->Requests().size();
  Reply(*first_, "GetVar", "\nsecond line");
  Reply(*second_, "GetVar", "from second\nignored");
  EXPECT_EQ(Call(control_.Get(), "GetVar", {Variant(u"x")}).value, Variant(u"from second"));
  EXPECT_EQ(second_->Requests().size(), before + 1);
  first_->ClearRecords();
  EXPECT_EQ(Call(control_.Get(), "GetVar", {Variant(u"")}).value, Variant(u""));
  EXPECT_EQ(Call(control_.Get(), "GetVar", {Variant(BStr::Null())}).value, Variant(u""));
  EXPECT_EQ(Call(control_.Get(), "ActionNextPage").value, Variant(VARIANT_FALSE));
  EXPECT_TRUE(first_->Requests().empty());
}

TEST_F(QueryMembersTest, AfterClearCpidTheVariableQueryCarriesAnEmptyCpid) {
  Embed();
  Call(control_.Get(), "ActionHold");  // tells the server where the workstation listens
  ASSERT_TRUE(first_->Push("MSG:Clear CPID"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Utf8(Get(control_.Get(), "sCPID").value) != "" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Call(control_.Get(), "GetVar", {Variant(u"Account")});
  EXPECT_EQ(
      first_->Requests().back().target,
      "/INOUTAPI/testISAPI.dll?VarName=Account&CPID=&Type=5&Style=0&Start=0&Length=0&Load=&Back=");
}

TEST_F(QueryMembersTest, AFailedPostShowsOneMessageBox) {
  ComPtr<CountingSite> site = MakeObject<CountingSite>();
  page_.Run([&] { control_.As<IOleObject>()->SetClientSite(site.Get()); });
  Call(control_.Get(), "Initialize", {Variant(FromUtf8(kStatus()))});
  EXPECT_EQ(Call(control_.Get(), "SetVar", {Variant(u"a"), Variant(u"b")}).value,
            Variant(VARIANT_FALSE));
  EXPECT_EQ(site->texts.size(), 1u);
  page_.Run([&] { control_.As<IOleObject>()->SetClientSite(nullptr); });
}

// Servers on fixed addresses of their own: each test case below uses addresses no other one
// uses, as CTest runs them side by side.
constexpr const char* kCommandServer = "127.0.0.190";
constexpr const char* kStatusServer = "127.0.0.191";
constexpr const char* kFirstServer = "127.0.0.192";
constexpr const char* kSecondServer = "127.0.0.193";
constexpr const char* kPageServer = "127.0.0.194";
constexpr const char* kProxy = "127.0.0.195";
constexpr const char* kHost = kFixedServersHost;

class ServerRoutingTest : public FixedServersTest {};

TEST_F(ServerRoutingTest, QueriesMoveToTheCommandServerOnlyWhenTheStatusServerFails) {
  sim::CtiServer& command = Serve(kCommandServer);
  sim::CtiServer& status = Serve(kStatusServer);
  Initialize(kCommandServer, kCommandServer);
  Call(control_.Get(), "SetStatusServerIP", {Variant(FromUtf8(kStatusServer))});
  command.Script("*", {.body = "from command\n"}, 0);
  struct Member {
    const char* name;
    std::vector<Variant> args;
    std::string query;
    bool fallsBack;
  };
  const std::vector<Member> members = {
      {"GetFreeAgents", {}, "GetFreeAgent&IP=", true},
      {"GetTalkingAgents", {}, "GetAgents%204&IP=", true},
      {"GetParkingAgent", {}, "GetAgentInAStatus%2012&IP=", true},
      {"GetFreeAgentWithoutGroup", {}, "GetAgentInAStatus%203&IP=", true},
      // The address, never followed by the listener's port.
      {"GetAgentStatus2", {}, std::string("GetAgentStatus2&IP=") + kHost, true},
      {"GetTalkingAgentsInGroup", {Variant(u"1;2")}, "GetTalkingAgentsInGroups%201;2&IP=", false},
      {"GetFreeAgentsInGroup", {Variant(u"3")}, "GetFreeAgentsInGroups%203&IP=", true},
      {"GetLoginAgentCountInGroup", {Variant(u"5")}, "GetLoginAgentCountInGroup%205&IP=", true},
      {"GetAllAgentGroupsInStr", {}, "GetAllAgentGroupsInStr&IP=", true},
      {"GetAllAgentsInGroupInStr", {Variant(u"5")}, "GetAllAgentsInGroupInStr%205&IP=", true},
  };
  struct Answer {
    const char* what;
    sim::ScriptedReply reply;
    bool final;
    Variant result;  // when final
  };
  const std::vector<Answer> answers = {
      {"text", {.body = "from status\n"}, true, Variant(u"from status")},
      {"empty text", {.body = ""}, true, Variant(u"")},
      {"FALSE", {.body = "FALSE"}, false, {}},
      {"no reply", {.closeWithoutReply = true}, false, {}},
  };
  for (const Member& m : members) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(m.name) + ", status server answers " + a.what);
      status.ClearScripts();
      status.Script("*", a.reply, 0);
      status.ClearRecords();
      command.ClearRecords();
      Outcome outcome = Call(control_.Get(), m.name, m.args);
      ASSERT_EQ(outcome.code, S_OK) << ToUtf8(outcome.message);
      const bool commandAsked = !a.final && m.fallsBack;
      EXPECT_EQ(outcome.value, a.final        ? a.result
                               : commandAsked ? Variant(u"from command")
                                              : Variant(BStr::Null()));
      const std::string target = "/INOUTAPI/CTIIsapi.dll?Action=" + m.query;
      std::vector<sim::RecordedRequest> asked = status.Requests();
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].target, target);
      asked = command.Requests();
      ASSERT_EQ(asked.size(), commandAsked ? 1u : 0u);
      if (commandAsked) {
        EXPECT_EQ(asked[0].target, target);
      }
    }
  }
}

TEST_F(ServerRoutingTest, GetVarOnTheSecondServerFallsBackToTheFirst) {
  // The first server turns the station away, so the logon moves the control to the second.
  sim::CtiServer& first = Serve(kFirstServer, "BUSY");
  sim::CtiServer& second = Serve(kSecondServer);
  Initialize(kFirstServer, kSecondServer);
  ASSERT_EQ(Call(control_.Get(), "ActionLogon2",
                 {Variant(u"101"), Variant(u"pw"), Variant(u"Li"), Variant(u"5"), Variant(u"8001")})
                .value,
            Variant(VARIANT_TRUE));
  ASSERT_EQ(first.Probes().size(), 1u);
  ASSERT_EQ(second.Requests().size(), 1u);
  ASSERT_EQ(second.Requests()[0].action, "Logon,101,pw,Li,5,8001");
  const std::string target =
      "/INOUTAPI/testISAPI.dll?VarName=Account&CPID=1&Type=5&Style=0&Start=0&Length=0&Load=&Back=";
  struct Case {
    const char* what;
    sim::ScriptedReply second;
    std::optional<std::string> first;  // nullopt: the first server must not be asked
    Variant result;
  };
  for (const Case& c : {
           Case{"empty body", {.body = ""}, "from first", Variant(u"from first")},
           Case{"empty first line", {.body = "\nlater"}, "from first\nx", Variant(u"from first")},
           Case{"no reply", {.closeWithoutReply = true}, "from first", Variant(u"from first")},
           Case{"both empty", {.body = ""}, "", Variant(u"")},
           Case{"a value", {.body = "from second\nx"}, std::nullopt, Variant(u"from second")},
       }) {
    SCOPED_TRACE(c.what);
    first.ClearRecords();
    second.ClearRecords();
    first.ClearScripts();
    second.ClearScripts();
    second.Script("GetVar", c.second);
    if (c.first) first.Script("GetVar", {.body = *c.first});
    EXPECT_EQ(Call(control_.Get(), "GetVar", {Variant(u"Account")}).value, c.result);
    std::vector<sim::RecordedRequest> asked = second.Requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, target);
    asked = first.Requests();
    ASSERT_EQ(asked.size(), c.first ? 1u : 0u);
    if (c.first) {
      EXPECT_EQ(asked[0].method, "GET");
      EXPECT_EQ(asked[0].target, target);
    }
  }
}

TEST_F(ServerRoutingTest, NextPageWhileAPopupIsPendingAsksForTheNextPage) {
  sim::CtiServer& server = Serve(kPageServer);
  Initialize(kPageServer, kPageServer);
  HWND window = Embed();
  EXPECT_EQ(Call(control_.Get(), "ActionNextPage").value, Variant(VARIANT_FALSE));
  EXPECT_TRUE(server.Requests().empty());
  ASSERT_TRUE(PostFromWorker(window, {{WM_AGENT_POPUP, Block("next.htm"), 0}}));
  struct Case {
    const char* what;
    sim::ScriptedReply reply;
    Variant result;
  };
  // The answer is read and discarded: only a request that could not be opened fails.
  for (const Case& c : {
           Case{"TRUE", {.body = "TRUE"}, Variant(VARIANT_TRUE)},
           Case{"FALSE and more", {.body = "FALSE\nmore"}, Variant(VARIANT_TRUE)},
           Case{"empty", {.body = ""}, Variant(VARIANT_TRUE)},
           Case{"an error page", {.body = "busy", .status = 500}, Variant(VARIANT_TRUE)},
           Case{"no reply", {.closeWithoutReply = true}, Variant(VARIANT_FALSE)},
       }) {
    SCOPED_TRACE(c.what);
    server.ClearRecords();
    server.Script("*", c.reply);
    EXPECT_EQ(Call(control_.Get(), "ActionNextPage").value, c.result);
    std::vector<sim::RecordedRequest> asked = server.Requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "GET");
    EXPECT_EQ(asked[0].target,
              "/INOUTAPI/testISAPI.dll?VarName=&CPID=1&Type=9&Style=0&Start=0&Length=-1&Load=NEXT"
              "&Back=");
  }
  server.Stop();
  EXPECT_EQ(Call(control_.Get(), "ActionNextPage").value, Variant(VARIANT_FALSE));
}

TEST_F(ServerRoutingTest, BeforeInitializeQueriesGiveNullWithoutAConnection) {
  // Every request the control opens goes through this proxy, whatever host its URL names.
  sim::CtiServer& proxy = Serve(kProxy);
  environment_.Set("http_proxy", (std::string("http://") + kProxy + ":80").c_str());
  struct Case {
    const char* member;
    std::vector<Variant> args;
    Variant result;
  };
  const Variant null(BStr::Null());
  for (const Case& c : {
           Case{"GetFreeAgents", {}, null},
           Case{"GetTalkingAgents", {}, null},
           Case{"GetParkingAgent", {}, null},
           Case{"GetFreeAgentWithoutGroup", {}, null},
           Case{"GetAgentStatus2", {}, null},
           Case{"GetTalkingAgentsInGroup", {Variant(u"1")}, null},
           Case{"GetFreeAgentsInGroup", {Variant(u"1")}, null},
           Case{"GetLoginAgentCountInGroup", {Variant(u"1")}, null},
           Case{"GetAllAgentGroupsInStr", {}, null},
           Case{"GetAllAgentsInGroupInStr", {Variant(u"1")}, null},
           Case{"GetVar", {Variant(u"Account")}, Variant(u"")},
       }) {
    Outcome outcome = Call(control_.Get(), c.member, c.args);
    EXPECT_EQ(outcome.code, S_OK) << c.member;
    EXPECT_EQ(outcome.value, c.result) << c.member;
  }
  EXPECT_TRUE(proxy.Requests().empty());
  // The proxy does see a query once a server is named (one no address lookup could find).
  proxy.Script("*", {.body = "listed"}, 0);
  Initialize("directory.invalid", "directory.invalid");
  EXPECT_EQ(Call(control_.Get(), "GetFreeAgents").value, Variant(u"listed"));
  std::vector<sim::RecordedRequest> asked = proxy.Requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target,
            "http://directory.invalid/INOUTAPI/CTIIsapi.dll?Action=GetFreeAgent&IP=");
}

}  // namespace
