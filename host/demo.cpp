// The demo: the typical call of an agent's page, scripted over the page protocol against the
// CTI server simulator on loopback. Every request the page sends, every reply, every request
// that reaches the simulator and every text it pushes is shown as it happens.
#include "demo.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include "boundary/apartments/mutex.h"
#include "boundary/apartments/page_thread.h"
#include "demo_client_address.h"
#include "demo_upload.h"
#include "script_session.h"
#include "sim/cti_server.h"

namespace agentdesk {
namespace {

using namespace boundary;

// The Initialize2 and GetServerStatus requests in Run spell these addresses out again, so a change
// here has to be made there too.
constexpr const char* kFirstServer = "127.0.0.5";
constexpr const char* kSecondServer = "127.0.0.6";
constexpr const char* kWorkstation = "127.0.0.9";

// What the demo shows never carries the agent's password: the logon's second argument, and the
// third comma-separated field of the logon command on the wire.
std::string Redacted(std::string text) {
  // The prefix matches ActionLogon and ActionLogon2 alike. In "args":["1001","secret","Agent Li"]
  // `first` is the quote that closes 1001, so first + 3 is where secret begins and `end` is the
  // quote after it.
  size_t name = text.find("\"name\":\"ActionLogon");
  if (name != std::string::npos) {
    size_t first = text.find("\",\"", text.find("\"args\":[\"", name));
    size_t end = first == std::string::npos ? first : text.find('"', first + 3);
    if (end != std::string::npos) text.replace(first + 3, end - first - 3, "********");
  }
  // The searched text is 13 characters long, so the next comma found is the one that ends the
  // second field: "Action=Logon,1001,secret,Agent" becomes "Action=Logon,1001,********,Agent".
  size_t logon = text.find("Action=Logon,");
  if (logon != std::string::npos) {
    size_t start = text.find(',', logon + 13);
    size_t end = start == std::string::npos ? start : text.find_first_of(",&", start + 1);
    if (end != std::string::npos) text.replace(start + 1, end - start - 1, "********");
  }
  return text;
}

// Plays a fixed script on the calling thread while the page thread delivers events through Show.
// The two sides meet in the atomic counters and in the output lock. A failed request does not stop
// the script: it is counted, and the count decides the exit code at the end.
class Demo {
 public:
  Demo(const std::string& registryPath, const std::string& fallbackPath)
      : store_(registryPath, fallbackPath),
        session_(store_, [this](const std::string& line) { Show(line); }) {}

  int Run() {
    std::cout << "agentdesk demo: the typical call on the embedded simulators\n"
              << "  registry " << store_.Path()
              << (store_.FallbackPath().empty() ? "" : ", then " + store_.FallbackPath()) << "\n"
              << "  CTI servers " << kFirstServer << " and " << kSecondServer
              << " (HTTP on port 80, probe on 1954), workstation " << WorkstationAddress()
              << "\n\n";
    if (!StartServers()) return 1;

    Step("Before logon the page asks the terminal client address control for the agent's address");
    std::optional<std::string> agentAddress =
        DemoClientAddress(store_, page_, [this](const std::string& line) { Note(line); });
    // This step has a session of its own whose lines go to Note and not to Show, so its errors are
    // not counted there; a missing address is counted here instead.
    if (!agentAddress) ++failures_;

    Step("The page creates the agent control and listens to its events");
    // The requests below write object 1 as a literal, so they count on this create giving that
    // number. The timer worker further down takes its number from the reply.
    Request(R"({"id":1,"op":"create","class":"CORVANE.CorvaneCtrl.1"})");
    Request(R"({"id":2,"op":"advise","object":1})");
    Request(R"({"id":3,"op":"get","object":1,"name":"sCPID"})");

    Step("Initialize2 with the two servers: the listener starts on port 10002");
    Request(
        R"({"id":4,"op":"call","object":1,"name":"Initialize2","args":["127.0.0.5","127.0.0.6"]})");
    Request(R"({"id":5,"op":"get","object":1,"name":"LocalPort"})");

    Step("ActionLogon2: the probe on port 1954 picks the server, then the logon command");
    Request(
        R"({"id":6,"op":"call","object":1,"name":"ActionLogon2","args":["1001","secret","Agent Li","5","8001"]})");
    AwaitEvents(2);
    Request(R"({"id":7,"op":"get","object":1,"name":"bLogon"})");

    Step("A call arrives: the server pushes the call's identifier, information and status");
    first_->InjectInboundCall("13800138000", "order-42");
    AwaitEvents(events_ + 3);
    Request(R"({"id":8,"op":"get","object":1,"name":"sCPID"})");
    Request(R"({"id":9,"op":"get","object":1,"name":"CallingAddress"})");
    Request(R"({"id":10,"op":"get","object":1,"name":"UUIData"})");

    Step("The page drives the call with commands");
    Request(R"({"id":11,"op":"call","object":1,"name":"ActionOffhook"})");
    Request(R"({"id":12,"op":"call","object":1,"name":"ActionHold"})");
    Request(R"({"id":13,"op":"call","object":1,"name":"ActionUnhold"})");
    Request(R"({"id":14,"op":"call","object":1,"name":"SetVar","args":["Account","42"]})");
    Request(R"({"id":15,"op":"call","object":1,"name":"GetVar","args":["Account"]})");
    Request(R"({"id":16,"op":"call","object":1,"name":"GetFreeAgents"})");
    Request(
        R"({"id":17,"op":"call","object":1,"name":"ActionSendMsgToOther","args":["1002","please take the next call"]})");
    Request(R"({"id":18,"op":"call","object":1,"name":"GetServerStatus","args":["127.0.0.5"]})");

    Step("During the call the page uploads a file with the desktop tools library");
    std::optional<int32_t> uploaded =
        DemoUpload(store_, page_, [this](const std::string& line) { Note(line); });
    // As with the address step, the upload's replies bypass Show, so both a missing result and a
    // nonzero one are counted here.
    if (!uploaded || *uploaded != 0) ++failures_;

    Step("The page runs a one-second timer for a few ticks, then stops it");
    Request(R"({"id":30,"op":"create","class":"Sendaro.ThreadWorker.1"})");
    // Read straight after the create, because a later reply that hands back an object would
    // overwrite lastObject_.
    const int timer = lastObject_;
    // A JSON fragment spliced into the requests below: with object 2 the advise line becomes
    // {"id":31,"op":"advise","object":2}.
    const std::string worker = "\"object\":" + std::to_string(timer);
    Request(R"({"id":31,"op":"advise",)" + worker + "}");
    // Taken before StartTimer, so that a tick arriving while that request is still being handled
    // counts towards the three awaited.
    int before = events_;
    Request(R"({"id":32,"op":"call",)" + worker + R"(,"name":"StartTimer","args":["tick"]})");
    AwaitEvents(before + 3);
    Request(R"({"id":33,"op":"call",)" + worker + R"(,"name":"StopTimer","args":["tick"]})");
    Request(R"({"id":34,"op":"release",)" + worker + "}");

    Step("Logout: the server pushes the logout; Uninitialize stops the listener");
    Request(R"({"id":19,"op":"call","object":1,"name":"ActionLogout"})");
    AwaitEvents(events_ + 2);
    Request(R"({"id":20,"op":"get","object":1,"name":"bLogon"})");
    Request(R"({"id":21,"op":"call","object":1,"name":"Uninitialize"})");
    Request(R"({"id":22,"op":"release","object":1})");

    // Prints what the servers recorded since the last request, while they are still running.
    ShowServerTraffic();
    first_->Stop();
    second_->Stop();
    std::cout << "\n"
              << events_ << " events reached the page; " << failures_
              << " requests failed. The demo is over.\n";
    // Ten is the sum of the events the steps wait for: 2 after logon, 3 for the call, 3 timer
    // ticks and 2 at logout. A wait that timed out therefore shows up here, unless extra events
    // made up the number.
    return failures_ == 0 && events_ >= 10 ? 0 : 1;
  }

 private:
  static std::string WorkstationAddress() {
    const char* address = std::getenv("AGENTDESK_LOCAL_IP");
    return address && *address ? address : kWorkstation;
  }

  // An AGENTDESK_LOCAL_IP already in the environment is kept, as setenv's last argument is 0.
  // Stops at the first server that fails, whose reason is already printed, and Run then returns 1
  // before any request is made.
  bool StartServers() {
    // The demo's workstation is on loopback, as its servers are.
    setenv("AGENTDESK_LOCAL_IP", WorkstationAddress().c_str(), 0);
    const std::pair<std::unique_ptr<sim::CtiServer>*, const char*> servers[] = {
        {&first_, kFirstServer}, {&second_, kSecondServer}};
    // The table holds the addresses of the members, so each started server is stored straight into
    // first_ or second_, where ShowServerTraffic finds it.
    for (auto [server, address] : servers)
      if (!(*server = StartDemoCtiServer(address, true))) return false;
    return true;
  }

  void Step(const std::string& title) {
    ShowServerTraffic();
    Note("\n== " + title);
  }

  // Server traffic is printed before the request line, so that older records do not appear to be
  // caused by it, and again afterwards, so that what it did cause follows it.
  void Request(const std::string& line) {
    ShowServerTraffic();
    Note("-> " + line);
    session_.HandleLineOn(page_, line);
    ShowServerTraffic();
  }

  // Waits, bounded, for the page to have seen `count` events in all.
  void AwaitEvents(int count) {
    // The limit is five seconds, and a timeout returns just as success does; the caller is not
    // told.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (events_ < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Pushes and requests recorded during the wait are printed as they come, not all at its end.
      ShowServerTraffic();
    }
    // Events are written on the page thread; a task behind them makes sure all are shown.
    std::promise<void> drained;
    // The task refers to a promise on this stack, so the wait must stay unbounded. It also means
    // this method must not be called on the page thread, which would then wait for itself.
    page_.Apartment()->PostTask([&] { drained.set_value(); });
    drained.get_future().wait();
  }

  // Prints only what was recorded since the previous call. With four requests recorded and
  // shown[0] at 3, index 3 alone is printed and shown[0] becomes 4. Note takes outputMutex_ while
  // trafficMutex_ is held, so the two must not be taken in the opposite order elsewhere.
  void ShowServerTraffic() {
    boundary::MutexLock lock(trafficMutex_);
    const std::pair<sim::CtiServer*, size_t*> servers[] = {{first_.get(), requestsShown_[0]},
                                                           {second_.get(), requestsShown_[1]}};
    for (auto [server, shown] : servers) {
      if (!server) continue;
      std::vector<sim::RecordedProbe> probes = server->Probes();
      // The bytes are printed as a C string, so the text shown ends at the first NUL.
      for (size_t i = shown[1]; i < probes.size(); ++i)
        Note("  server " + server->Options().address + " probe <- " +
             std::string(probes[i].bytes.c_str()));
      shown[1] = probes.size();
      std::vector<sim::RecordedRequest> requests = server->Requests();
      for (size_t i = shown[0]; i < requests.size(); ++i)
        Note("  server " + server->Options().address + " <- " + requests[i].method + " " +
             requests[i].target);
      shown[0] = requests.size();
      std::vector<sim::RecordedPush> pushes = server->Pushes();
      for (size_t i = shown[2]; i < pushes.size(); ++i)
        Note("  server " + server->Options().address + " pushes \"" + pushes[i].text + "\" to " +
             pushes[i].to);
      shown[2] = pushes.size();
    }
  }

  // Receives each line session_ sends, replies and events alike, and sorts them by their text
  // without parsing the JSON.
  void Show(const std::string& line) {
    if (line.starts_with("{\"event\"")) ++events_;
    constexpr std::string_view kCreated = "\"ok\":{\"object\":";
    // For {"id":30,"ok":{"object":2}} atoi starts at the 2 and stops at the brace.
    if (size_t created = line.find(kCreated); created != std::string::npos)
      lastObject_ = std::atoi(line.c_str() + created + kCreated.size());
    if (line.find("\"error\"") != std::string::npos) ++failures_;
    Note("<- " + line);
  }

  // Both threads print through here; the lock keeps their lines whole. New output about requests
  // or traffic should come this way too, since this is where Redacted is applied.
  void Note(const std::string& text) {
    boundary::MutexLock lock(outputMutex_);
    std::cout << Redacted(text) << std::endl;
  }

  RegistryStore store_;
  std::unique_ptr<sim::CtiServer> first_, second_;
  boundary::Mutex trafficMutex_;
  // The first index is the server; the second is 0 for requests, 1 for probes and 2 for pushes.
  size_t requestsShown_[2][3] GUARDED_BY(trafficMutex_) = {};
  PageThread page_;
  // Declared after store_ and page_, which it works with, so that it is destroyed before them.
  ScriptSession session_;
  boundary::Mutex outputMutex_;  // for std::cout
  // Atomic because Show adds to it while AwaitEvents polls it from the script's thread.
  std::atomic<int> events_{0};
  std::atomic<int> failures_{0};
  std::atomic<int> lastObject_{0};
};

}  // namespace

std::unique_ptr<sim::CtiServer> StartDemoCtiServer(const char* address, bool record) {
  sim::CtiOptions options;
  options.address = address;
  options.record = record;
  auto server = std::make_unique<sim::CtiServer>(options);
  std::string error;
  // The caller gets ownership only of a server that runs; one that failed to start is destroyed on
  // return.
  if (server->Start(&error)) return server;
  // The hint depends only on not being root, so it is added whatever the actual error was.
  std::cout << "cannot start the CTI server simulator on " << address << ": " << error
            << (geteuid() != 0 ? " (port 80 needs root or CAP_NET_BIND_SERVICE)" : "") << "\n";
  return nullptr;
}

int RunDemo(const std::string& registryPath, const std::string& fallbackPath) {
  Demo demo(registryPath, fallbackPath);
  return demo.Run();
}

}  // namespace agentdesk
