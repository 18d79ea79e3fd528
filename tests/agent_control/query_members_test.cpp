// Directory queries and page variables against the simulator: query texts, the fall-back from
// the status server to the command server, and the variable requests byte for byte.
#include <gtest/gtest.h>

#include "corvane_fixture.h"
#include "sim/cti_server.h"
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

}  // namespace
