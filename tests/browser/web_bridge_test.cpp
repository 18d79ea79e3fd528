// The telephone web bridge in the hosting browser: the host page embeds Veltaro, which shows an
// inner page of another origin in an iframe over its element and hands that page the loader
// through SetPageLoader, once per Navigate; the loader's members are synchronous in the inner
// page, and WebParent carries a host-page object there and back.
#include <gtest/gtest.h>

#include <thread>

#include "browser_world.h"

namespace browsertest {
namespace {

// What a script sees while the embedded browser holds no document.
constexpr int32_t kNoDocument = static_cast<int32_t>(0x800A005B);

class WebBridge : public WorldTest<> {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(World().Open(World().Page("bridge_host.html")));
  }
  static std::string Inner(const std::string& query = "") {
    return World().Foreign() + "/bridge_inner.html" + (query.empty() ? "" : "?" + query);
  }
  static void Navigate(const std::string& url) {
    EXPECT_EQ(Browser().Evaluate(Caught("Bridge1.Navigate(" + Quoted(url) + ")")), "no error");
  }
  // The iframe's name, for the automation to reach the inner page.
  static std::string Frame() {
    json name = Browser().Evaluate("frameName()");
    return name.is_string() ? name.get<std::string>() : "";
  }
  static json InInner(const std::string& expression) {
    return Browser().Evaluate(expression, Frame());
  }
  // Waits until the inner page at `search` has received the loader.
  static bool WaitForHandover(const std::string& search) {
    return Browser().WaitFor("frameName() !== ''") &&
           Browser().WaitFor("location.search === " + Quoted(search) + " && loader !== null",
                             Frame());
  }
  static std::string Caught(const std::string& statement) {
    return "(() => { try { " + statement +
           "; return 'no error'; } catch (e) { return [e.number, e instanceof Error]; } })()";
  }
};

TEST_F(WebBridge, GetWebFailsUntilADocumentIsLoadedThenReachesTheInnerGlobals) {
  EXPECT_EQ(Browser().Evaluate(Caught("Bridge1.GetWeb()")), json::array({kNoDocument, true}));
  Navigate(Inner("none"));
  ASSERT_TRUE(Browser().WaitFor(Caught("Bridge1.GetWeb().innerDouble") + " === 'no error'"));
  ASSERT_TRUE(Browser().WaitFor("Bridge1.GetWeb().location.search === '?none'"));
  // Calls and property reads by name on the window run in the inner page.
  EXPECT_EQ(Browser().Evaluate("Bridge1.GetWeb().innerDouble(21)"), 42);
  EXPECT_EQ(Browser().Evaluate("Bridge1.GetWeb().calls"), 0);
  Browser().Evaluate("Bridge1.GetWeb().calls = 5");
  EXPECT_EQ(InInner("calls"), 5);
}

TEST_F(WebBridge, NavigateHandsTheControlOverExactlyOnce) {
  Browser().Evaluate("Bridge1.SetData('first text')");
  Navigate(Inner("throw=2"));
  ASSERT_TRUE(WaitForHandover("?throw=2"));
  // Two calls threw and were retried; the third took the loader, and none came after it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(InInner("calls"), 3);
  EXPECT_EQ(InInner("seen"),
            (json{{"data", "first text"}, {"navigate", "function"}, {"argument", 1}}));
}

TEST_F(WebBridge, APageWithoutTheFunctionIsPolledUntilOneHasIt) {
  Navigate(Inner("none"));
  ASSERT_TRUE(Browser().WaitFor("frameName() !== ''"));
  ASSERT_TRUE(Browser().WaitFor("location.search === '?none'", Frame()));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(InInner("calls"), 0);
  // Defined late, it is called about one tick later.
  Navigate(Inner("late=300"));
  ASSERT_TRUE(WaitForHandover("?late=300"));
  json waited = InInner("calledAt - definedAt");
  ASSERT_TRUE(waited.is_number()) << waited;
  EXPECT_LT(waited.get<double>(), 150.0);
  EXPECT_EQ(InInner("calls"), 1);
}

TEST_F(WebBridge, EachNavigateDeliversOneMoreHandover) {
  Browser().Evaluate("Bridge1.SetWebParent(parentObject)");
  Navigate(Inner("parent&n=1"));
  ASSERT_TRUE(WaitForHandover("?parent&n=1"));
  // The inner page's call into the host page ran there and gave its value back.
  EXPECT_EQ(InInner("seen.doubled"), 42);
  EXPECT_EQ(InInner("seen.arrived"), 1);
  // The next handover goes to whichever document answers first: the one leaving, or the new.
  Navigate(Inner("parent&n=2"));
  ASSERT_TRUE(Browser().WaitFor("arrivals.length === 2"));
  std::this_thread::sleep_for(300ms);
  json arrivals = Browser().Evaluate("arrivals");
  ASSERT_EQ(arrivals.size(), 2u) << arrivals;
  EXPECT_EQ(arrivals[0], "?parent&n=1");
  EXPECT_TRUE(arrivals[1] == "?parent&n=1" || arrivals[1] == "?parent&n=2") << arrivals;
}

TEST_F(WebBridge, ClearWebLeavesThePollingOn) {
  Navigate(Inner("none"));
  ASSERT_TRUE(Browser().WaitFor("frameName() !== ''"));
  ASSERT_TRUE(Browser().WaitFor("location.search === '?none'", Frame()));
  Browser().Evaluate("Bridge1.ClearWeb(), true");
  // The blank page is the host page's own origin: defining the function there is answered by
  // the timer still polling.
  ASSERT_TRUE(Browser().WaitFor(
      "(() => { const w = document.querySelector('#Bridge1 iframe').contentWindow;"
      " return w.location.href === 'about:blank' && w.document.readyState === 'complete'; })()"));
  Browser().Evaluate(
      "window.blankGot = null; Bridge1.WebData = 'blank';"
      " document.querySelector('#Bridge1 iframe').contentWindow"
      ".SetPageLoader = (l) => { blankGot = l.WebData + '|' + typeof l.SetData; }, true");
  EXPECT_TRUE(Browser().WaitFor("blankGot === 'blank|function'"));
}

TEST_F(WebBridge, TheLoaderReadsTheControlsCurrentValues) {
  Browser().Evaluate("Bridge1.SetData('before')");
  Navigate(Inner());
  ASSERT_TRUE(WaitForHandover(""));
  Browser().Evaluate("Bridge1.SetData('after')");
  EXPECT_EQ(InInner("loader.WebData"), "after");
  EXPECT_EQ(InInner("calls"), 1);
  // Writes from the inner page reach the host page's control.
  InInner("loader.WebData = 'from inside'");
  EXPECT_EQ(Browser().Evaluate("Bridge1.WebData"), "from inside");
  InInner("loader.SetData('set inside')");
  EXPECT_EQ(Browser().Evaluate("Bridge1.WebData"), "set inside");
}

TEST_F(WebBridge, WebParentKeepsTheHostPagesObject) {
  Browser().Evaluate("Bridge1.SetWebParent(parentObject)");
  EXPECT_EQ(Browser().Evaluate("Bridge1.GetWebParent() === parentObject"), true);
  EXPECT_EQ(Browser().Evaluate("Bridge1.WebParent === parentObject"), true);
  Navigate(Inner());
  ASSERT_TRUE(WaitForHandover(""));
  // The inner page sees one object for it however it asks, and reaches its functions.
  EXPECT_EQ(InInner("loader.GetWebParent() === loader.WebParent"), true);
  EXPECT_EQ(InInner("loader.GetWebParent().double(4)"), 8);
  // What the inner page hands back is its own object again.
  InInner("window.mine = {}; loader.WebParent = mine");
  EXPECT_EQ(InInner("loader.WebParent === mine"), true);
}

TEST_F(WebBridge, TheFrameCoversTheControlInCssPixels) {
  Navigate(Inner("none"));
  ASSERT_TRUE(Browser().WaitFor("frameName() !== ''"));
  const char* placed =
      "(() => { const s = document.querySelector('#Bridge1 iframe').style;"
      " return [s.left, s.top, s.width, s.height].join(' '); })()";
  // The default extent, 8280x6120 twips, until the element is laid out otherwise.
  EXPECT_TRUE(Browser().WaitFor(std::string(placed) + " === '0px 0px 552px 408px'"));
  Browser().Evaluate("Bridge1.style.width = '200px'; Bridge1.style.height = (2000 / 15) + 'px'");
  EXPECT_TRUE(Browser().WaitFor(std::string(placed) + " === '0px 0px 200px 133px'"))
      << Browser().Evaluate(placed);
}

TEST_F(WebBridge, AnInnerPageOfAnotherOriginGetsOnlyTheLoader) {
  Navigate(Inner());
  ASSERT_TRUE(WaitForHandover(""));
  EXPECT_EQ(InInner("[typeof agentdesk, typeof ActiveXObject, typeof AgentdeskError]"),
            json::array({"undefined", "undefined", "undefined"}));
  // Nothing of ours is a global of the page: only what the page made itself.
  EXPECT_EQ(InInner("Object.keys(window).filter(k => /loader|agentdesk|reply/i.test(k)).sort()"),
            json::array({"SetPageLoader", "loader"}));
  json port = Browser().Command({{"op", "bridgePort"}})["ok"];
  ASSERT_TRUE(port.is_number_integer());
  EXPECT_EQ(InInner("fetch('http://127.0.0.1:" + std::to_string(port.get<int>()) +
                    "/call', {method: 'POST', body: JSON.stringify({op: 'create', class: "
                    "'Veltaro.Veltaro'})}).then(r => r.status, () => 'refused')"),
            "refused");
  // The loader serves it, and its failures are errors there.
  EXPECT_EQ(InInner("loader.Navigate === undefined || typeof loader.GetWeb"), "function");
  EXPECT_EQ(InInner("typeof loader.NoSuchMember"), "undefined");
}

TEST_F(WebBridge, RemovingTheControlRemovesItsFrame) {
  Browser().Evaluate("Bridge1.SetWebParent(parentObject)");
  Navigate(Inner("none"));
  ASSERT_TRUE(Browser().WaitFor("frameName() !== ''"));
  Browser().Evaluate("window.kept = Bridge1; Bridge1.remove(), true");
  EXPECT_TRUE(Browser().WaitFor("document.querySelectorAll('iframe').length === 0"));
  EXPECT_EQ(Browser().Evaluate(Caught("kept.GetWeb()"))[1], true);
}

// The sample desktop's telephony panel, served from an origin of its own that is not allowed.
TEST_F(WebBridge, TheSampleDesktopShowsItsTelephonyPanel) {
  sim::WebOptions options;
  options.address = SuiteAddress(10);
  options.root = AGENTDESK_SOURCE_DIR "/examples/agent-desktop";
  sim::WebServer panel(options);
  std::string error;
  ASSERT_TRUE(panel.Start(&error)) << error;
  ASSERT_TRUE(World().Open(World().Desk() +
                           "/index.html?panel=" + QueryValue(panel.Origin() + "/telephony.html")));
  // The panel got the control, and shows what the desktop handed it. The handover is awaited in
  // the panel itself, as the other cases do: no call into the control while it is under way.
  const std::string frame = "(document.querySelector('#Phone1 iframe') || {}).name || ''";
  ASSERT_TRUE(Browser().WaitFor(frame + " !== ''"));
  json name = Browser().Evaluate(frame);
  ASSERT_TRUE(name.is_string());
  ASSERT_TRUE(Browser().WaitFor("loader !== null", name.get<std::string>()));
  EXPECT_EQ(Browser().Evaluate("Phone1.GetWeb().loader === Phone1"), true);
  ASSERT_TRUE(
      Browser().WaitFor("Phone1.GetWeb().document.getElementById('desk').innerText === "
                        "'agent 1001 at 8001, Logged off'"));
  // Its button calls back into the desktop, all within the desktop's own call.
  EXPECT_EQ(Browser().Evaluate("Phone1.GetWeb().Dial(), Phone1.GetWeb().document"
                               ".getElementById('answer').innerText"),
            "the desktop took 13900139000");
  EXPECT_EQ(
      Browser().Evaluate("[panelDials, document.getElementById('lastResult').innerText]"),
      json::array({json::array({"13900139000"}), "the telephony panel asks to dial 13900139000"}));
  panel.Stop();
}

}  // namespace
}  // namespace browsertest
