// Who may talk to the bridge: the token, an allowed Origin and the bridge's own Host on every
// request and WebSocket upgrade; refusals change nothing and never log the token.
#include <gtest/gtest.h>

#include <optional>

#include "bridge_fixture.h"

namespace bridgetest {
namespace {

// One caller that lacks a single right. A row spoils one field and leaves the others at the
// bridge's own values, so a request that is let in points to the check that failed.
struct Intruder {
  const char* what;
  // An empty string differs from nullopt here: Post then leaves the token header out altogether,
  // while nullopt sends the valid token.
  std::optional<std::string> token;  // nullopt: the bridge's own
  std::string origin;
  std::string host;  // "": the bridge's own
};

// The size of this table sets the expected number of log lines in the first test: a new row adds
// two, one for its POST and one for its upgrade.
const std::vector<Intruder>& Intruders() {
  static const std::vector<Intruder> cases = {
      {"no token", "", kOrigin, ""},
      {"a wrong token", "0123456789abcdef0123456789abcdef", kOrigin, ""},
      {"a foreign origin", std::nullopt, "http://evil.example", ""},
      {"no origin", std::nullopt, "", ""},
      {"a rebound host name", std::nullopt, kOrigin, "evil.example"},
      {"another name of the loopback", std::nullopt, kOrigin, "localhost"},
  };
  return cases;
}

class SecurityTest : public BridgeTest {
 protected:
  // The port is the right one even for a wrong name, so the name alone is at fault: with port
  // 8123, "localhost" becomes "localhost:8123".
  std::string HostOf(const Intruder& intruder) {
    return (intruder.host.empty() ? "127.0.0.1" : intruder.host) + ":" + std::to_string(Port());
  }
  std::string TokenFor(const Intruder& intruder) { return intruder.token.value_or(token_); }

  http::request<http::string_body> Post(const Intruder& intruder, const json& body) {
    http::request<http::string_body> request(http::verb::post, "/call", 11);
    request.set(http::field::host, HostOf(intruder));
    // Setting an empty value would still send an Origin field; the "no origin" row needs the field
    // to be absent.
    if (!intruder.origin.empty()) request.set(http::field::origin, intruder.origin);
    std::string token = TokenFor(intruder);
    if (!token.empty()) request.set("X-Agentdesk-Token", token);
    request.set("X-Agentdesk-Document", "intruder-00000000001");
    request.set(http::field::content_type, "application/json");
    request.body() = body.dump();
    return request;
  }
};

TEST_F(SecurityTest, RequestsAndUpgradesWithoutTheRightsAreRefusedAndChangeNothing) {
  ::testing::internal::CaptureStderr();
  for (const Intruder& intruder : Intruders()) {
    // The body is a valid create for a registered class. If a refusal came too late, the object
    // would exist and its document would show in DocumentCount below.
    Reply reply = Exchange(
        Port(), Post(intruder, {{"id", 1}, {"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}}));
    EXPECT_EQ(reply.status, 403u) << intruder.what;
    // The upgrade uses a document id of its own, so a document opened by either route would be
    // counted.
    EXPECT_EQ(UpgradeStatus(Port(), TokenFor(intruder), intruder.origin, "intruder-00000000002",
                            HostOf(intruder)),
              403u)
        << intruder.what;
  }
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(bridge_->DocumentCount(), 0u);
  // One line for each refusal, saying why, and never the token.
  size_t lines = std::count(log.begin(), log.end(), '\n');
  // Six rows, each refused once as a call and once as an upgrade, make 12 lines.
  EXPECT_EQ(lines, 2 * Intruders().size()) << log;
  EXPECT_EQ(log.find(token_), std::string::npos) << log;
  // Five texts are enough for six rows, because the two rows with a wrong host share the last one.
  for (const char* reason :
       {"no token", "wrong token", "origin not allowed", "no Origin", "Host is not 127.0.0.1:"})
    EXPECT_NE(log.find(reason), std::string::npos) << reason << " in\n" << log;
  // The rightful page still gets in, both ways; the bridge's subprotocol is not the token's.
  std::unique_ptr<Page> page = OpenPage();
  EXPECT_EQ(page->Value({{"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}}),
            json::parse(R"({"object":1})"));
  Socket socket;
  // The socket joins the document the page has just used, so both routes are shown to work for the
  // same document.
  ASSERT_TRUE(socket.Open(Port(), token_, kOrigin, page->Document()));
  EXPECT_EQ(socket.Protocol(), "agentdesk");
}

// A refused request's body is never read: the answer comes although the body never does.
TEST_F(SecurityTest, RefusesBeforeReadingTheBody) {
  ::testing::internal::CaptureStderr();
  // The test writes to a plain socket because it has to send a head without its body. The context
  // is declared first, since the socket refers to it and must be destroyed before it.
  net::io_context io;
  tcp::socket socket = Connect(io, Port());
  // The head promises 100,000,000 bytes and none follow. A bridge that waited for them before
  // checking the Origin would send no answer to the read below.
  std::string head = "POST /call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) +
                     "\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\n"
                     "Content-Length: 100000000\r\n\r\n";
  net::write(socket, net::buffer(head));
  http::response<http::string_body> response;
  beast::flat_buffer buffer;
  beast::error_code ec;
  http::read(socket, buffer, response, ec);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(response.result_int(), 403u);
  // The connection has to close: the promised bytes are still outstanding, and on a kept
  // connection whatever came next would be taken for that body.
  EXPECT_FALSE(response.keep_alive());
}

TEST_F(SecurityTest, PreflightsAnsweredForAllowedOriginsOnlyAndCachedLong) {
  // Like a browser's preflight, this names the token header among those the real call will carry
  // but sends no token, so the answer can depend on Origin and Host alone.
  auto preflight = [&](const std::string& origin) {
    http::request<http::string_body> request(http::verb::options, "/call", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(Port()));
    request.set(http::field::origin, origin);
    request.set(http::field::access_control_request_method, "POST");
    request.set(http::field::access_control_request_headers,
                "content-type,x-agentdesk-document,x-agentdesk-seen,x-agentdesk-token");
    return Exchange(Port(), request);
  };
  Reply allowed = preflight(kOrigin);
  EXPECT_EQ(allowed.status, 204u);
  EXPECT_EQ(allowed.message[http::field::access_control_allow_origin], kOrigin);
  // The value is in seconds, so a browser may reuse the answer for up to 24 hours, or less where
  // it has a lower limit of its own.
  EXPECT_EQ(allowed.message[http::field::access_control_max_age], "86400");
  // The search is case-sensitive: the reply must use this spelling although the request listed the
  // names in lower case.
  std::string headers(allowed.message[http::field::access_control_allow_headers]);
  for (const char* header : {"X-Agentdesk-Token", "X-Agentdesk-Document", "X-Agentdesk-Seen"})
    EXPECT_NE(headers.find(header), std::string::npos) << header;
  ::testing::internal::CaptureStderr();
  Reply foreign = preflight("http://evil.example");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(foreign.status, 403u);
  // Reading an absent field gives an empty string, so this holds when the refusal carries no such
  // header.
  EXPECT_EQ(foreign.message[http::field::access_control_allow_origin], "");
}

// The probe a page may make without the token: an empty answer to allowed origins, kept alive,
// and refused to any other origin or name as the calls are.
TEST_F(SecurityTest, TheProbeAnswersAllowedOriginsOnly) {
  // Unlike an Intruder's, the host here is complete with its port, and the row says which status
  // it expects because one of them succeeds.
  struct Case {
    const char* what;
    std::string origin, host;
    unsigned status;
  };
  const std::string own = "127.0.0.1:" + std::to_string(Port());
  const Case cases[] = {
      {"an allowed origin", kOrigin, own, 204},
      {"a foreign origin", "http://evil.example", own, 403},
      {"no origin", "", own, 403},
      {"a rebound host name", kOrigin, "evil.example:" + std::to_string(Port()), 403},
  };
  for (const Case& probe : cases) {
    SCOPED_TRACE(probe.what);
    http::request<http::string_body> request(http::verb::get, "/alive", 11);
    request.set(http::field::host, probe.host);
    if (!probe.origin.empty()) request.set(http::field::origin, probe.origin);
    ::testing::internal::CaptureStderr();
    Reply reply = Exchange(Port(), request);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, probe.status);
    EXPECT_EQ(reply.message[http::field::access_control_allow_origin],
              probe.status == 204 ? kOrigin : "");
    // One status decides three things: a 204 keeps the connection and has no body, a 403 closes it
    // and explains itself in a short text.
    EXPECT_EQ(reply.message.keep_alive(), probe.status == 204);
    EXPECT_EQ(reply.message.body(), probe.status == 204 ? "" : "forbidden\n");
  }
}

// The SDK itself is no secret: it is served to anyone who names the bridge by its address, and
// holds no token. The bootstrap holds the token after its origin check only.
TEST_F(SecurityTest, TheServedSdkHoldsNoTokenAndTheBootstrapChecksTheOriginFirst) {
  // The request has neither Origin nor token, just the right Host, and is still served.
  http::request<http::string_body> request(http::verb::get, "/agentdesk.js", 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(Port()));
  Reply sdk = Exchange(Port(), request);
  EXPECT_EQ(sdk.status, 200u);
  EXPECT_NE(sdk.message.body().find("agentdeskSdk"), std::string::npos);
  EXPECT_EQ(sdk.message.body().find(token_), std::string::npos);
  std::string bootstrap = bridge_->BootstrapScript();
  // Offsets in the script's text stand for the order of its steps: the origin test has to come
  // before the place where the token appears.
  size_t check = bootstrap.find("origins.indexOf(");
  ASSERT_NE(check, std::string::npos);
  EXPECT_LT(check, bootstrap.find(token_));
  EXPECT_NE(bootstrap.find(std::string("[\"") + kOrigin + "\"]"), std::string::npos);
}

TEST(PageBridgeStart, RefusesOriginsThatAreNoOrigins) {
  boundary::RegistryStore store(testsupport::RegistryPath());
  // Browsers send "null" as the Origin of pages without a real one, so allowing it would admit
  // unrelated pages. The last entry has a quote and a space, which no serialized origin contains.
  for (const char* origin : {"", "null", "http://a\" b"}) {
    // Declared inside the loop so that a message left by one origin cannot pass for the next
    // one's.
    std::string error;
    EXPECT_EQ(agentdesk::browser::PageBridge::Start(store, {{origin}}, error), nullptr) << origin;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace bridgetest
