// Every way a document goes releases its objects, and only its own: navigating away, reloading,
// removing its frame, closing its window and a crashed renderer each leave the agent control's
// listener port free and the document's threads ended. Documents side by side have page threads
// of their own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "browser_world.h"

namespace browsertest {
namespace {

namespace fs = std::filesystem;

// Whether something listens on `port` of every address: a listener holds it even for a socket
// that may reuse addresses.
bool PortHeld(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  bool held = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
  close(fd);
  return held;
}

// Waits, bounded, for `done`.
template <typename Done>
bool Eventually(Done done, std::chrono::milliseconds bound = 10s) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class DocumentRelease : public WorldTest<> {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // The count of agentdesk's threads with one document of no controls open.
    ASSERT_TRUE(World().Open(World().Page("plain.html")));
    Browser().Do("waitDocuments", {{"count", 1}});
    baseline_ = Threads();
  }
  size_t Threads() const {
    size_t count = 0;
    std::error_code gone;
    for ([[maybe_unused]] const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(Browser().Pid()) + "/task", gone))
      ++count;
    return count;
  }
  std::string ControlPage() const {
    return World().Page("control.html", "server1=" + World().ServerAddress(1) +
                                            "&server2=" + World().ServerAddress(2));
  }
  std::string FramesOfControls() const {
    return World().Page(
        "frames.html", "left=" + QueryValue(ControlPage()) + "&right=" + QueryValue(ControlPage()));
  }
  // The port of the control in `frame` once it listens.
  int PortIn(const std::string& frame = "") {
    EXPECT_TRUE(Browser().WaitFor("typeof port == 'number' && port > 0", frame));
    int port = Browser().Evaluate("port", frame).get<int>();
    EXPECT_TRUE(PortHeld(port)) << port;
    return port;
  }
  // The document's port is free again and agentdesk is back to the threads of one bare document.
  void ExpectReleased(int port) {
    EXPECT_TRUE(Eventually([&] { return !PortHeld(port); })) << "port " << port << " still held";
    EXPECT_TRUE(Eventually([&] { return Threads() == baseline_; }))
        << Threads() << " threads, " << baseline_ << " with one bare document";
  }
  void WaitDocuments(size_t count) {
    json answer = Browser().Command({{"op", "waitDocuments"}, {"count", count}});
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  }
  size_t baseline_ = 0;
};

TEST_F(DocumentRelease, NavigatingAwayReleasesTheDocumentsObjects) {
  ASSERT_TRUE(World().Open(ControlPage()));
  int port = PortIn();
  EXPECT_GT(Threads(), baseline_);
  ASSERT_TRUE(World().Open(World().Page("plain.html")));
  WaitDocuments(1);
  ExpectReleased(port);
}

TEST_F(DocumentRelease, ReloadingReleasesTheOldDocumentsObjects) {
  ASSERT_TRUE(World().Open(ControlPage()));
  int port = PortIn();
  Browser().Do("reload");
  int again = PortIn();
  EXPECT_NE(again, port);
  WaitDocuments(1);
  EXPECT_TRUE(Eventually([&] { return !PortHeld(port); }));
  ASSERT_TRUE(World().Open(World().Page("plain.html")));
  ExpectReleased(again);
}

TEST_F(DocumentRelease, RemovingAFrameReleasesThatFramesObjectsOnly) {
  ASSERT_TRUE(World().Open(FramesOfControls()));
  int left = PortIn("left"), right = PortIn("right");
  WaitDocuments(3);
  Browser().Do("removeFrame", {{"frame", "left"}});
  WaitDocuments(2);
  EXPECT_TRUE(Eventually([&] { return !PortHeld(left); }));
  EXPECT_TRUE(PortHeld(right));
  EXPECT_EQ(Browser().Evaluate("initialized", "right"), true);
  ASSERT_TRUE(World().Open(World().Page("plain.html")));
  ExpectReleased(right);
}

TEST_F(DocumentRelease, ClosingAWindowReleasesItsDocumentsObjects) {
  Browser().Evaluate("window.popup = window.open(" + Quoted(ControlPage()) + ", '_blank'); true");
  ASSERT_TRUE(Browser().WaitFor("popup.document.readyState == 'complete' && popup.port > 0"));
  int port = Browser().Evaluate("popup.port").get<int>();
  EXPECT_TRUE(PortHeld(port));
  WaitDocuments(2);
  Browser().Evaluate("popup.close(); true");
  WaitDocuments(1);
  ExpectReleased(port);
  // The first window is still the one shown.
  EXPECT_EQ(Browser().Evaluate("document.title"), "plain");
}

TEST_F(DocumentRelease, ACrashedRendererReleasesItsDocumentsObjects) {
  ASSERT_TRUE(World().Open(ControlPage()));
  int port = PortIn();
  Browser().Do("crash");
  WaitDocuments(0);
  EXPECT_TRUE(Eventually([&] { return !PortHeld(port); }));
  // The window survives its renderer: reloaded, it serves again.
  Browser().Do("reload");
  int again = PortIn();
  ASSERT_TRUE(World().Open(World().Page("plain.html")));
  ExpectReleased(again);
}

TEST_F(DocumentRelease, DocumentsSideBySideHaveTheirOwnPageThreads) {
  ASSERT_TRUE(World().Open(FramesOfControls()));
  PortIn("left");
  PortIn("right");
  // The left document's page thread is busy with a command the server answers late; the right
  // one's synchronous call is served meanwhile.
  sim::ScriptedReply late;
  late.delay = 3s;
  World().FirstServer().Script("Hold", late);
  Browser().Evaluate(
      "window.holding = 'pending'; agentdesk.create('CORVANE.CorvaneCtrl.1').then(async (c) => {"
      " await c.Initialize3(" +
          Quoted(World().ServerAddress(1)) +
          ", '', '0');"
          " window.sent = true; holding = await c.ActionHold(); }); true",
      "left");
  ASSERT_TRUE(Browser().WaitFor("window.sent === true", "left"));
  ASSERT_TRUE(World().FirstServer().WaitForRequests(1, 5s));
  EXPECT_EQ(Browser().Evaluate("[Corvane1.sCPID, (Corvane1.LocalPort & 0xFFFF) > 0]", "right"),
            json::array({"1", true}));
  EXPECT_EQ(Browser().Evaluate("holding", "left"), "pending");
  EXPECT_TRUE(Browser().WaitFor("holding === true", "left"));
  World().FirstServer().ClearScripts();
}

}  // namespace
}  // namespace browsertest
