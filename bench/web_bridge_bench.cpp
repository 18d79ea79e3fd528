// The telephone web bridge in the hosting browser, headless: how long after the inner page
// defines SetPageLoader the loader arrives, against one timer tick plus one DevTools round trip;
// and a loader property read from the inner page (paused and served on the control's page
// thread) against the same synchronous read from the host page. Figures are taken in the pages
// themselves (performance.now), in alternation on the same browser.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "page_objects.h"
#include "sim/web_server.h"

extern char** environ;

namespace {

using namespace bench;
using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr int kHandovers = 20;
constexpr int kTrips = 200;
constexpr int kRounds = 15;
constexpr int kReads = 100;
constexpr double kTickMs = 10;
constexpr auto kBound = std::chrono::seconds(20);

// `agentdesk browser --automation` as a child: JSON commands in, one answer a line out.
class Browser {
 public:
  Browser(const std::string& url, const std::string& home) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argv{AGENTDESK_BENCH_HOST,  "browser",      "--headless",
                                  "--temporary-profile", "--automation", url};
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
      Fail("cannot start agentdesk browser");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Browser() {
    close(to_);  // the end of the input closes the browser
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        close(from_);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(from_);
  }

  json Command(json command) {
    command["id"] = ++lastId_;
    std::string line = command.dump() + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) Fail("write");
    for (;;) {
      size_t end;
      while ((end = buffer_.find('\n')) == std::string::npos) {
        char chunk[4096];
        ssize_t n = read(from_, chunk, sizeof chunk);
        if (n <= 0) Fail("agentdesk browser stopped answering");
        buffer_.append(chunk, static_cast<size_t>(n));
      }
      json answer = json::parse(buffer_.substr(0, end), nullptr, false);
      buffer_.erase(0, end + 1);
      if (answer.is_object() && answer.value("id", int64_t{-1}) == lastId_) return answer;
    }
  }
  json Evaluate(const std::string& expression, const std::string& frame = "") {
    json answer = Command({{"op", "evaluate"}, {"expression", expression}, {"frame", frame}});
    if (!answer.contains("ok")) Fail(expression + ": " + answer.dump());
    return answer["ok"];
  }
  void WaitFor(const std::string& expression, const std::string& frame = "") {
    json answer = Command({{"op", "waitFor"},
                           {"expression", expression},
                           {"frame", frame},
                           {"timeoutMs", std::chrono::milliseconds(kBound).count()}});
    if (!answer.contains("ok")) Fail(expression + ": " + answer.dump());
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int64_t lastId_ = 0;
  std::string buffer_;
};

std::unique_ptr<sim::WebServer> Serve(const std::string& address) {
  sim::WebOptions options;
  options.address = address;
  options.root = AGENTDESK_BENCH_PAGES;
  auto server = std::make_unique<sim::WebServer>(options);
  std::string error;
  if (!server->Start(&error)) Fail("web server: " + error);
  return server;
}

}  // namespace

int main() {
  UseBuildTree();
  char pattern[] = "/tmp/agentdesk-bridge-bench-XXXXXX";
  if (!mkdtemp(pattern)) Fail("mkdtemp");
  std::string home = pattern;
  for (const char* folder : {"/config", "/state"}) fs::create_directory(home + folder);
  std::unique_ptr<sim::WebServer> host = Serve("127.0.0.61");
  std::unique_ptr<sim::WebServer> inner = Serve("127.0.0.62");
  setenv("AGENTDESK_ALLOWED_ORIGINS", host->Origin().c_str(), 1);
  double handoverMs = 0, roundTripMs = 0, innerReadUs = 0, hostReadUs = 0;
  {
    Browser browser(host->Origin() + "/bridge_host.html", home);
    browser.WaitFor("document.readyState === 'complete' && typeof Bridge1.Navigate === 'function'");
    browser.Evaluate("Bridge1.SetData('bench')");

    // The handover: in the inner page, from defining the function to its call.
    std::vector<double> handovers, trips;
    std::string frame;
    for (int i = 0; i < kHandovers; ++i) {
      std::string search = "?late=30&k=" + std::to_string(i);
      browser.Evaluate("Bridge1.Navigate(" +
                       json(inner->Origin() + "/bridge_inner.html" + search).dump() + "), true");
      browser.WaitFor("frameName() !== ''");
      frame = browser.Evaluate("frameName()").get<std::string>();
      browser.WaitFor("location.search === " + json(search).dump() + " && loader !== null", frame);
      handovers.push_back(browser.Evaluate("calledAt - definedAt", frame).get<double>());
    }
    // One DevTools round trip, as the bench sees it: an evaluation in the host page through
    // the automation channel (the channel's own pipe included, so the limit is generous).
    for (int i = 0; i < kTrips; ++i) {
      Clock::time_point start = Clock::now();
      browser.Evaluate("1");
      trips.push_back(Micros(Clock::now() - start) / 1000);
    }
    handoverMs = Quantile(handovers, 0.5);
    roundTripMs = Quantile(trips, 0.5);

    // Property reads, each page timing its own loop, in turns.
    auto loop = [](const std::string& read) {
      return "(() => { const start = performance.now(); for (let i = 0; i < " +
             std::to_string(kReads) + "; ++i) " + read +
             "; return (performance.now() - start) * 1000 / " + std::to_string(kReads) + "; })()";
    };
    std::vector<double> innerReads, hostReads;
    for (int round = 0; round < kRounds + 2; ++round) {
      double innerRead = browser.Evaluate(loop("loader.WebData"), frame).get<double>();
      double hostRead = browser.Evaluate(loop("Bridge1.WebData")).get<double>();
      if (round >= 2) innerReads.push_back(innerRead), hostReads.push_back(hostRead);
    }
    innerReadUs = Quantile(innerReads, 0.5);
    hostReadUs = Quantile(hostReads, 0.5);
  }
  host->Stop();
  inner->Stop();
  fs::remove_all(home);

  double limitMs = kTickMs + roundTripMs;
  Row("web bridge: SetPageLoader defined to called, median", Format("%.1f ms", handoverMs),
      Format("%.1f ms tick + round trip", limitMs), Format("%.2f×", handoverMs / limitMs), "≤ 1×",
      handoverMs <= limitMs);
  Row("web bridge: loader.WebData read in the inner page, median", Format("%.0f µs", innerReadUs),
      Format("%.0f µs host page sync read", hostReadUs), Format("%.2f×", innerReadUs / hostReadUs),
      "≤ 1.5×", innerReadUs <= 1.5 * hostReadUs);
  return 0;
}
