// Pushed texts: the latency from a pusher's write to OnReceiveEvent on the page thread, against a
// raw loopback round trip; and the sustained rate over 200 connections, against a plain reader.
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "loopback.h"
#include "page_objects.h"

namespace {

using namespace bench;

constexpr int kLatencySamples = 3000;
constexpr int kConnections = 200;
constexpr int kPusherThreads = 4;
constexpr int kRounds = 100;
// Each connection writes once per pause, so every text arrives in a read of its own. With 4 ms,
// on a machine with more runnable threads than cores, the listener now and then found two texts
// in one read.
constexpr auto kPause = std::chrono::milliseconds(10);
constexpr char kText[] = "STS:Agent Talking";

const std::string kServer = Address(0);
const std::string kSecondServer = Address(1);

// The agent control embedded in a page, advised, listening on a port of its own.
struct Control {
  Page page;
  ComPtr<IDispatch> object;
  ComPtr<TimingSink> sink;
  uint16_t port = 0;

  Control() {
    object = page.Create("CORVANE.CorvaneCtrl.1", true);
    sink = page.Advise(object.Get(), kCorvaneCtrl.eventsIid);
    page.Call(object.Get(), "Initialize3", DISPATCH_METHOD,
              {Variant(FromUtf8(kServer)), Variant(FromUtf8(kSecondServer)), Variant(u"0")});
    port = static_cast<uint16_t>(page.Call(object.Get(), "LocalPort", DISPATCH_PROPERTYGET).I2());
    if (port == 0) Fail("the listener did not start");
  }
  ~Control() { page.Call(object.Get(), "Uninitialize", DISPATCH_METHOD); }
};

// Waits, bounded, until the sink has seen `count` events.
bool WaitForEvents(TimingSink& sink, uint64_t count, std::chrono::seconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  for (uint64_t seen = sink.count.load(); seen < count; seen = sink.count.load()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

// Push samples and raw round trips are taken in turns, so that a busy moment of the machine
// falls on both alike.
void Latency(Control& control) {
  int fd = Connect(kServer, "127.0.0.1", control.port);
  if (fd < 0) Fail("cannot connect to the listener");
  NoDelay(fd);
  EchoPair echo(Address(2));
  std::vector<double> samples, raw;
  for (int i = 0; i < kLatencySamples + 100; ++i) {
    uint64_t before = control.sink->count.load(std::memory_order_acquire);
    Clock::time_point start = Clock::now();
    if (!SendAll(fd, kText, sizeof kText - 1)) Fail("push failed");
    // The sink stamps the time itself, so how soon this thread notices does not count.
    if (!WaitForEvents(*control.sink, before + 1, std::chrono::seconds(2)))
      Fail("a pushed text raised no event");
    Clock::time_point raised{Clock::duration(control.sink->lastTicks.load())};
    double trip = echo.Trip();
    if (trip < 0) Fail("the echo connection failed");
    if (i >= 100) samples.push_back(Micros(raised - start)), raw.push_back(trip);  // warmed up
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  close(fd);

  double median = Quantile(samples, 0.5), p99 = Quantile(samples, 0.99);
  double rawMedian = Quantile(raw, 0.5), rawP99 = Quantile(raw, 0.99);
  Row("pushed text to page event, median", Format("%.1f µs", median),
      Format("%.1f µs raw RTT", rawMedian), Format("%.2f×", median / rawMedian), "≤ 2×",
      median <= 2 * rawMedian);
  ReportRow("pushed text to page event, p99", Format("%.1f µs", p99),
            Format("%.1f µs raw RTT p99", rawP99), Format("%.2f×", p99 / rawP99), "(reported)");
}

// 200 connections from the server's address, written by a few threads in rounds: one text per
// connection per round, then a pause. Returns the texts written and the time the first went out.
struct Pushers {
  std::vector<int> fds;
  Clock::time_point start;
  std::atomic<uint64_t> written{0};

  bool Open(uint16_t port) {
    for (int i = 0; i < kConnections; ++i) {
      int fd = Connect(kServer, "127.0.0.1", port);
      if (fd < 0) return false;
      NoDelay(fd);
      fds.push_back(fd);
    }
    return true;
  }
  void Run() {
    start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kPusherThreads; ++t)
      threads.emplace_back([this, t] {
        for (int round = 0; round < kRounds; ++round) {
          for (size_t i = t; i < fds.size(); i += kPusherThreads)
            if (SendAll(fds[i], kText, sizeof kText - 1)) written.fetch_add(1);
          std::this_thread::sleep_for(kPause);
        }
      });
    for (std::thread& thread : threads) thread.join();
  }
  void Close() {
    for (int fd : fds) close(fd);
    fds.clear();
  }
};

// The same pushers into one thread that polls every connection and discards what it reads.
double PlainReaderRate() {
  uint16_t port = 0;
  int listener = Listen(Address(3), port);
  Pushers pushers;
  std::vector<int> accepted;
  std::thread opener([&] {
    for (int i = 0; i < kConnections; ++i) {
      int fd = Connect(kServer, Address(3), port);
      NoDelay(fd);
      pushers.fds.push_back(fd);
    }
  });
  for (int i = 0; i < kConnections; ++i)
    accepted.push_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  opener.join();
  close(listener);

  const uint64_t expected = uint64_t{kConnections} * kRounds;
  uint64_t reads = 0;
  size_t bytes = 0;
  Clock::time_point last;
  std::thread reader([&] {
    std::vector<pollfd> watched;
    for (int fd : accepted) watched.push_back({fd, POLLIN, 0});
    char buffer[1024];
    const size_t want = expected * (sizeof kText - 1);
    while (bytes < want) {
      if (poll(watched.data(), watched.size(), 5000) <= 0) break;
      for (pollfd& entry : watched)
        if (entry.revents & POLLIN) {
          ssize_t got = recv(entry.fd, buffer, sizeof buffer, 0);
          if (got > 0) bytes += static_cast<size_t>(got), ++reads;
        }
    }
    last = Clock::now();
  });
  pushers.Run();
  reader.join();
  pushers.Close();
  for (int fd : accepted) close(fd);
  std::fprintf(stderr, "push_bench: the plain reader took %llu reads for %llu texts\n",
               static_cast<unsigned long long>(reads), static_cast<unsigned long long>(expected));
  return static_cast<double>(bytes / (sizeof kText - 1)) / Seconds(last - pushers.start);
}

void Throughput(Control& control) {
  Pushers pushers;
  if (!pushers.Open(control.port)) Fail("cannot open 200 connections to the listener");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every connection accepted
  uint64_t before = control.sink->count.load();
  pushers.Run();
  const uint64_t expected = pushers.written.load();
  bool all = WaitForEvents(*control.sink, before + expected, std::chrono::seconds(10));
  uint64_t raised = control.sink->count.load() - before;
  Clock::time_point last{Clock::duration(control.sink->lastTicks.load())};
  double rate = static_cast<double>(raised) / Seconds(last - pushers.start);
  pushers.Close();

  double plain = PlainReaderRate();
  bool none = all && raised == expected;
  Row("pushed texts/s over 200 connections",
      Format("%.0f /s", rate) + (none ? ", none lost"
                                      : ", " + std::to_string(expected - raised) + " of " +
                                            std::to_string(expected) + " lost"),
      Format("%.0f /s plain reader", plain), Format("%.0f%%", 100 * rate / plain),
      "≥ 50%, none lost", none && rate >= 0.5 * plain);
}

}  // namespace

int main() {
  UseBuildTree();
  // 200 connections at once from one server address: more than the listener keeps by default.
  setenv("AGENTDESK_LISTENER_PER_PEER", "256", 0);
  Control control;
  Latency(control);
  Throughput(control);
  return 0;
}
