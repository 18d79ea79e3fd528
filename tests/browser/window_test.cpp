// The window helper in a browser with windows (Chromium under Xvfb, openbox managing it): restore
// from each other state, show leaving the state as it is, resizing from the top-left corner; the
// page's own view of its window and the browser's agree. Made by script alone it has no window.
#include <gtest/gtest.h>

#include <thread>

#include "browser_world.h"
#include "headed_display.h"

namespace browsertest {
namespace {

class BrowserWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder("display");
    display_ = new HeadedDisplay();
    if (!display_->Start(folder_->Path())) return;
    WorldOptions options;
    options.headed = true;
    options.environment = {{"DISPLAY", display_->Name()}};
    options.unset = {"WAYLAND_DISPLAY"};
    world_ = new BrowserWorld(options);
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
    delete display_;
    delete folder_;
  }
  void SetUp() override {
    ASSERT_FALSE(display_->Name().empty()) << display_->Error();
    ASSERT_TRUE(world_ && world_->Ready());
    ASSERT_TRUE(world_->Open(world_->Page("window.html")));
    ASSERT_TRUE(Put("normal"));
  }

  static HostedBrowser& Browser() { return world_->Browser(); }

  // The window as the browser has it: left, top, width, height, windowState.
  static json Window() {
    json answer = Browser().Command({{"op", "window"}});
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", json::object());
  }
  // Puts the window in `state` and waits until the window manager has done it. A window
  // minimized from maximized comes back maximized: the state is asked for again.
  static bool Put(const std::string& state) {
    for (int ask = 0; ask < 3; ++ask) {
      json answer = Browser().Command({{"op", "window"}, {"state", state}});
      EXPECT_TRUE(answer.contains("ok")) << state << ": " << answer.dump();
      // The bounds follow the state a little later: done once they read the same a few times.
      json last;
      int steady = 0;
      for (int i = 0; i < 60; ++i) {
        json now = Window();
        steady = now == last ? steady + 1 : 0;
        last = now;
        if (now.value("windowState", "") == state && steady >= 3) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (last.value("windowState", "") == state) return true;
    }
    ADD_FAILURE() << "the window did not become " << state << ": " << Window().dump();
    return false;
  }
  // Whether the page comes to see its window at that size. It learns of a change once its call
  // has returned, as it learns of one the user makes.
  static bool PageSees(int width, int height) {
    return Browser().WaitFor("window.outerWidth == " + std::to_string(width) +
                             " && window.outerHeight == " + std::to_string(height));
  }

  static inline ScratchFolder* folder_ = nullptr;
  static inline HeadedDisplay* display_ = nullptr;
  static inline BrowserWorld* world_ = nullptr;
};

TEST_F(BrowserWindow, RestoreBringsTheNormalStateFromEveryOther) {
  for (const char* state : {"minimized", "maximized", "fullscreen"}) {
    SCOPED_TRACE(state);
    ASSERT_TRUE(Put(state));
    EXPECT_EQ(Browser().Evaluate("Helper.SetWindowState('RESTORE')"), 0);
    EXPECT_EQ(Window().value("windowState", ""), "normal");
  }
}

TEST_F(BrowserWindow, AnyOtherStateShowsTheWindowAsItIs) {
  for (const char* state : {"maximized", "minimized", "normal"}) {
    SCOPED_TRACE(state);
    ASSERT_TRUE(Put(state));
    json before = Window();
    EXPECT_EQ(Browser().Evaluate("[Helper.SetWindowState('max'), Helper.SetWindowState('')]"),
              json::array({0, 0}));
    // Given the window manager a moment to carry out anything asked of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    json after = Window();
    EXPECT_EQ(after.value("windowState", ""), state);
    if (std::string(state) != "minimized") {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(BrowserWindow, ResizeKeepsTheCornerAndEachSizeNotGiven) {
  ASSERT_EQ(Browser().Evaluate("Helper.ResizeWindow(900, 640)"), 0);
  json start = Window();
  EXPECT_EQ(start.value("width", 0), 900);
  EXPECT_EQ(start.value("height", 0), 640);

  struct Case {
    int width, height;
    int expectedWidth, expectedHeight;
  };
  for (Case c : {Case{800, 0, 800, 640}, Case{0, 0, 800, 640}, Case{0, 560, 800, 560},
                 Case{720, 500, 720, 500}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(Browser().Evaluate("Helper.ResizeWindow(" + std::to_string(c.width) + ", " +
                                 std::to_string(c.height) + ")"),
              0);
    json window = Window();
    EXPECT_EQ(window.value("width", 0), c.expectedWidth);
    EXPECT_EQ(window.value("height", 0), c.expectedHeight);
    EXPECT_EQ(window.value("left", -1), start.value("left", -2));
    EXPECT_EQ(window.value("top", -1), start.value("top", -2));
    EXPECT_TRUE(PageSees(c.expectedWidth, c.expectedHeight));
  }
}

TEST_F(BrowserWindow, AWindowNotInTheNormalStateIsRestoredBeforeItIsResized) {
  ASSERT_EQ(Browser().Evaluate("Helper.ResizeWindow(900, 640)"), 0);
  for (const char* state : {"maximized", "minimized", "fullscreen"}) {
    SCOPED_TRACE(state);
    ASSERT_TRUE(Put(state));
    EXPECT_EQ(Browser().Evaluate("Helper.ResizeWindow(800, 0)"), 0);
    json window = Window();
    EXPECT_EQ(window.value("windowState", ""), "normal");
    EXPECT_EQ(window.value("width", 0), 800);
    EXPECT_EQ(window.value("height", 0), 640);
    EXPECT_TRUE(PageSees(800, 640));
    ASSERT_EQ(Browser().Evaluate("Helper.ResizeWindow(900, 0)"), 0);
  }
}

TEST_F(BrowserWindow, APopupIsAWindowOfItsOwn) {
  ASSERT_EQ(Browser().Evaluate("Helper.ResizeWindow(900, 640)"), 0);
  ASSERT_TRUE(Browser().Evaluate("window.popup = window.open('window.html', 'helperPopup', "
                                 "'popup,width=500,height=400'); !!window.popup") == true);
  ASSERT_TRUE(Browser().WaitFor(
      "popup.document.readyState == 'complete' && typeof popup.Helper.ResizeWindow == 'function'"));
  EXPECT_EQ(Browser().Evaluate("popup.Helper.ResizeWindow(640, 480)"), 0);
  EXPECT_EQ(Browser().Evaluate("[popup.outerWidth, popup.outerHeight]"), json::array({640, 480}));
  json main = Window();
  EXPECT_EQ(main.value("width", 0), 900);
  EXPECT_EQ(main.value("height", 0), 640);
  Browser().Evaluate("popup.close(), true");
}

TEST_F(BrowserWindow, AHelperMadeByScriptAloneHasNoWindow) {
  ASSERT_TRUE(Put("maximized"));
  EXPECT_EQ(Browser().Evaluate("const loose = new ActiveXObject('Sendaro.WindowHelper'); "
                               "[loose.SetWindowState('restore'), loose.ResizeWindow(800, 600)]"),
            json::array({-1, -1}));
  EXPECT_EQ(Window().value("windowState", ""), "maximized");
}

TEST_F(BrowserWindow, TheSampleDesktopComesUpWhenACallRings) {
  ASSERT_TRUE(world_->Open(world_->Desk() + "/index.html?server1=" + world_->ServerAddress(1) +
                           "&server2=" + world_->ServerAddress(2) + "&port=0&password=secret"));
  ASSERT_TRUE(Browser().WaitFor("typeof Logon == 'function' && document.readyState == 'complete'"));
  Browser().Evaluate("document.getElementById('logon').click(), true");
  ASSERT_TRUE(Browser().WaitFor("document.getElementById('state').innerText == 'Logged on'"));
  ASSERT_TRUE(Put("minimized"));
  ASSERT_TRUE(world_->FirstServer().InjectInboundCall("13800138000", "order-42"));
  EXPECT_TRUE(Browser().WaitFor("document.getElementById('state').innerText == 'Ringing'"));
  EXPECT_EQ(Window().value("windowState", ""), "normal");
  EXPECT_TRUE(
      Browser().Evaluate("document.getElementById('log').innerText.includes("
                         "'SetWindowState(\"restore\") -> 0')"));
}

// The page printer's preview is the browser's own. The page waits in it, as in its own print(),
// until the agent closes it, so this case comes last: the suite's end closes the browser with it.
TEST_F(BrowserWindow, PrintOpensTheBrowsersOwnPreview) {
  ASSERT_TRUE(world_->Open(world_->Page("print.html")));
  auto previews = [] {
    int count = 0;
    for (const json& target : Browser().Command({{"op", "targets"}}).value("ok", json::array()))
      count += target.value("url", "").starts_with("chrome://print/");
    return count;
  };
  ASSERT_EQ(previews(), 0);
  EXPECT_EQ(Browser().Evaluate("Printer.TemplateUri = 'print-template.css'; Printer.Print()"), 0);
  for (int i = 0; i < 300 && previews() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(previews(), 1);
}

}  // namespace
}  // namespace browsertest
