// The dialogs of bridged controls: a message box asked in the control's page and answered by the
// agent, the desktop's folder chooser. The component's call waits for the answer while its page
// thread keeps serving calls, and other documents are not held up.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "bridge_fixture.h"
#include "support/environment.h"
#include "support/file_text.h"

namespace bridgetest {
namespace {

json Request(int64_t id, json request) {
  json message{{"id", id}};
  message.update(request);
  return message;
}

using DialogsTest = BridgeTest;

// A control's message box waits for the agent's answer in its page; meanwhile its own page keeps
// serving calls, and another document, on a page thread of its own, is not held up at all.
TEST_F(DialogsTest, AMessageBoxIsAnsweredFromItsPageWhileDocumentsGoOn) {
  std::unique_ptr<Page> first = OpenPage("document-first-0001");
  std::unique_ptr<Page> second = OpenPage("document-second-001");
  ASSERT_EQ(first->Value({{"op", "create"}, {"class", "PELLUM.PellumCtrl.1"}}),
            json::parse(R"({"object":1})"));
  json asked = first->Sync({{"op", "call"}, {"object", 1}, {"name", "AboutBox"}});
  ASSERT_TRUE(asked.contains("incoming")) << asked.dump();
  const json& box = asked["incoming"];
  EXPECT_EQ(box["dialog"], "MessageBox");
  EXPECT_EQ(box["object"], 1);
  EXPECT_FALSE(box["text"].get<std::string>().empty());
  EXPECT_FALSE(box["caption"].get<std::string>().empty());
  // The box is open: the other document works as ever, and so does this one's page thread.
  EXPECT_EQ(second->Value({{"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}}),
            json::parse(R"({"object":1})"));
  EXPECT_EQ(second->Value({{"op", "get"}, {"object", 1}, {"name", "sCPID"}}), "1");
  EXPECT_EQ(first->Value({{"op", "members"}, {"object", 1}})["class"], "Pellum");
  EXPECT_EQ(bridge_->DocumentCount(), 2u);
  // The agent presses OK: the AboutBox call returns.
  json done = first->Post({{"answer", box["incoming"]}, {"ok", 1}}).Json();
  EXPECT_EQ(done["reply"], json::parse(R"({"id":2,"ok":null})"));
}

TEST_F(DialogsTest, AMessageBoxOfAnAsynchronousCallIsAskedAndAnsweredOverTheWebSocket) {
  Socket socket;
  ASSERT_TRUE(socket.Open(Port(), token_, kOrigin, "document-websocket-3"));
  socket.Send(Request(1, {{"op", "create"}, {"class", "PELLUM.PellumCtrl.1"}}));
  ASSERT_EQ(socket.Receive().value_or(json())["ok"], json::parse(R"({"object":1})"));
  socket.Send(Request(2, {{"op", "call"}, {"object", 1}, {"name", "AboutBox"}}));
  json box = socket.Receive().value_or(json());
  ASSERT_EQ(box["dialog"], "MessageBox") << box.dump();
  socket.Send({{"answer", box["incoming"]}, {"ok", 1}});
  EXPECT_EQ(socket.Receive().value_or(json()), json::parse(R"({"id":2,"ok":null})"));
}

// A stand-in for zenity on PATH: it records its arguments, waits for a go-ahead (when asked to)
// and prints the folder the agent chose.
class FolderChooserTest : public BridgeTest {
 protected:
  FolderChooserTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("bridge-chooser-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_ / "bin");
    std::filesystem::create_directories(folder_ / "empty");
    std::ofstream(folder_ / "bin" / "zenity")
        << "#!/bin/sh\n"
           "dir=$(dirname \"$0\")/..\n"
           "printf '%s\\n' \"$@\" > \"$dir/args\"\n"
           "n=0; while [ -e \"$dir/hold\" ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n"
           "echo /home/agent/recordings\n";
    chmod((folder_ / "bin" / "zenity").c_str(), 0700);
    path_ = (folder_ / "bin").string() + ":" + std::getenv("PATH");
    // The chooser's end signals this process; the test's own reads have a bound (SO_RCVTIMEO)
    // and would fail on the signal, so it goes to the bridge's threads instead.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &child, &saved_);
  }
  ~FolderChooserTest() override {
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    std::filesystem::remove_all(folder_);
  }

  // A folder picker embedded in a page, as an object element embeds it.
  std::unique_ptr<Page> PageWithPicker(const std::string& document = "document-0000000001") {
    std::unique_ptr<Page> page = OpenPage(document);
    EXPECT_EQ(page->Value({{"op", "create"}, {"class", "Sendaro.BinaryFile.1"}}),
              json::parse(R"({"object":1})"));
    return page;
  }
  static json ShowFolderDialog() {
    return {{"op", "call"}, {"object", 1}, {"name", "ShowFolderDialog"}, {"args", {""}}};
  }

  std::filesystem::path folder_;
  std::string path_;
  sigset_t saved_;
  testsupport::EnvironmentScope environment_;
};

TEST_F(FolderChooserTest, TheChosenFolderComesFromTheDesktopsChooser) {
  environment_.Set("DISPLAY", ":77");
  environment_.Set("PATH", path_.c_str());
  std::unique_ptr<Page> page = PageWithPicker();
  EXPECT_EQ(page->Value(ShowFolderDialog()), "/home/agent/recordings");
  std::string args = testsupport::FileText(folder_ / "args");
  EXPECT_TRUE(args.starts_with("--file-selection\n--directory\n--title=")) << args;
}

TEST_F(FolderChooserTest, WhileTheChooserIsOpenThePageThreadServesThePagesCalls) {
  environment_.Set("DISPLAY", ":77");
  environment_.Set("PATH", path_.c_str());
  std::ofstream(folder_ / "hold") << "";
  std::unique_ptr<Page> page = PageWithPicker();
  Socket socket;
  ASSERT_TRUE(socket.Open(Port(), token_, kOrigin, page->Document()));
  auto chosen = testsupport::Async([&] { return page->Value(ShowFolderDialog()); });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(folder_ / "args"); }));
  socket.Send(Request(100, {{"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}}));
  EXPECT_EQ(socket.Receive().value_or(json()), json::parse(R"({"id":100,"ok":{"object":2}})"));
  std::filesystem::remove(folder_ / "hold");
  EXPECT_EQ(testsupport::Await(chosen, "the folder dialog"), "/home/agent/recordings");
}

TEST_F(FolderChooserTest, WithoutADisplayOrAChooserTheChoiceIsCancelled) {
  struct Case {
    const char* what;
    const char* display;
    std::string path;
    std::string document;
  };
  for (const Case& c :
       {Case{"no display", nullptr, path_, "document-no-display"},
        Case{"no zenity", ":77", (folder_ / "empty").string(), "document-no-zenity"}}) {
    testsupport::EnvironmentScope scope;
    scope.Set("DISPLAY", c.display);
    scope.Set("WAYLAND_DISPLAY", nullptr);
    scope.Set("PATH", c.path.c_str());
    std::unique_ptr<Page> page = PageWithPicker(c.document);
    EXPECT_EQ(page->Value(ShowFolderDialog()), "") << c.what;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "args")) << c.what;
  }
}

}  // namespace
}  // namespace bridgetest
