// The bridge is for the allowed origins only: a document of another origin, at the top or in a
// frame, gets no SDK and leaves no trace of the token, cannot reach the bridge even with the
// token in hand, and a public origin is kept off loopback by the browser itself unless it is
// allowed. The token shows up in no log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser_world.h"

namespace browsertest {
namespace {

namespace fs = std::filesystem;

WorldOptions PublicServers() {
  return {.publicServers = true};
}

class Security : public WorldTest<PublicServers> {
 protected:
  // The token of the allowed document on display, as its SDK sends it with a synchronous call.
  std::string CaptureToken() {
    json token = Browser().Evaluate(
        "(() => { let token = null; const set = XMLHttpRequest.prototype.setRequestHeader;"
        " XMLHttpRequest.prototype.setRequestHeader = function (name, value) {"
        "   if (name === 'X-Agentdesk-Token') token = value; return set.call(this, name, value); };"
        " try { new ActiveXObject('Sendaro.TextFile.1'); } finally {"
        "   XMLHttpRequest.prototype.setRequestHeader = set; }"
        " return token; })()");
    EXPECT_TRUE(token.is_string()) << token.dump();
    return token.is_string() ? token.get<std::string>() : "";
  }
  // What the top document gets when it tries the bridge with `token` ("" for none): a
  // synchronous POST, a fetch and a WebSocket.
  json TryTheBridge(const std::string& token) {
    std::string port = std::to_string(Browser().Do("bridgePort").get<int>());
    std::string base = "127.0.0.1:" + port;
    return Browser().Evaluate(
        "(async () => { const token = " + Quoted(token) +
        "; const tried = {};"
        " const body = JSON.stringify({id: 1, op: 'create', class: 'CORVANE.CorvaneCtrl.1'});"
        " try { const x = new XMLHttpRequest(); x.open('POST', 'http://" +
        base +
        "/call', false);"
        "   if (token) x.setRequestHeader('X-Agentdesk-Token', token);"
        "   x.setRequestHeader('X-Agentdesk-Document', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa');"
        "   x.send(body); tried.post = x.status; } catch (e) { tried.post = e.name; }"
        " try { const r = await fetch('http://" +
        base +
        "/call', {method: 'POST', body,"
        "   mode: 'no-cors'}); tried.fetch = r.type; } catch (e) { tried.fetch = e.name; }"
        " tried.socket = await new Promise((done) => { const protocols = ['agentdesk'];"
        "   if (token) protocols.push('agentdesk.token.' + token);"
        "   const s = new WebSocket('ws://" +
        base +
        "/session?document=bbbbbbbbbbbbbbbbbbbbbbbb',"
        "     protocols); s.onopen = () => { s.close(); done('open'); };"
        "   s.onerror = () => done('error'); });"
        " return tried; })()");
  }
  // Refusals the bridge has logged of requests from `origin`.
  size_t Refusals(const std::string& origin) {
    std::string log = Browser().ErrorOutput();
    size_t count = 0;
    std::string mark = "agentdesk bridge: refused ";
    for (size_t at = 0; (at = log.find(mark, at)) != std::string::npos; at += mark.size()) {
      size_t end = log.find('\n', at);
      if (log.substr(at, end - at).find("Origin \"" + origin + "\"") != std::string::npos) ++count;
    }
    return count;
  }
  static constexpr const char* kNoTrace =
      "[typeof agentdesk, typeof ActiveXObject, typeof AgentdeskError,"
      " typeof Corvane1.Initialize3,"
      " Object.getOwnPropertyNames(window).filter((n) => /agentdesk|bootstrap/i.test(n))]";
};

TEST_F(Security, ADocumentOfAnotherOriginGetsNothing) {
  ASSERT_TRUE(World().Open(World().Foreign() + "/legacy.html"));
  EXPECT_EQ(Browser().Evaluate(kNoTrace),
            json::array({"undefined", "undefined", "undefined", "undefined", json::array()}));
  Browser().Do("waitDocuments", {{"count", 0}});
  // The same page from an allowed origin has them all.
  ASSERT_TRUE(World().Open(World().Page("legacy.html")));
  EXPECT_EQ(
      Browser().Evaluate("[typeof agentdesk, typeof ActiveXObject, typeof Corvane1.Initialize3]"),
      json::array({"object", "function", "function"}));
}

TEST_F(Security, AFrameOfAnotherOriginGetsNothingInAnAllowedPage) {
  ASSERT_TRUE(World().Open(
      World().Page("frames.html", "own=" + QueryValue(World().Page("legacy.html")) +
                                      "&other=" + QueryValue(World().Foreign() + "/legacy.html"))));
  ASSERT_TRUE(Browser().WaitFor("document.readyState == 'complete'", "other"));
  ASSERT_TRUE(Browser().WaitFor("typeof Corvane1.sCPID == 'string'", "own"));
  EXPECT_EQ(Browser().Evaluate(kNoTrace, "other"),
            json::array({"undefined", "undefined", "undefined", "undefined", json::array()}));
  EXPECT_EQ(Browser().Evaluate("typeof agentdesk"), "object");
  Browser().Do("waitDocuments", {{"count", 2}});
}

TEST_F(Security, ADocumentOfAnotherOriginCannotReachTheBridgeEvenWithTheToken) {
  ASSERT_TRUE(World().Open(World().Page("plain.html")));
  std::string token = CaptureToken();
  ASSERT_EQ(token.size(), 32u);
  ASSERT_TRUE(World().Open(World().Foreign() + "/plain.html"));
  // The allowed document's session is gone; nothing the foreign one tries starts another.
  Browser().Do("waitDocuments", {{"count", 0}});
  for (const std::string& tried : {std::string(), token}) {
    size_t before = Refusals(World().Foreign());
    json outcome = TryTheBridge(tried);
    // The POST never gets an answer the page may read; fetch only an opaque one.
    EXPECT_EQ(outcome, (json{{"post", "NetworkError"}, {"fetch", "opaque"}, {"socket", "error"}}))
        << (tried.empty() ? "without" : "with") << " the token";
    EXPECT_GT(Refusals(World().Foreign()), before) << outcome.dump();
    EXPECT_EQ(Browser().Do("documents"), 0);
  }
}

TEST_F(Security, APublicOriginReachesTheBridgeOnlyWhenAllowed) {
  // The allowed public origin was granted loopback access: its controls work.
  ASSERT_TRUE(World().Open(World().PublicPages() + "/legacy.html"));
  EXPECT_EQ(Browser().Evaluate("Corvane1.sCPID"), "1");
  // Another public origin is stopped by the browser before anything reaches the bridge.
  ASSERT_TRUE(World().Open(World().PublicForeign() + "/plain.html"));
  size_t before = Browser().ErrorOutput().size();
  json outcome = TryTheBridge("");
  EXPECT_EQ(outcome, (json{{"post", "NetworkError"}, {"fetch", "TypeError"}, {"socket", "error"}}));
  EXPECT_EQ(Browser().ErrorOutput().substr(before).find("agentdesk bridge: refused"),
            std::string::npos);
}

TEST_F(Security, TheTokenAppearsInNoLog) {
  ASSERT_TRUE(World().Open(World().Page("legacy.html")));
  std::string token = CaptureToken();
  ASSERT_EQ(token.size(), 32u);
  // Requests that the bridge refuses and logs, a call that reaches the CTI server.
  ASSERT_TRUE(World().Open(World().Foreign() + "/plain.html"));
  TryTheBridge(token);
  ASSERT_TRUE(World().Open(World().Page("legacy.html")));
  Browser().Evaluate("Corvane1.Initialize3(" + Quoted(World().ServerAddress(1)) +
                     ", '', '0') &&"
                     " Corvane1.GetServerStatus(" +
                     Quoted(World().ServerAddress(1)) + ")");
  EXPECT_EQ(Browser().ErrorOutput().find(token), std::string::npos);
  for (const sim::RecordedRequest& request : World().FirstServer().Requests())
    EXPECT_EQ(request.raw.find(token), std::string::npos) << request.target;
  // Nor does the browser write it anywhere in its profile, its own log included.
  for (const auto& entry : fs::recursive_directory_iterator(World().Scratch() / "tmp")) {
    if (!entry.is_regular_file() || entry.file_size() > (8 << 20)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes.find(token), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace browsertest
