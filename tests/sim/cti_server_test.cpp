/*
 * Drives the CTI server simulator over real loopback sockets and checks both its HTTP replies and
 * the pushes it sends out to workstations. A test starts the simulator through Running on an
 * address of its own, sends requests either as raw bytes or through the platform HTTP client, and
 * then compares the replies with what the simulator recorded. Workstation plays the receiving end
 * of the pushes: its thread notes the text and sender of each connection. Pushes trail the replies
 * that cause them, so a test waits for the running push count before it compares texts. The last
 * test runs the same simulator through its command line, with this process's standard input
 * replaced by a pipe.
 */
#include "sim/cti_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The address has to be dotted IPv4 text, since inet_pton resolves no host names. Port 0 makes a
// later bind pick a free port, which getsockname then reports.
sockaddr_in Endpoint(const std::string& address, uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  return where;
}

// A client socket with a bounded receive, connected or not.
class Client {
 public:
  Client(const std::string& address, uint16_t port) {
    // The five seconds apply to each recv call, not to the whole reply: a peer that keeps sending
    // small pieces can hold ReadAll longer, a silent one cannot.
    timeval bound{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in where = Endpoint(address, port);
    // A refused connection is kept as a result and not reported as a failure, because the probe
    // test expects one when the probe is switched off.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return;
  // otherwise SIGPIPE would end the whole test process.
  void Send(const std::string& bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the peer closes (or 5 s pass).
  std::string ReadAll() {
    std::string all;
    char buffer[4096];
    // recv gives 0 when the peer closes and -1 on a timeout or a reset. Both end the loop, and the
    // caller gets whatever had arrived by then, "" when nothing had.
    for (ssize_t got; (got = recv(fd_, buffer, sizeof buffer, 0)) > 0;)
      all.append(buffer, static_cast<size_t>(got));
    return all;
  }

 private:
  // Created by the member initialiser, so the descriptor exists before the constructor body sets
  // its timeout and connects it.
  int fd_ = socket(AF_INET, SOCK_STREAM, 0);
  bool connected_ = false;
};

// Sends a request in pieces, with a pause between them, and returns the whole reply.
std::string Exchange(const std::string& address, const std::vector<std::string>& pieces) {
  Client client(address, 80);
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The pause lets the server read one piece before the next is sent. Without it TCP could join
    // the pieces, and the split would no longer be tested.
    if (i) std::this_thread::sleep_for(30ms);
    client.Send(pieces[i]);
  }
  return client.ReadAll();
}

// Needs a reply that holds the blank line ending the head; the 4 skips that "\r\n\r\n". The
// scripted-reply test therefore calls it only when the reply is not empty.
std::string Body(const std::string& reply) {
  return reply.substr(reply.find("\r\n\r\n") + 4);
}

// The workstation's listener: reads each connection to its end and notes who sent what.
class Workstation {
 public:
  struct Text {
    std::string from;
    std::string text;
  };

  // When bind or listen fails, the constructor returns with port_ still 0 and no thread started.
  // Tests that care compare port() with the value they need.
  explicit Workstation(const std::string& address, uint16_t port = 0) {
    int on = 1;
    // Lets a fixed port such as kDefaultPort be bound again while connections of an earlier run
    // still linger in TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where = Endpoint(address, port);
    socklen_t size = sizeof where;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&where), size) != 0 ||
        listen(listener_, 16) != 0)
      return;
    // Replaces a requested port 0 by the one the system chose, before any test can announce it to
    // the simulator.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &size);
    port_ = ntohs(where.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Workstation() {
    // The thread is joined before the listener closes, because Serve polls that descriptor. An
    // idle Serve sees the flag within its 50 ms poll; one in the middle of a connection finishes
    // it first. After a failed bind there is no thread to join.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }

  std::vector<Text> Texts() {
    // The caller gets a copy made under the lock, since Serve may append another text at any
    // moment.
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::vector<std::string> Received() {
    std::vector<std::string> texts;
    for (const Text& text : Texts()) texts.push_back(text.text);
    return texts;
  }

 private:
  // Takes one connection at a time, so texts_ stands in the order of acceptance, and each
  // connection gives one entry even if it sent nothing.
  void Serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      // The 50 ms limit brings the loop back to stop_. A plain accept would block for as long as
      // nobody connects, and the destructor's join with it.
      if (poll(&ready, 1, 50) <= 0) continue;
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      int fd = accept(listener_, reinterpret_cast<sockaddr*>(&peer), &size);
      if (fd < 0) continue;
      // A sender that never closes holds the loop for two silent seconds at most; the text
      // received up to then is still noted.
      timeval bound{2, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      std::string text;
      char buffer[1024];
      for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
      char from[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &peer.sin_addr, from, sizeof from);
      {
        // Noted before the close, which is what the simulator waits for.
        std::lock_guard lock(mutex_);
        texts_.push_back({from, text});
      }
      close(fd);
    }
  }

  int listener_ = socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  // Written by the Serve thread and read by the test's thread, in both cases under mutex_.
  std::vector<Text> texts_;
};

constexpr uint16_t kDefaultPort = 10702;  // stands in for 10002, which a control may hold

sim::CtiOptions At(const char* address) {
  sim::CtiOptions options;
  options.address = address;
  // Pushes go to this port when a workstation gives an address without a port, so a Workstation
  // meant to get them must listen on the same number.
  options.defaultWorkstationPort = kDefaultPort;
  return options;
}

// Ties a simulator's run to a scope, so that Stop is called even when an ASSERT leaves the test
// early. A failed EXPECT in the constructor does not end the test, which is why each test asserts
// `started` before going on.
class Running {
 public:
  explicit Running(sim::CtiOptions options) : server(std::move(options)) {
    std::string error;
    started = server.Start(&error);
    EXPECT_TRUE(started) << error;
  }
  ~Running() { server.Stop(); }
  sim::CtiServer server;
  bool started = false;
};

TEST(CtiServer, RecordsEachRequestAsItCameOffTheWire) {
  Running sim(At("127.0.0.29"));
  ASSERT_TRUE(sim.started);
  // The headers are uneven on purpose: spaces on both sides of the User-Agent value and none after
  // X-Odd's colon. `raw` must keep them as sent, while `headers` must hold the trimmed values.
  const std::string get =
      "GET /INOUTAPI/CTIIsapi.dll?Action=SendMsgToAll%20a&IP=b%23&IP=10.0.0.7|4000 HTTP/1.1\r\n"
      "Host: 127.0.0.29\r\nUser-Agent:  Corvane \r\nX-Odd:tight\r\n\r\n";
  // Style=1 writes the page variable named by VarName and CPID; the reads further down use
  // Style=0.
  const std::string body = "VarName=A&CPID=9&Type=5&Style=1&Start=0&Length=-1&Load=&Back=x&y";
  const std::string post =
      "POST /INOUTAPI/testISAPI.dll HTTP/1.0\r\nContent-Type:application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";

  // Twenty bytes end inside the page name, at "GET /INOUTAPI/CTIIsa", so the server has to join
  // two reads before it can parse the request line.
  std::string reply = Exchange("127.0.0.29", {get.substr(0, 20), get.substr(20)});
  EXPECT_EQ(reply,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
            "Connection: close\r\n\r\nTRUE");
  // The body comes in two writes after the head.
  EXPECT_EQ(Body(Exchange("127.0.0.29", {post + body.substr(0, 10), body.substr(10)})),
            "SUCCEEDED");

  std::vector<sim::RecordedRequest> requests = sim.server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw, get);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/INOUTAPI/CTIIsapi.dll?Action=SendMsgToAll%20a&IP=b%23&IP=10.0.0.7|4000");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(requests[0].headers,
            (Headers{{"Host", "127.0.0.29"}, {"User-Agent", "Corvane"}, {"X-Odd", "tight"}}));
  EXPECT_EQ(requests[0].action, "SendMsgToAll a&IP=b#");
  EXPECT_EQ(requests[0].ip, "10.0.0.7|4000");
  EXPECT_EQ(requests[0].ipAddress, "10.0.0.7");
  EXPECT_EQ(requests[0].ipPort, 4000);

  EXPECT_EQ(requests[1].raw, post + body);
  EXPECT_EQ(requests[1].body, body);
  EXPECT_EQ(requests[1].version, "HTTP/1.0");
  EXPECT_EQ(requests[1].action, "");
  // Back is the last field and takes the rest of the body, so an '&' inside the value does not end
  // it: "Back=x&y" stores "x&y".
  EXPECT_EQ(sim.server.PageVariable("9", "A"), "x&y");
}

TEST(CtiServer, ScriptedRepliesGoToTheirKeywordInOrderThenTheModelAnswersAgain) {
  sim::CtiOptions options = At("127.0.0.30");
  // With the model off, a command that has no scripted reply left is answered with a plain TRUE,
  // whatever the state of the call.
  options.model = false;
  Running sim(options);
  ASSERT_TRUE(sim.started);
  // The 2 makes the reply serve two requests. The first and third steps use them up and the fourth
  // Hold gets TRUE; "Cancel Hold" in between must not take one, although it contains the word.
  sim.server.Script("Hold", {.body = "FALSE"}, 2);
  sim.server.Script("GetAgents", {.body = "17;18"});
  sim.server.Script("Dial", {.body = "<html>down</html>", .status = 500});
  sim.server.Script("Park", {.closeWithoutReply = true});
  // This keyword matches a page read (Style=0 on testISAPI.dll), not an action. The body holds a
  // line break to show that it is passed on unchanged.
  sim.server.Script("GetVar", {.body = "42\r\nrest"});

  auto Command = [](const std::string& action) {
    return Exchange("127.0.0.30", {"GET /INOUTAPI/CTIIsapi.dll?Action=" + action +
                                   "&IP=10.0.0.7 HTTP/1.1\r\n\r\n"});
  };
  struct Step {
    std::string action;
    std::string statusLine;  // "" for no reply at all
    std::string body;
  };
  const Step steps[] = {
      {"Hold", "HTTP/1.1 200 OK", "FALSE"},
      {"Cancel%20Hold", "HTTP/1.1 200 OK", "TRUE"},
      {"Hold", "HTTP/1.1 200 OK", "FALSE"},
      {"Hold", "HTTP/1.1 200 OK", "TRUE"},
      {"GetAgents%204", "HTTP/1.1 200 OK", "17;18"},
      {"GetAgents%204", "HTTP/1.1 200 OK", "TRUE"},
      {"Dial,1,2", "HTTP/1.1 500 Internal Server Error", "<html>down</html>"},
      {"Park", "", ""},
  };
  for (const Step& step : steps) {
    std::string reply = Command(step.action);
    // For an empty reply find returns npos and substr gives "", which equals the "" that stands
    // for no reply in the table.
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), step.statusLine) << step.action;
    if (!reply.empty()) {
      EXPECT_EQ(Body(reply), step.body) << step.action;
    }
  }
  EXPECT_EQ(
      Body(Exchange("127.0.0.30", {"GET /INOUTAPI/testISAPI.dll?VarName=A&CPID=1&Type=5"
                                   "&Style=0&Start=0&Length=0&Load=&Back= HTTP/1.1\r\n\r\n"})),
      "42\r\nrest");
  // Eight steps and the page read make nine requests; Park counts although its connection was
  // closed without an answer.
  EXPECT_EQ(sim.server.Requests().size(), std::size(steps) + 1);
}

TEST(CtiServer, TheProbeRecordsTheStationAndAnswersOrIsNotThere) {
  struct Case {
    bool probe;
    std::string answer;
  };
  for (const Case& c : {Case{true, "SUCCESS"}, Case{true, "BUSY"}, Case{false, ""}}) {
    sim::CtiOptions options = At("127.0.0.31");
    options.probe = c.probe;
    options.probeAnswer = c.answer;
    Running sim(options);
    ASSERT_TRUE(sim.started);
    Client client("127.0.0.31", 1954);
    // With the probe switched off nothing listens on port 1954, so the connection itself must be
    // refused.
    EXPECT_EQ(client.connected(), c.probe);
    if (!c.probe) continue;
    // The explicit length keeps the closing zero byte, which a string built from the bare literal
    // would lose. The server needs it to know that the probe has ended.
    client.Send(std::string("801\0", 4));
    EXPECT_EQ(client.ReadAll(), c.answer);
    std::vector<sim::RecordedProbe> probes = sim.server.Probes();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].bytes, std::string("801\0", 4));
  }
}

TEST(CtiServer, PushesComeFromItsOwnAddressToTheAnnouncedPortOrTheDefaultOne) {
  Running sim(At("127.0.0.32"));
  ASSERT_TRUE(sim.started);
  Workstation announced("127.0.0.33");
  Workstation byDefault("127.0.0.34", kDefaultPort);
  ASSERT_NE(announced.port(), 0);
  ASSERT_EQ(byDefault.port(), kDefaultPort);
  auto http = platform::MakeHttpClient();
  const std::string url =
      "HTTP://127.0.0.32/INOUTAPI/CTIIsapi.dll?Action=Logon,1001,pw,Zhang,G1,801";

  EXPECT_EQ(http->Get(url + "&IP=127.0.0.33|" + std::to_string(announced.port()), "Corvane").body,
            "TRUE");
  // The reply to a logon can arrive before its push does. Waiting here fixes the order of the
  // first two texts at the announced workstation.
  ASSERT_TRUE(sim.server.WaitForPushes(1, 5s));
  EXPECT_TRUE(sim.server.Push("STS:Agent Waiting"));  // to the workstation last announced
  EXPECT_EQ(http->Get(url + "&IP=127.0.0.34", "Corvane").body, "TRUE");
  // The count covers all workstations: the first logon, the status text and the second logon make
  // three.
  ASSERT_TRUE(sim.server.WaitForPushes(3, 5s));
  EXPECT_TRUE(sim.server.PushTo("127.0.0.33", announced.port(), "MSG:Hello"));

  // No further wait is needed. PushTo returns once the workstation has closed the connection, and
  // Serve notes a text before it closes.
  std::vector<Workstation::Text> first = announced.Texts();
  ASSERT_EQ(first.size(), 3u);
  for (const Workstation::Text& text : first) EXPECT_EQ(text.from, "127.0.0.32");
  EXPECT_EQ(announced.Received(),
            (std::vector<std::string>{"MSG:Logon", "STS:Agent Waiting", "MSG:Hello"}));
  std::vector<Workstation::Text> second = byDefault.Texts();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].from, "127.0.0.32");
  EXPECT_EQ(second[0].text, "MSG:Logon");

  std::vector<sim::RecordedPush> pushes = sim.server.Pushes();
  ASSERT_EQ(pushes.size(), 4u);
  EXPECT_EQ(pushes[2].to, "127.0.0.34:" + std::to_string(kDefaultPort));
  EXPECT_TRUE(pushes[2].delivered);
  // Nothing in this test listens on port 9 of that address, so PushTo has to report that the text
  // was not delivered.
  EXPECT_FALSE(sim.server.PushTo("127.0.0.33", 9, "MSG:nobody"));
}

TEST(CtiServer, TheModelRunsACallFromLogonToLogout) {
  Running sim(At("127.0.0.35"));
  ASSERT_TRUE(sim.started);
  Workstation workstation("127.0.0.36");
  auto http = platform::MakeHttpClient();
  const std::string ip = "&IP=127.0.0.36|" + std::to_string(workstation.port());
  auto Command = [&](const std::string& action) {
    return http->Get("HTTP://127.0.0.35/INOUTAPI/CTIIsapi.dll?Action=" + action + ip, "Corvane")
        .body;
  };
  auto Query = [&](const std::string& action) {
    return http->Get("HTTP://127.0.0.35/INOUTAPI/CTIIsapi.dll?Action=" + action + "&IP=", "Corvane")
        .body;
  };
  auto SetVar = [&](const std::string& cpid, const std::string& value) {
    return http
        ->PostForm("127.0.0.35", "/INOUTAPI/testISAPI.dll",
                   "VarName=Account&CPID=" + cpid +
                       "&Type=5&Style=1&Start=0&Length=-1&Load=&Back=" + value,
                   "use post")
        .body;
  };
  auto GetVar = [&](const std::string& cpid) {
    return http
        ->Get("HTTP://127.0.0.35/INOUTAPI/testISAPI.dll?VarName=Account&CPID=" + cpid +
                  "&Type=5&Style=0&Start=0&Length=0&Load=&Back=",
              "Corvane")
        .body;
  };
  // `pushed` lists just the texts this step adds; the loop below joins them into the full history.
  struct Step {
    std::function<std::string()> act;
    std::string reply;
    std::vector<std::string> pushed;
  };
  auto Yes = [](bool done) { return std::string(done ? "yes" : "no"); };
  // The steps form one story, and each relies on the state the earlier ones left. 1001 is both the
  // agent's id and the CPID of the first call; the second call gets 1002, so reading a variable of
  // 1002 before that Dial gives an empty answer.
  const Step steps[] = {
      {[&] { return Command("Hold"); }, "FALSE", {}},
      {[&] { return Command("Logon,1001,pw,Zhang"); }, "FALSE", {}},
      {[&] { return Command("Logon,1001,secret,Zhang,G1,801"); }, "TRUE", {"MSG:Logon"}},
      // A directory query names the workstation without a port; pushes keep the logon's port.
      {[&] {
         return http
             ->Get("HTTP://127.0.0.35/INOUTAPI/CTIIsapi.dll?Action=GetAgentStatus2&IP=127.0.0.36",
                   "Corvane")
             .body;
       },
       "Agent Waiting",
       {}},
      {[&] { return Command("Hold"); }, "FALSE", {}},
      {[&] { return Yes(sim.server.InjectInboundCall("13800000000", "acct=7")); },
       "yes",
       {"MSG:New CPID 1001", "MSG:CallInfo1|801|13800000000|acct=7", "STS:Agent Ringing"}},
      {[&] { return Command("Offhook"); }, "TRUE", {"STS:Agent Talking"}},
      {[&] { return Query("GetAgents 4"); }, "1001,Zhang,G1", {}},
      {[&] { return Query("GetLoginAgentCountInGroup G1"); }, "1", {}},
      {[&] { return Command("Hold"); }, "TRUE", {"STS:Agent Holding"}},
      {[&] { return Command("Cancel Hold"); }, "TRUE", {"STS:Agent Talking"}},
      {[&] { return SetVar("1001", "42"); }, "SUCCEEDED", {}},
      {[&] { return GetVar("1001"); }, "42", {}},
      {[&] { return GetVar("1002"); }, "", {}},
      // Names are read percent-decoded on both the write and the read.
      {[&] {
         return http
             ->PostForm("127.0.0.35", "/INOUTAPI/testISAPI.dll",
                        "VarName=a%41&CPID=1001&Type=5&Style=1&Start=0&Length=-1&Load=&Back=7",
                        "use post")
             .body;
       },
       "SUCCEEDED",
       {}},
      {[&] {
         // The write above named the variable "a%41". Since %41 is 'A', the plain name "aA" must
         // find the 7.
         return http
             ->Get(
                 "HTTP://127.0.0.35/INOUTAPI/testISAPI.dll?VarName=aA&CPID=1001"
                 "&Type=5&Style=0&Start=0&Length=0&Load=&Back=",
                 "Corvane")
             .body;
       },
       "7",
       {}},
      {[&] { return Command("Onhook"); }, "TRUE", {"MSG:Clear CPID", "STS:Agent Waiting"}},
      {[&] { return Query("GetFreeAgent"); }, "1001,Zhang,G1", {}},
      {[&] { return Command("Dial,13900000000,priv"); },
       "TRUE",
       {"MSG:New CPID 1002", "MSG:CallInfo2|13900000000|801|priv", "STS:Agent Dialing",
        "STS:Agent Talking"}},
      {[&] { return Command("Reset"); }, "TRUE", {"MSG:Clear CPID", "STS:Agent Waiting"}},
      {[&] { return Yes(sim.server.PushFailover("127.0.0.9")); }, "yes", {"SERVERIP:127.0.0.9"}},
      {[&] { return Command("GetServerStatus"); }, "TRUE", {}},
      {[&] { return Command("Logoff"); }, "TRUE", {"MSG:Logout"}},
      {[&] { return Command("Dial,1"); }, "FALSE", {}},
  };
  std::vector<std::string> expected;
  for (const Step& step : steps) {
    EXPECT_EQ(step.act(), step.reply);
    expected.insert(expected.end(), step.pushed.begin(), step.pushed.end());
    // Waits for the running total, not for this step's share. Comparing the whole history
    // afterwards also shows a stray push of an earlier step.
    EXPECT_TRUE(sim.server.WaitForPushes(expected.size(), 5s));
    EXPECT_EQ(workstation.Received(), expected) << "after the step answered " << step.reply;
  }
  std::vector<sim::CtiServer::Agent> agents = sim.server.Agents();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].id, "1001");
  // Logging off changes the agent's status but leaves the entry in the list.
  EXPECT_EQ(agents[0].status, "Agent NoLogon");

  // A scripted reply goes before the model, which answered the same command with TRUE above.
  sim.server.Script("GetServerStatus", {.body = "ERROR"});
  EXPECT_EQ(Command("GetServerStatus"), "ERROR");
}

TEST(CtiServer, StopEndsHungClientsAndPushesWithinABound) {
  sim::CtiOptions options = At("127.0.0.37");
  Running sim(options);
  ASSERT_TRUE(sim.started);
  // A workstation that accepts pushes but never reads nor closes them.
  int deaf = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where = Endpoint("127.0.0.38", 0);
  socklen_t size = sizeof where;
  ASSERT_EQ(bind(deaf, reinterpret_cast<sockaddr*>(&where), size), 0);
  // The kernel completes connections into this backlog without any accept, so the push connects
  // and sends, then waits for a close that never comes.
  ASSERT_EQ(listen(deaf, 4), 0);
  getsockname(deaf, reinterpret_cast<sockaddr*>(&where), &size);

  sim.server.Script("Hang", {.hang = true});
  std::vector<std::unique_ptr<Client>> clients;
  clients.push_back(std::make_unique<Client>("127.0.0.37", 80));  // sends nothing
  clients.push_back(std::make_unique<Client>("127.0.0.37", 80));
  clients.back()->Send("GET /INOUTAPI/CTIIsapi.dll?Action=Ha");  // half a request line
  clients.push_back(std::make_unique<Client>("127.0.0.37", 80));
  clients.back()->Send("GET /INOUTAPI/CTIIsapi.dll?Action=Hang&IP= HTTP/1.1\r\n\r\n");
  clients.push_back(std::make_unique<Client>("127.0.0.37", 1954));  // a probe without its zero
  clients.back()->Send("801");
  // On a thread of its own, because PushTo blocks until the workstation closes or Stop ends it.
  std::thread pusher([&] { sim.server.PushTo("127.0.0.38", ntohs(where.sin_port), "MSG:x"); });
  // Only the Hang request is complete, so one is the highest count to wait for. The pause after it
  // gives the push and the unfinished requests time to reach the server.
  ASSERT_TRUE(sim.server.WaitForRequests(1, 5s));
  std::this_thread::sleep_for(100ms);

  auto started = Clock::now();
  sim.server.Stop();
  EXPECT_LT(Clock::now() - started, 5s);
  // Would block here if Stop had left the push waiting.
  pusher.join();
  for (auto& client : clients) EXPECT_EQ(client->ReadAll(), "");
  close(deaf);

  // The same address and ports serve again.
  std::string error;
  // A restart on the same ports works only if Stop released the listeners.
  ASSERT_TRUE(sim.server.Start(&error)) << error;
  EXPECT_EQ(Body(Exchange("127.0.0.37", {"GET /INOUTAPI/CTIIsapi.dll?Action=Ping&IP= "
                                         "HTTP/1.1\r\n\r\n"})),
            "TRUE");
}

// `agentdesk sim cti` with its standard input on a pipe: lines drive it, the end of input stops it.
TEST(CtiServer, TheCommandLineServesUntilItsInputEnds) {
  Workstation workstation("127.0.0.39");
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  // Keeps the real standard input, so that it can be put back once the simulator has read the pipe
  // through descriptor 0.
  int savedStdin = dup(STDIN_FILENO);
  dup2(input[0], STDIN_FILENO);
  close(input[0]);
  std::ostringstream log;
  std::atomic<int> status{-1};
  std::thread simulator([&] {
    status =
        sim::RunCtiSimulator({"--address", "127.0.0.39", "--port", "8080", "--no-probe",
                              "--workstation", "127.0.0.39:" + std::to_string(workstation.port())},
                             log);
  });
  auto platformClient = platform::MakeHttpClient();
  std::string answer;
  // The simulator starts on another thread and may not listen yet, so the request is repeated
  // every 20 ms for up to five seconds.
  for (auto until = Clock::now() + 5s; answer != "TRUE" && Clock::now() < until;
       std::this_thread::sleep_for(20ms))
    answer = platformClient
                 ->Get("HTTP://127.0.0.39:8080/INOUTAPI/CTIIsapi.dll?Action=Ping&IP=", "Corvane")
                 .body;
  EXPECT_EQ(answer, "TRUE");
  // Logons (refused: too few fields) whose passwords the log must not show, whatever the
  // keyword's case, and also when the password holds '&'.
  const std::string ip = "&IP=127.0.0.39|" + std::to_string(workstation.port());
  for (const std::string& logon :
       {"Logon,1001,secret1,Zhang" + ip, "logon,1001,secret2" + ip, "LOGON,1001,se&cret3" + ip})
    platformClient->Get("HTTP://127.0.0.39:8080/INOUTAPI/CTIIsapi.dll?Action=" + logon, "Corvane");
  const std::string lines = "push MSG:Hello there\nfailover 127.0.0.9\n";
  EXPECT_EQ(write(input[1], lines.data(), lines.size()), ssize_t(lines.size()));
  // Closing the last write end is the end of input that stops the simulator; without it the join
  // below would wait for ever. The join in turn makes `log` free to read, as the stream has no
  // lock.
  close(input[1]);
  simulator.join();
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(workstation.Received(),
            (std::vector<std::string>{"MSG:Hello there", "SERVERIP:127.0.0.9"}));
  EXPECT_NE(log.str().find("GET /INOUTAPI/CTIIsapi.dll?Action=Ping&IP="), std::string::npos)
      << log.str();
  // The third password is "se&cret3". Its tail is searched for, because a log that hid the
  // password just up to the '&' would still show "cret3".
  for (const char* password : {"secret1", "secret2", "cret3"})
    EXPECT_EQ(log.str().find(password), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("Action=logon,1001,"), std::string::npos) << log.str();
}

}  // namespace
