/*
 * Runs the HTTP client against a simulated CTI server on loopback and checks the bytes it sends,
 * how each kind of failure shows in the reply, and the limits on time and size. Most tests start
 * the server through the fixture, script a reply where they need one, send a request and then
 * compare the reply and the server's record of what arrived. The URLs carry no port, so the
 * listeners sit on port 80, each on an address of its own. Plain tests at the end cover URL
 * splitting and the no-proxy list.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_proxy.h"
#include "sim/cti_server.h"
#include "support/environment.h"
#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test has addresses of its own: CTest runs them side by side.
constexpr char kNobody[] = "127.0.0.23";
constexpr char kFullBacklog[] = "127.0.0.25";
constexpr char kProxy[] = "127.0.0.26";
// Nothing listens here. A request that goes through the proxy is answered by the proxy, and one
// sent straight here is refused, which is how the proxy test tells the two routes apart.
constexpr char kBehindProxy[] = "127.0.0.27";
constexpr char kReadModes[] = "127.0.0.43";

sim::CtiOptions ServerAt(const char* address) {
  sim::CtiOptions options;
  options.address = address;
  options.probe = false;
  options.model = false;
  return options;
}

// The + 4 keeps the blank line that ends the headers, so a comparison with this text also shows
// that no further header follows.
std::string Head(const sim::RecordedRequest& request) {
  return request.raw.substr(0, request.raw.find("\r\n\r\n") + 4);
}

// Tests reach the simulator directly whatever proxy the machine is configured with.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      environment_.Set(name, nullptr);
  }
  // server_ is null in a test that runs a server of its own, such as the proxy test, so the stop
  // is conditional.
  void TearDown() override {
    if (server_) server_->Stop();
  }

  // Starts the simulator and remembers its address for Url(). A failed ASSERT returns from this
  // helper alone, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to end the test too.
  void Serve(const char* address) {
    address_ = address;
    server_ = std::make_unique<sim::CtiServer>(ServerAt(address));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  // The scheme is in capitals, so each request built here also needs the client to accept it in
  // any letter case.
  std::string Url(const std::string& pathAndQuery) { return "HTTP://" + address_ + pathAndQuery; }

  testsupport::EnvironmentScope environment_;
  std::string address_;
  std::unique_ptr<sim::CtiServer> server_;
  // 300 ms to connect and 600 ms for the whole request. Tests that wait for a limit to run out use
  // these to stay quick, and a scripted delay that should still succeed, such as 100 ms, has to
  // stay well below them.
  platform::HttpBounds shortBounds_{300ms, 600ms};
};

// The target must go out as the caller built it apart from a few bytes. "12#" becomes "12%23",
// because a bare # would start a fragment, which is not sent to a server. Commas, &, =, +, %, |
// and bytes above 0x7F pass unchanged, so "c+d%e" is not encoded a second time.
TEST_F(HttpClientTest, GetSendsTheTargetAsBuiltWithOnlySpacesHashesAndControlBytesEncoded) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.20"));
  struct Case {
    std::string built;
    std::string onTheWire;
    // The dotted path is the one case with another answer: it is sent without being shortened, so
    // the simulator does not find the page.
    std::string answer = "TRUE";
  };
  const Case cases[] = {
      {"/INOUTAPI/CTIIsapi.dll?Action=SendDTMF,12#&IP=127.0.0.1",
       "/INOUTAPI/CTIIsapi.dll?Action=SendDTMF,12%23&IP=127.0.0.1"},
      {"/INOUTAPI/CTIIsapi.dll?Action=SendMsgToOther 17 see you&IP=10.1.2.3|10002",
       "/INOUTAPI/CTIIsapi.dll?Action=SendMsgToOther%2017%20see%20you&IP=10.1.2.3|10002"},
      {"/INOUTAPI/CTIIsapi.dll?Action=Dial,88,a&b=c+d%e|\xD5\xC5\xC8\xFD&IP=10.1.2.3",
       "/INOUTAPI/CTIIsapi.dll?Action=Dial,88,a&b=c+d%e|\xD5\xC5\xC8\xFD&IP=10.1.2.3"},
      {"/INOUTAPI/CTIIsapi.dll?Action=T\x01\t\x7F&IP=10.1.2.3",
       "/INOUTAPI/CTIIsapi.dll?Action=T%01%09%7F&IP=10.1.2.3"},
      {"/INOUTAPI/../a/./CTIIsapi.dll?Action=Hold&IP=",
       "/INOUTAPI/../a/./CTIIsapi.dll?Action=Hold&IP=", "Not Found"},
  };
  auto client = platform::MakeHttpClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onTheWire);
    // Clearing first makes the count of one below belong to this case alone, while the client is
    // reused from case to case.
    server_->ClearRecords();
    platform::HttpReply reply = client->Get(Url(c.built), "Corvane");
    EXPECT_TRUE(reply.opened) << reply.error;
    EXPECT_FALSE(reply.readFailed);
    EXPECT_EQ(reply.body, c.answer);
    std::vector<sim::RecordedRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Compares the whole head, so an added, missing or reordered header fails the test, as does a
    // change in spacing.
    EXPECT_EQ(Head(requests[0]), "GET " + c.onTheWire + " HTTP/1.1\r\nHost: " + address_ +
                                     "\r\nUser-Agent: Corvane\r\n"
                                     "Accept: */*\r\n\r\n");
  }
}

// The body must arrive untouched: the space, the + and the stray % are not encoded, and the bytes
// above 0x7F are kept. The request line says HTTP/1.0 and Content-Type has no space after its
// colon; both are part of the comparison.
TEST_F(HttpClientTest, PostSendsTheFormBodyWithExactlyTheFormHeaders) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.21"));
  const std::string body =
      "VarName=Account&CPID=1&Type=5&Style=1&Start=0&Length=-1&Load=&Back=a b&c=d+e%f\xC4\xE3";
  auto client = platform::MakeHttpClient();
  platform::HttpReply reply =
      client->PostForm(address_, "/INOUTAPI/testISAPI.dll", body, "use post");
  EXPECT_TRUE(reply.opened) << reply.error;
  EXPECT_EQ(reply.body, "SUCCEEDED");
  std::vector<sim::RecordedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw,
            "POST /INOUTAPI/testISAPI.dll HTTP/1.0\r\nHost: 127.0.0.21\r\nUser-Agent: use post\r\n"
            "Accept: */*\r\nContent-Type:application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  // The value is everything after "Back=", including its own & and =. That is why Back has to stay
  // the last field of the form and why encoding the body would change what is stored.
  EXPECT_EQ(server_->PageVariable("1", "Account"), "a b&c=d+e%f\xC4\xE3");
}

// The two flags separate two stages. A failure before the headers are complete leaves opened
// false, the status 0 and the body empty. A failure later leaves opened true, the status known and
// the part already read in the body. A 500 or a 302 is an ordinary reply and sets no failure.
TEST_F(HttpClientTest, TellsARequestThatNeverOpenedFromOneThatFailedWhileReadingTheBody) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.22"));
  struct Case {
    const char* name;
    // nullopt marks a request that must not reach the simulator at all; the count of recorded
    // requests is then expected to be 0.
    std::optional<sim::ScriptedReply> script;
    std::string url;
    bool opened;
    bool readFailed;
    long status;
    std::string body;
  };
  const std::string command = "/INOUTAPI/CTIIsapi.dll?Action=Hold&IP=10.1.2.3";
  // With hangMidBody the simulator sends half of the body and stops. "TRUE\r\nmore" has 10 bytes,
  // so 5 arrive, which gives "TRUE\r" as the body of the failed read.
  const Case cases[] = {
      {"refused", std::nullopt, std::string("HTTP://") + kNobody + command, false, false, 0, ""},
      {"no host", std::nullopt, "HTTP://" + command, false, false, 0, ""},
      {"closed without a reply", sim::ScriptedReply{.closeWithoutReply = true}, Url(command), false,
       false, 0, ""},
      {"hung before answering", sim::ScriptedReply{.hang = true}, Url(command), false, false, 0,
       ""},
      {"hung in the body", sim::ScriptedReply{.body = "TRUE\r\nmore", .hangMidBody = true},
       Url(command), true, true, 200, "TRUE\r"},
      {"error page", sim::ScriptedReply{.body = "<html>broken</html>", .status = 500}, Url(command),
       true, false, 500, "<html>broken</html>"},
      {"empty body", sim::ScriptedReply{.body = ""}, Url(command), true, false, 200, ""},
      {"slow but in time", sim::ScriptedReply{.delay = 100ms}, Url(command), true, false, 200,
       "TRUE"},
      // Opened means the final status line and every header arrived intact.
      {"status line, then a stall", sim::ScriptedReply{.hang = true, .raw = "HTTP/1.1 200 OK\r\n"},
       Url(command), false, false, 0, ""},
      {"a header without a colon",
       sim::ScriptedReply{.raw = "HTTP/1.1 200 OK\r\nBroken\r\nContent-Length: 4\r\n\r\nTRUE"},
       Url(command), false, false, 0, ""},
      {"a length that is no number",
       sim::ScriptedReply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nTRUE"},
       Url(command), false, false, 0, ""},
      {"a negative length",
       sim::ScriptedReply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nTRUE"}, Url(command),
       false, false, 0, ""},
      {"a header line of 2 MiB",
       sim::ScriptedReply{.raw = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(2 << 20, 'x') +
                                 "\r\nContent-Length: 4\r\n\r\nTRUE"},
       Url(command), false, false, 0, ""},
      {"an interim reply before the final one",
       sim::ScriptedReply{.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
                                 "Content-Length: 4\r\n\r\nTRUE"},
       Url(command), true, false, 200, "TRUE"},
      {"redirect not followed",
       sim::ScriptedReply{
           .body = "moved", .status = 302, .headers = {"Location: /x?Action=Hold&IP="}},
       Url(command), true, false, 302, "moved"},
  };
  // The cases that stall end only when these bounds run out, so the short ones keep the loop well
  // inside the 5 s checked for each case.
  auto client = platform::MakeHttpClient(shortBounds_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearRecords();
    server_->ClearScripts();
    if (c.script) server_->Script("*", *c.script);
    auto started = Clock::now();
    platform::HttpReply reply = client->Get(c.url, "Corvane");
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_EQ(reply.opened, c.opened) << reply.error;
    EXPECT_EQ(reply.readFailed, c.readFailed) << reply.error;
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // An error text is present exactly when one of the two stages failed. An HTTP error status
    // alone leaves it empty.
    EXPECT_EQ(reply.error.empty(), c.opened && !c.readFailed);
    // A count of one also shows that the client neither repeats a failed request nor follows the
    // redirect.
    EXPECT_EQ(server_->Requests().size(), c.script ? 1u : 0u);
  }
}

// Each read takes only what its caller uses: a server that stalls or streams past that point
// does not hold the caller, and an oversized body is not kept.
TEST_F(HttpClientTest, ReadsOnlyWhatTheCallerUsesAndNoMoreThanTheBodyLimit) {
  ASSERT_NO_FATAL_FAILURE(Serve(kReadModes));
  struct Case {
    const char* name;
    sim::ScriptedReply script;
    platform::HttpRead read;
    size_t maxBody;
    bool readFailed;
    std::string body;
  };
  // Half of these 19 bytes is "TRUE\r\nand", so the first line is complete before the server
  // stalls and a caller that wants only that line need not wait.
  const sim::ScriptedReply stallAfterLine{.body = "TRUE\r\nand then more", .hangMidBody = true};
  // Half of these 19 bytes is "TRUE and ", with no line feed yet, so a caller that wants the first
  // line is still waiting when the server stalls.
  const sim::ScriptedReply stallInLine{.body = "TRUE and then more\n", .hangMidBody = true};
  // The first line keeps its line ending, and a body that ends without one counts as a line. The
  // size limit is inclusive: with a limit of 64, a body of 64 bytes passes, while 65 bytes fail
  // the read and leave the body empty instead of cut.
  const Case cases[] = {
      {"first line, then a stall", stallAfterLine, platform::HttpRead::kFirstLine, 1 << 20, false,
       "TRUE\r\n"},
      {"a stall inside the first line", stallInLine, platform::HttpRead::kFirstLine, 1 << 20, true,
       "TRUE and "},
      {"no line feed at all",
       {.body = "TRUE"},
       platform::HttpRead::kFirstLine,
       1 << 20,
       false,
       "TRUE"},
      {"headers, then a stall", stallAfterLine, platform::HttpRead::kHeaders, 1 << 20, false, ""},
      {"headers of an error page",
       {.body = "gone", .status = 500},
       platform::HttpRead::kHeaders,
       1 << 20,
       false,
       ""},
      {"whole body at the limit",
       {.body = std::string(64, 'x')},
       platform::HttpRead::kWhole,
       64,
       false,
       std::string(64, 'x')},
      {"whole body over the limit",
       {.body = std::string(65, 'x')},
       platform::HttpRead::kWhole,
       64,
       true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearScripts();
    server_->Script("*", c.script);
    // The body limit is given when a client is made, so each case makes its own. The total time is
    // raised to 4 s so that a reply that did not wait, expected in under 3 s, can be told from one
    // that ran into the limit, expected in under 8 s.
    auto client = platform::MakeHttpClient({shortBounds_.connect, 4s, c.maxBody});
    auto started = Clock::now();
    platform::HttpReply reply = client->Get(Url("/x?Action=Hold&IP="), "Corvane", c.read);
    // Only a stall that the caller waits on runs into the time limit.
    EXPECT_LT(Clock::now() - started, c.readFailed ? 8s : 3s);
    // The headers arrive in each case, so a stall or an oversized body has to count as a failed
    // read and not as a request that never opened.
    EXPECT_TRUE(reply.opened) << reply.error;
    EXPECT_EQ(reply.readFailed, c.readFailed) << reply.error;
    EXPECT_EQ(reply.error.empty(), !c.readFailed);
    EXPECT_EQ(reply.body, c.body);
  }
}

// A listener whose accept queue is full drops further connection attempts unanswered.
class FullBacklog {
 public:
  // On Linux a backlog of 0 still leaves room for one connection. filler_ takes that place and
  // nothing ever accepts it, so the next attempt to connect gets no answer, neither accepted nor
  // refused.
  FullBacklog() {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(80);
    inet_pton(AF_INET, kFullBacklog, &where.sin_addr);
    int on = 1;
    // Lets the address be bound again while connections of an earlier run are still winding down.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The chain stops at the first call that fails. A constructor cannot return that result, so
    // the test has to ask ok() before it relies on the full queue.
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
          listen(listener_, 0) == 0 &&
          connect(filler_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  }
  ~FullBacklog() {
    close(filler_);
    close(listener_);
  }
  bool ok() const { return ok_; }

 private:
  // Both sockets are made before the constructor body runs. If socket() fails it gives -1, which
  // makes bind or connect fail and leaves ok() false.
  int listener_ = socket(AF_INET, SOCK_STREAM, 0);
  int filler_ = socket(AF_INET, SOCK_STREAM, 0);
  bool ok_ = false;
};

// Covers both limits in turn: first an address that never completes a connection, then a server
// that answers and stops in the middle of the body. The 5 s allowed are a loose margin over 300 ms
// and 600 ms, so a busy machine does not fail the test.
TEST_F(HttpClientTest, ConnectAndTotalTimeAreBounded) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.24"));
  auto client = platform::MakeHttpClient(shortBounds_);
  FullBacklog backlog;
  ASSERT_TRUE(backlog.ok());
  auto started = Clock::now();
  platform::HttpReply reply = client->Get(std::string("HTTP://") + kFullBacklog + "/x", "Corvane");
  // Without a limit of its own the client would depend on the kernel, which keeps resending the
  // connection attempt for much longer than this.
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_FALSE(reply.opened);
  EXPECT_FALSE(reply.error.empty());

  // The body trickles in slower than the total time allows.
  server_->Script("*", {.body = std::string(64, 'x'), .delay = 0ms, .hangMidBody = true});
  started = Clock::now();
  reply = client->PostForm(address_, "/INOUTAPI/testISAPI.dll", "VarName=a", "use post");
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_TRUE(reply.opened);
  EXPECT_TRUE(reply.readFailed);
  // Half of the 64 bytes came before the stall, and what was received stays in the reply, unlike a
  // body over the size limit, which is dropped.
  EXPECT_EQ(reply.body, std::string(32, 'x'));
}

// A second simulator plays the proxy and records what it is asked for. A request through a proxy
// names the full URL in its request line, here with the scheme in small letters and the space
// encoded as in a direct request.
TEST_F(HttpClientTest, TakesTheProxyFromTheEnvironment) {
  sim::CtiServer proxy(ServerAt(kProxy));
  std::string error;
  ASSERT_TRUE(proxy.Start(&error)) << error;
  // Has to name the same address as kProxy, where the simulator above listens.
  environment_.Set("http_proxy", "http://127.0.0.26:80");
  auto client = platform::MakeHttpClient(shortBounds_);
  const std::string url =
      std::string("HTTP://") + kBehindProxy + "/INOUTAPI/CTIIsapi.dll?Action=A b";

  platform::HttpReply reply = client->Get(url, "Corvane");
  EXPECT_TRUE(reply.opened) << reply.error;
  std::vector<sim::RecordedRequest> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "http://127.0.0.27/INOUTAPI/CTIIsapi.dll?Action=A%20b");

  // The client already exists and has made a request when this is set, yet the next Get follows
  // it. The proxy settings are therefore looked up for each request, not once when the client is
  // made.
  environment_.Set("no_proxy", kBehindProxy);
  reply = client->Get(url, "Corvane");
  EXPECT_FALSE(reply.opened);  // straight to an address where nothing listens
  EXPECT_EQ(proxy.Requests().size(), 1u);
  // TearDown stops only server_, so this local server is stopped here.
  proxy.Stop();
}

// All threads share one client, so Get has to work from several threads at once. 8 threads with 5
// requests each give 40 good replies and 40 recorded requests, none lost or sent twice.
TEST_F(HttpClientTest, SeveralThreadsRequestAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.28"));
  auto client = platform::MakeHttpClient();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string url = Url("/INOUTAPI/CTIIsapi.dll?Action=T" + std::to_string(t) + "&IP=");
        // Successes are only counted here and checked after the joins, so no assertion runs inside
        // a thread.
        if (client->Get(url, "Corvane").body == "TRUE") ++good;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good, 40);
  EXPECT_EQ(server_->Requests().size(), 40u);
}

// With every descriptor in use a request cannot open; once descriptors are free again the next
// request of the same client, and of a new one, succeeds: nothing of the shortage is remembered.
TEST_F(HttpClientTest, ADescriptorShortageFailsOnlyTheRequestsMadeDuringIt) {
  const std::string address = testsupport::TestAddress(1);
  ASSERT_NO_FATAL_FAILURE(Serve(address.c_str()));
  auto client = platform::MakeHttpClient(shortBounds_);
  const std::string url = Url("/INOUTAPI/CTIIsapi.dll?Action=Ping&IP=");
  ASSERT_EQ(client->Get(url, "Corvane").body, "TRUE");

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // A limit of 256 keeps the filling loop short, and the minimum avoids raising one that is
  // already lower. Only the soft limit changes, so it can be put back without special rights.
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> filler;
  while (true) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    filler.push_back(fd);
  }
  // The reply is kept and checked after the descriptors are closed and the limit is back. A failed
  // assertion that returned at this point would leave the process without descriptors.
  platform::HttpReply during = client->Get(url, "Corvane");
  for (int fd : filler) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(during.opened) << during.body;
  EXPECT_FALSE(during.error.empty());

  EXPECT_EQ(client->Get(url, "Corvane").body, "TRUE");
  EXPECT_EQ(platform::MakeHttpClient(shortBounds_)->Get(url, "Corvane").body, "TRUE");
  // One request before the shortage and two after it; the one made during it never reached the
  // server.
  EXPECT_EQ(server_->Requests().size(), 3u);
}

TEST(SplitUrl, TakesHostAndPathAndDropsThePort) {
  struct Case {
    const char* url;
    const char* host;
    const char* path;
  };
  for (Case c :
       {Case{"HTTP://10.0.0.5/INOUTAPI/testISAPI.dll", "10.0.0.5", "/INOUTAPI/testISAPI.dll"},
        Case{"http://10.0.0.5:8080/a?b=c/d", "10.0.0.5", "/a?b=c/d"},
        Case{"HTTP:///INOUTAPI/testISAPI.dll", "", "/INOUTAPI/testISAPI.dll"},
        Case{"HTTP://10.0.0.5", "10.0.0.5", "/"}}) {
    platform::UrlParts parts = platform::SplitUrl(c.url);
    EXPECT_EQ(parts.host, c.host) << c.url;
    EXPECT_EQ(parts.path, c.path) << c.url;
  }
}

}  // namespace

TEST(BypassesProxy, TakesNamesDomainSuffixesAndAddressBlocksAsLibcurlDid) {
  struct Case {
    const char* host;
    const char* noProxy;
    bool bypasses;
  };
  const Case cases[] = {
      {"cti.example.com", "*", true},
      {"cti.example.com", "example.com", true},
      {"cti.example.com", ".example.com", true},
      {"CTI.Example.COM", "cti.example.com", true},
      {"notexample.com", "example.com", false},
      {"example.com.evil", "example.com", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", " other , 10.1.2.3 ", true},
      {"10.1.2.3", "", false},
      {"10.1.2.3", ",,", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::BypassesProxy(c.host, c.noProxy), c.bypasses)
        << c.host << " / " << c.noProxy;
}
