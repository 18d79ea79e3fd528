// Page objects handed to a component: automation objects whose calls go back to their page,
// also while the page is blocked in a synchronous call.
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge_fixture.h"
#include "support/environment.h"

namespace bridgetest {
namespace {

using boundary::DISP_E_MEMBERNOTFOUND;

// The build tree's registry with the caller component added, in a folder of the test's own.
class ScratchStore {
 public:
  ScratchStore()
      : folder_(std::filesystem::temp_directory_path() /
                ("bridge-registry-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "registry").string();
    std::filesystem::copy_file(testsupport::RegistryPath(), path_,
                               std::filesystem::copy_options::overwrite_existing);
    testsupport::EnvironmentScope registry("AGENTDESK_REGISTRY", path_);
    boundary::ModuleEntryPoints module;
    std::string error;
    EXPECT_EQ(boundary::LoadModule(AGENTDESK_TEST_CALLER_MODULE, &module, &error), boundary::S_OK)
        << error;
    if (module.registerServer) {
      EXPECT_EQ(module.registerServer(), boundary::S_OK);
    }
  }
  ~ScratchStore() { std::filesystem::remove_all(folder_); }
  const std::string& Path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

class PageObjectsTest : public ::testing::Test {
 protected:
  PageObjectsTest() : store_(scratch_.Path()) {
    std::string error;
    bridge_ = agentdesk::browser::PageBridge::Start(store_, {{kOrigin}}, error);
    if (!bridge_) ADD_FAILURE() << error;
    token_ = TokenOf(bridge_->BootstrapScript());
    page_ = std::make_unique<Page>(bridge_->Port(), token_, kOrigin, "document-objects-01");
    EXPECT_EQ(page_->Value({{"op", "create"}, {"class", "AgentdeskTest.Caller.1"}}),
              json::parse(R"({"object":1})"));
  }

  ScratchStore scratch_;
  boundary::RegistryStore store_;
  std::unique_ptr<agentdesk::browser::PageBridge> bridge_;
  std::string token_;
  std::unique_ptr<Page> page_;
};

json CallBack(json target, const std::string& name, json arg) {
  return {{"op", "call"}, {"object", 1}, {"name", "CallBack"}, {"args", {target, name, arg}}};
}

TEST_F(PageObjectsTest, ACallIntoTheBlockedPageComesWithItsSynchronousCall) {
  json asked = page_->Sync(CallBack({{"pageObject", 1}}, "Greet", "hi"));
  ASSERT_TRUE(asked.contains("incoming")) << asked.dump();
  EXPECT_EQ(asked["incoming"], json::parse(R"({"incoming":1,"pageObject":1,"kind":"call",
                                              "name":"Greet","args":["hi"]})"));
  // The page's function calls synchronously into the component again before it answers.
  json nested = page_->Sync(
      {{"op", "call"}, {"object", 1}, {"name", "Read"}, {"args", {{{"pageObject", 2}}, "value"}}});
  ASSERT_EQ(nested["incoming"]["kind"], "get") << nested.dump();
  json nestedDone = page_->Post({{"answer", nested["incoming"]["incoming"]}, {"ok", 7}}).Json();
  EXPECT_EQ(nestedDone["reply"]["ok"], 7);
  // The outer call returns what the page answered; a page object handed back is the page's own.
  json done = page_->Post({{"answer", 1}, {"ok", {{"pageObject", 2}}}}).Json();
  EXPECT_EQ(done["reply"]["ok"], json::parse(R"({"pageObject":2})"));
  // A page's failure is the component's failure, with its code.
  json failing = page_->Sync(CallBack({{"pageObject", 1}}, "Missing", nullptr));
  json failed =
      page_
          ->Post({{"answer", failing["incoming"]["incoming"]},
                  {"error", {{"code", DISP_E_MEMBERNOTFOUND}, {"message", "no Missing"}}}})
          .Json();
  EXPECT_EQ(failed["reply"]["error"]["code"], DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(failed["reply"]["error"]["message"], "no Missing");
}

// A call into the page that went over its WebSocket while the page was free comes again with
// the synchronous call that then blocks the page, so neither waits for the other.
TEST_F(PageObjectsTest, ACallSentOverTheWebSocketIsAskedAgainWhenThePageBlocks) {
  Socket socket;
  ASSERT_TRUE(socket.Open(bridge_->Port(), token_, kOrigin, page_->Document()));
  json async = CallBack({{"pageObject", 1}}, "Greet", "async");
  async["id"] = 100;
  socket.Send(async);
  json overSocket = socket.Receive().value_or(json());
  ASSERT_EQ(overSocket["name"], "Greet") << overSocket.dump();
  // The page blocks in a synchronous call before it has run the call.
  json blocked = page_->Sync({{"op", "members"}, {"object", 1}});
  ASSERT_EQ(blocked["incoming"], overSocket);
  json reply = page_->Post({{"answer", overSocket["incoming"]}, {"ok", "done"}}).Json();
  EXPECT_EQ(reply["reply"]["ok"]["class"], "Caller");
  EXPECT_EQ(socket.Receive().value_or(json()), json::parse(R"({"id":100,"ok":"done"})"));
}

TEST_F(PageObjectsTest, ACallOfAPageThatHasGoneFailsInsteadOfWaiting) {
  Socket socket;
  ASSERT_TRUE(socket.Open(bridge_->Port(), token_, kOrigin, page_->Document()));
  json async = CallBack({{"pageObject", 1}}, "Greet", "never answered");
  async["id"] = 100;
  socket.Send(async);
  ASSERT_TRUE(socket.Receive().value_or(json()).contains("incoming"));
  socket.Close();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return bridge_->DocumentCount() == 0; }));
}

}  // namespace
}  // namespace bridgetest
