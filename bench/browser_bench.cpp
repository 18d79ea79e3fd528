// The hosting browser (headless) against limits measured in the same run and the same browser,
// in turns on the same page: a synchronous call from a legacy page against a bare synchronous
// XMLHttpRequest to the bridge's probe; an asynchronous call of the modern SDK against a bare
// WebSocket echo; a pushed text to the page's event handler against a WebSocket push to the page
// plus the push to a page-thread event (measured in this process, as push_bench does); and what
// one more idle document with an agent control costs in memory. The page times its own loops
// (bench/pages/bench.js) and the figures come back through the automation channel.
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "browser_driver.h"
#include "loopback.h"
#include "sim/cti_server.h"
#include "sim/web_server.h"

namespace {

using namespace bench;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr int kRounds = 30;
constexpr int kCalls = 40;  // a batch of each kind
constexpr int kDocuments = 10;
constexpr char kText[] = "STS:Agent Talking";
constexpr size_t kTextLength = sizeof kText - 1;

const std::string kPages = Address(10), kPeer = Address(11);
const std::string kServer = Address(12), kSecondServer = Address(13);

// The benchmark's end of the page's WebSocket: "e" comes back as it came, "p" pushes a text to
// the page's agent control.
class PagePeer {
 public:
  explicit PagePeer(const std::string& address) : address_(address), acceptor_(io_) {
    boost::system::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address_v4(address, ec), 0);
    if (!ec) acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(1, ec);
    if (ec) Fail("the page's peer cannot listen on " + address + ": " + ec.message());
    port_ = acceptor_.local_endpoint(ec).port();
    thread_ = std::thread([this] { Serve(); });
  }
  ~PagePeer() {
    shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (int fd = connection_.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
    thread_.join();
  }
  PagePeer(const PagePeer&) = delete;
  PagePeer& operator=(const PagePeer&) = delete;

  std::string Url() const { return "ws://" + address_ + ":" + std::to_string(port_); }
  void PushInto(int fd) { target_.store(fd); }

 private:
  void Serve() {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    connection_.store(socket.native_handle());
    socket.set_option(tcp::no_delay(true), ec);
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(ec);
    if (ec) return;
    ws.text(true);
    beast::flat_buffer buffer;
    for (;;) {
      ws.read(buffer, ec);
      if (ec) return;
      if (buffer.size() == 1 && static_cast<const char*>(buffer.data().data())[0] == 'p') {
        if (!SendAll(target_.load(), kText, kTextLength)) return;
      } else {
        ws.write(buffer.data(), ec);
        if (ec) return;
      }
      buffer.consume(buffer.size());
    }
  }

  std::string address_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::atomic<int> connection_{-1}, target_{-1};
  std::thread thread_;
};

// The agent control on a page thread of this process, advised, listening: the push to a
// page-thread event without a browser.
struct Control {
  Page page;
  ComPtr<IDispatch> object;
  ComPtr<TimingSink> sink;
  uint16_t port = 0;

  Control() {
    object = page.Create("CORVANE.CorvaneCtrl.1", true);
    sink = page.Advise(object.Get());
    page.Call(object.Get(), "Initialize3", DISPATCH_METHOD,
              {Variant(FromUtf8(kServer)), Variant(FromUtf8(kSecondServer)), Variant(u"0")});
    port = static_cast<uint16_t>(page.Call(object.Get(), "LocalPort", DISPATCH_PROPERTYGET).I2());
    if (port == 0) Fail("the listener did not start");
  }
  ~Control() { page.Call(object.Get(), "Uninitialize", DISPATCH_METHOD); }

  // µs from the write of each of `count` texts to its event on the page thread, on average.
  double Pushes(int fd, int count) {
    double total = 0;
    for (int i = 0; i < count; ++i) {
      uint64_t before = sink->count.load(std::memory_order_acquire);
      Clock::time_point start = Clock::now();
      if (!SendAll(fd, kText, kTextLength)) Fail("push failed");
      Clock::time_point deadline = start + std::chrono::seconds(2);
      while (sink->count.load(std::memory_order_acquire) <= before) {
        if (Clock::now() > deadline) Fail("a pushed text raised no event");
        std::this_thread::yield();
      }
      total += Micros(Clock::time_point{Clock::duration(sink->lastTicks.load())} - start);
    }
    return total / count;
  }
};

int PushConnection(uint16_t port) {
  int fd = Connect(kServer, "127.0.0.1", port);
  if (fd < 0) Fail("cannot connect to a control's listener");
  NoDelay(fd);
  return fd;
}

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot make " + path);
}

struct Resident {
  long host = 0, renderers = 0;
};

Resident Measure(BrowserDriver& browser) {
  Resident resident{ResidentKiB(browser.Pid()), 0};
  for (pid_t process : Descendants(browser.Pid()))
    if (CommandLine(process).find("--type=renderer") != std::string::npos)
      resident.renderers += ResidentKiB(process);
  return resident;
}

// Waits until the bridge counts `count` documents; a failure ends the run.
void AwaitDocuments(BrowserDriver& browser, size_t count) {
  json answer =
      browser.Command({{"op", "waitDocuments"}, {"count", count}, {"timeoutMs", 30000}}, 40s);
  if (!answer.contains("ok")) browser.Failed("documents: " + answer.dump());
}

std::string Call(const char* function, int count) {
  return std::string("bench.") + function + "(" + std::to_string(count) + ")";
}

// µs per call of one batch the page timed.
double PerCall(BrowserDriver& browser, const char* function, int count) {
  json took = browser.Value(Call(function, count));
  if (!took.is_number()) browser.Failed(std::string(function) + " gave " + took.dump());
  return took.get<double>() * 1000 / count;
}

}  // namespace

int main() {
  UseBuildTree();
  Scratch scratch;
  for (const char* folder : {"config", "state", "log", "tmp"}) MakeFolder(scratch / folder);

  std::vector<std::unique_ptr<sim::CtiServer>> servers;
  for (const std::string& address : {kServer, kSecondServer}) {
    sim::CtiOptions options;
    options.address = address;
    options.record = false;
    servers.push_back(std::make_unique<sim::CtiServer>(options));
    std::string error;
    if (!servers.back()->Start(&error)) Fail("the CTI simulator: " + error);
  }
  sim::WebOptions site;
  site.address = kPages;
  site.root = AGENTDESK_BENCH_PAGES;
  sim::WebServer pages(site);
  std::string error;
  if (!pages.Start(&error)) Fail("the page server: " + error);
  PagePeer peer(kPeer);

  BrowserDriver browser(
      AGENTDESK_BENCH_HOST, pages.Origin() + "/bench.html",
      {{"AGENTDESK_ALLOWED_ORIGINS", pages.Origin()},
       {"AGENTDESK_LOCAL_IP", "127.0.0.1"},
       {"AGENTDESK_LOG_DIR", scratch / "log"},
       {"XDG_CONFIG_HOME", scratch / "config"},
       {"XDG_STATE_HOME", scratch / "state"},
       {"TMPDIR", scratch / "tmp"}},
      {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "DISPLAY"},
      scratch / "agentdesk.log");
  browser.Do("waitFor", {{"expression", "document.readyState == 'complete' && !!window.bench"},
                         {"timeoutMs", 30000}});
  json bridgePort = browser.Do("bridgePort");
  json port = browser.Value("bench.setup(" + bridgePort.dump() + ", " + json(peer.Url()).dump() +
                            ", " + json(kServer).dump() + ", " + json(kSecondServer).dump() + ")");
  if (!port.is_number_unsigned() || port.get<int>() == 0) browser.Failed("no listening port");
  int pageFd = PushConnection(port.get<uint16_t>());
  peer.PushInto(pageFd);
  Control control;
  int localFd = PushConnection(control.port);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both connections accepted

  // Each kind once to warm up, then the rounds, every kind in each.
  std::vector<double> legacy, bare, modern, echo, pushed, local;
  for (int round = -1; round < kRounds; ++round) {
    double a = PerCall(browser, "legacyGets", kCalls);
    double b = PerCall(browser, "bareRequests", kCalls);
    double c = PerCall(browser, "modernGets", kCalls);
    double d = PerCall(browser, "echoes", kCalls);
    double e = PerCall(browser, "pushes", kCalls);
    double f = control.Pushes(localFd, kCalls);
    if (round < 0) continue;
    legacy.push_back(a), bare.push_back(b), modern.push_back(c), echo.push_back(d);
    pushed.push_back(e), local.push_back(f);
  }
  close(localFd);

  double sync = Quantile(legacy, 0.5), xhr = Quantile(bare, 0.5);
  Row("browser: a synchronous call from a legacy page (bOpenLog get), median",
      Format("%.1f µs", sync), Format("%.1f µs bare sync XHR to the bridge", xhr),
      Format("%.2f×", sync / xhr), "≤ 1.5×", sync <= 1.5 * xhr);
  double async = Quantile(modern, 0.5), trip = Quantile(echo, 0.5);
  Row("browser: an asynchronous call of the modern SDK (await ctrl.bOpenLog), median",
      Format("%.1f µs", async), Format("%.1f µs bare WebSocket echo", trip),
      Format("%.2f×", async / trip), "≤ 2×", async <= 2 * trip);
  // The page asks for each push over its WebSocket: that half of an echo is taken off the
  // figure, and the other half, the WebSocket push to the page, is the limit's first part.
  double push = Quantile(pushed, 0.5) - trip / 2, thread = Quantile(local, 0.5);
  double limit = trip / 2 + thread;
  Row("browser: a pushed text to the page's event handler, median", Format("%.1f µs", push),
      Format("%.1f µs WebSocket push", trip / 2) +
          Format(" + %.1f µs push to page-thread event", thread),
      Format("%.2f×", push / limit), "≤ 2×", push <= 2 * limit);

  // Memory: one document more to warm up, then kDocuments more, idle, against the resident
  // sizes before them.
  size_t documents = browser.Do("documents").get<size_t>();
  browser.Value(Call("addDocuments", 1));
  AwaitDocuments(browser, documents + 1);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Resident before = Measure(browser);
  browser.Value(Call("addDocuments", kDocuments));
  AwaitDocuments(browser, documents + 1 + kDocuments);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Resident after = Measure(browser);
  double host = static_cast<double>(after.host - before.host) / kDocuments;
  double renderer = static_cast<double>(after.renderers - before.renderers) / kDocuments;
  ReportRow(
      "browser: memory of one more idle document with an agent control",
      Format("%.0f KiB agentdesk", host) + Format(" + %.0f KiB renderer", renderer),
      Format("%.0f KiB agentdesk", static_cast<double>(before.host)) +
          Format(", %.0f KiB renderers resident before", static_cast<double>(before.renderers)),
      Format("%.1f%% of agentdesk", 100 * host / static_cast<double>(before.host)), "(reported)");
  std::fprintf(stderr,
               "browser_bench: %d rounds of %d; sync %.1f vs %.1f µs, async %.1f vs %.1f µs, "
               "push round trip %.1f µs, in-process push %.1f µs\n",
               kRounds, kCalls, sync, xhr, async, trip, Quantile(pushed, 0.5), thread);

  browser.Finish();
  close(pageFd);
  return 0;
}
