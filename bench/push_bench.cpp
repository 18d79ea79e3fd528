// Pushed texts. Latency: a pusher's write to OnReceiveEvent on the page thread, against a raw
// loopback round trip, with 10 connections open and with 1000 (the two controls sampled in
// turns), every thread on one core. Throughput: a sweep of offered rates over 200 connections,
// each rate pushed into the component and into a plain reader on the same kind of sockets; the
// figure is the highest rate at which no text was lost or merged with another in one read.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "loopback.h"
#include "one_core.h"
#include "page_objects.h"

namespace {

using namespace bench;

constexpr int kLatencySamples = 2000;
constexpr int kFewConnections = 10;
constexpr int kManyConnections = 1000;
constexpr int kConnections = 200;
constexpr int kPusherThreads = 4;
constexpr int kRounds = 100;
constexpr char kText[] = "STS:Agent Talking";
constexpr size_t kTextLength = sizeof kText - 1;
// What an STS text raises: its text after "STS:"; texts merged in one read bring their own "STS:".
constexpr size_t kRaisedLength = kTextLength - 4, kSeparator = 4;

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
    sink = page.Advise(object.Get());
    sink->CountTexts(kRaisedLength, kSeparator);
    page.Call(object.Get(), "Initialize3", DISPATCH_METHOD,
              {Variant(FromUtf8(kServer)), Variant(FromUtf8(kSecondServer)), Variant(u"0")});
    port = static_cast<uint16_t>(page.Call(object.Get(), "LocalPort", DISPATCH_PROPERTYGET).I2());
    if (port == 0) Fail("the listener did not start");
  }
  ~Control() { page.Call(object.Get(), "Uninitialize", DISPATCH_METHOD); }
};

// Waits, bounded, until the sink has counted `count` texts.
bool WaitForTexts(TimingSink& sink, uint64_t count, std::chrono::seconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  for (uint64_t seen = sink.texts.load(); seen < count; seen = sink.texts.load()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

std::vector<int> OpenConnections(uint16_t port, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = Connect(kServer, "127.0.0.1", port);
    if (fd < 0) Fail("cannot open connection " + std::to_string(i) + " to the listener");
    NoDelay(fd);
    fds.push_back(fd);
  }
  return fds;
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) close(fd);
  fds.clear();
}

// One text's push to its event; µs, or negative when no event came.
double PushOnce(Control& control, int fd) {
  uint64_t before = control.sink->count.load(std::memory_order_acquire);
  Clock::time_point start = Clock::now();
  if (!SendAll(fd, kText, kTextLength)) Fail("push failed");
  // The sink stamps the time itself, so how soon this thread wakes does not count.
  if (!control.sink->WaitPast(before, std::chrono::seconds(2))) return -1;
  return Micros(Clock::time_point{Clock::duration(control.sink->lastTicks.load())} - start);
}

// The hand-over a pushed text takes, without the component: a reader thread waiting on the
// socket in epoll, which passes what it reads to a second thread through a condition variable
// (woken after the lock is let go), and that thread stamps it in a sink of its own.
class BareRelay {
 public:
  explicit BareRelay(const std::string& address) : sink_(MakeObject<TimingSink>()) {
    uint16_t port = 0;
    int listener = Listen(address, port);
    client_ = Connect("", address, port);
    server_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    NoDelay(client_);
    reader_ = std::thread([this] {
      int poller = epoll_create1(EPOLL_CLOEXEC);
      epoll_event want{EPOLLIN, {}};
      epoll_ctl(poller, EPOLL_CTL_ADD, server_, &want);
      char buffer[1024];
      for (;;) {
        epoll_event got{};
        if (epoll_wait(poller, &got, 1, 5000) < 0 && errno != EINTR) break;
        ssize_t n = recv(server_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) break;
        if (n < 0) continue;
        {
          std::lock_guard lock(mutex_);
          texts_.emplace_back(buffer, static_cast<size_t>(n));
        }
        ready_.notify_one();
      }
      close(poller);
      std::lock_guard lock(mutex_);
      stop_ = true;
      ready_.notify_one();
    });
    consumer_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        ready_.wait(lock, [&] { return stop_ || !texts_.empty(); });
        if (stop_) return;
        texts_.clear();
        sink_->Invoke(0, 0, {}, nullptr, nullptr);
      }
    });
  }
  ~BareRelay() {
    shutdown(client_, SHUT_RDWR);
    reader_.join();
    consumer_.join();
    close(client_);
    close(server_);
  }
  BareRelay(const BareRelay&) = delete;
  BareRelay& operator=(const BareRelay&) = delete;

  // One text from its write to the second thread; µs, negative when it did not come.
  double Trip() {
    uint64_t before = sink_->count.load();
    Clock::time_point start = Clock::now();
    if (!SendAll(client_, kText, kTextLength)) return -1;
    if (!sink_->WaitPast(before, std::chrono::seconds(2))) return -1;
    return Micros(Clock::time_point{Clock::duration(sink_->lastTicks.load())} - start);
  }

 private:
  ComPtr<TimingSink> sink_;
  int client_ = -1, server_ = -1;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> texts_;
  bool stop_ = false;
  std::thread reader_, consumer_;
};

// The two controls, the raw round trip and the bare relay, sampled in turns, the order turning
// each round.
void Latency(Control& few, Control& many) {
  std::vector<int> fewFds = OpenConnections(few.port, kFewConnections);
  std::vector<int> manyFds = OpenConnections(many.port, kManyConnections);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every connection accepted
  EchoPair echo(Address(2));
  BareRelay relay(Address(3));
  std::vector<double> fewSamples, manySamples, raw, relayed;
  for (int i = 0; i < kLatencySamples + 100; ++i) {
    double took[4];
    for (int k = 0; k < 4; ++k) {
      int which = (i + k) % 4;
      took[which] = which == 0   ? PushOnce(few, fewFds[i % fewFds.size()])
                    : which == 1 ? PushOnce(many, manyFds[(i * 7) % manyFds.size()])
                    : which == 2 ? echo.Trip()
                                 : relay.Trip();
    }
    if (took[0] < 0 || took[1] < 0 || took[2] < 0 || took[3] < 0)
      Fail("a pushed text raised no event");
    if (i >= 100) {
      fewSamples.push_back(took[0]), manySamples.push_back(took[1]);
      raw.push_back(took[2]), relayed.push_back(took[3]);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  CloseAll(fewFds);
  CloseAll(manyFds);

  // Medians of each; the ratios are the medians of the ratios within a round.
  double median = Quantile(fewSamples, 0.5), rawMedian = Quantile(raw, 0.5);
  double ratio = PairedRatio(fewSamples, raw);
  Row("pushed text to page event, 10 connections open, median", Format("%.1f µs", median),
      Format("%.1f µs raw RTT", rawMedian), Format("%.2f×", ratio), "≤ 1.5×", ratio <= 1.5);
  double manyMedian = Quantile(manySamples, 0.5), manyRatio = PairedRatio(manySamples, fewSamples);
  Row("pushed text to page event, 1000 connections open, median", Format("%.1f µs", manyMedian),
      Format("%.1f µs with 10 open", median), Format("%.2f×", manyRatio), "≤ 1.2×",
      manyRatio <= 1.2);
  ReportRow("pushed text through a bare reader thread to a second thread, median",
            Format("%.1f µs", Quantile(relayed, 0.5)), Format("%.1f µs raw RTT", rawMedian),
            Format("%.2f×", PairedRatio(relayed, raw)), "(reported)");
  double p99 = Quantile(fewSamples, 0.99), rawP99 = Quantile(raw, 0.99);
  ReportRow("pushed text to page event, 10 connections open, p99", Format("%.1f µs", p99),
            Format("%.1f µs raw RTT p99", rawP99), Format("%.2f×", p99 / rawP99), "(reported)");
}

// 200 connections written by a few threads in rounds: one text per connection a round, then
// `pause` (none: as fast as the threads write). Returns the texts written.
struct Offered {
  uint64_t written = 0;
  Clock::time_point start;
};

Offered Push(std::vector<int>& fds, std::chrono::microseconds pause) {
  std::atomic<uint64_t> written{0};
  Offered offered;
  offered.start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kPusherThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = t; i < fds.size(); i += kPusherThreads)
          if (SendAll(fds[i], kText, kTextLength)) written.fetch_add(1);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
      }
    });
  for (std::thread& thread : threads) thread.join();
  offered.written = written.load();
  return offered;
}

struct Outcome {
  double rate = 0;  // texts a second, first write to last text taken
  uint64_t lost = 0, merged = 0;
  bool Clean() const { return lost == 0 && merged == 0; }
};

Outcome IntoComponent(Control& control, std::chrono::microseconds pause) {
  std::vector<int> fds = OpenConnections(control.port, kConnections);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every connection accepted
  uint64_t events = control.sink->count.load(), texts = control.sink->texts.load();
  Offered offered = Push(fds, pause);
  WaitForTexts(*control.sink, texts + offered.written, std::chrono::seconds(10));
  Clock::time_point last{Clock::duration(control.sink->lastTicks.load())};
  Outcome outcome;
  uint64_t raised = control.sink->count.load() - events;
  uint64_t carried = control.sink->texts.load() - texts;
  outcome.rate = static_cast<double>(carried) / Seconds(last - offered.start);
  outcome.lost = offered.written - std::min(offered.written, carried);
  outcome.merged = carried - std::min(carried, raised);
  CloseAll(fds);
  return outcome;
}

// The same pushers into one thread that waits on every connection with epoll and discards what
// it reads; a read of more than one text is a merge.
Outcome IntoPlainReader(std::chrono::microseconds pause) {
  uint16_t port = 0;
  int listener = Listen(Address(3), port);
  std::vector<int> fds, accepted;
  std::thread opener([&] {
    for (int i = 0; i < kConnections; ++i) {
      int fd = Connect(kServer, Address(3), port);
      NoDelay(fd);
      fds.push_back(fd);
    }
  });
  for (int i = 0; i < kConnections; ++i)
    accepted.push_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  opener.join();
  close(listener);

  const uint64_t expected = uint64_t{kConnections} * kRounds;
  uint64_t reads = 0, bytes = 0;
  Clock::time_point last;
  std::thread reader([&] {
    int set = epoll_create1(EPOLL_CLOEXEC);
    for (int fd : accepted) {
      epoll_event entry{EPOLLIN, {.fd = fd}};
      epoll_ctl(set, EPOLL_CTL_ADD, fd, &entry);
    }
    epoll_event ready[256];
    char buffer[1024];
    while (bytes < expected * kTextLength) {
      int count = epoll_wait(set, ready, 256, 5000);
      if (count <= 0) break;
      for (int i = 0; i < count; ++i) {
        ssize_t got = recv(ready[i].data.fd, buffer, sizeof buffer, 0);
        if (got > 0) bytes += static_cast<size_t>(got), ++reads;
      }
    }
    last = Clock::now();
    close(set);
  });
  Offered offered = Push(fds, pause);
  reader.join();
  CloseAll(fds);
  CloseAll(accepted);
  Outcome outcome;
  uint64_t texts = bytes / kTextLength;
  outcome.rate = static_cast<double>(texts) / Seconds(last - offered.start);
  outcome.lost = offered.written - std::min(offered.written, texts);
  outcome.merged = texts - std::min(texts, reads);
  return outcome;
}

void Throughput(Control& control) {
  using std::chrono::microseconds;
  const microseconds pauses[] = {microseconds(10000), microseconds(4000), microseconds(2000),
                                 microseconds(1000),  microseconds(500),  microseconds(250),
                                 microseconds(100),   microseconds(0)};
  Outcome bestComponent, bestPlain, fastestComponent, fastestPlain;
  for (microseconds pause : pauses) {
    Outcome component = IntoComponent(control, pause);
    Outcome plain = IntoPlainReader(pause);
    std::fprintf(stderr,
                 "push_bench: pause %5lld µs: component %8.0f/s (%llu lost, %llu merged), plain "
                 "reader %8.0f/s (%llu lost, %llu merged)\n",
                 static_cast<long long>(pause.count()), component.rate,
                 static_cast<unsigned long long>(component.lost),
                 static_cast<unsigned long long>(component.merged), plain.rate,
                 static_cast<unsigned long long>(plain.lost),
                 static_cast<unsigned long long>(plain.merged));
    if (component.Clean() && component.rate > bestComponent.rate) bestComponent = component;
    if (plain.Clean() && plain.rate > bestPlain.rate) bestPlain = plain;
    if (component.lost == 0 && component.rate > fastestComponent.rate) fastestComponent = component;
    if (plain.lost == 0 && plain.rate > fastestPlain.rate) fastestPlain = plain;
  }
  // Texts that reach the listener faster than it reads meet in one read, as they would in a
  // plain reader; the one-read-one-text rule then raises them as one event.
  Row("pushed texts/s over 200 connections, highest rate with none lost",
      Format("%.0f /s", fastestComponent.rate) +
          Format(" (%.0f merged)", static_cast<double>(fastestComponent.merged)),
      Format("%.0f /s plain reader", fastestPlain.rate) +
          Format(" (%.0f merged)", static_cast<double>(fastestPlain.merged)),
      Format("%.0f%%", 100 * fastestComponent.rate / std::max(fastestPlain.rate, 1.0)),
      "≥ 200000 /s, none lost", fastestComponent.rate >= 200000);
  ReportRow("pushed texts/s over 200 connections, highest rate with none lost or merged",
            Format("%.0f /s", bestComponent.rate), Format("%.0f /s plain reader", bestPlain.rate),
            Format("%.0f%%", 100 * bestComponent.rate / std::max(bestPlain.rate, 1.0)),
            "(reported)");
}

}  // namespace

int main() {
  UseBuildTree();
  // A thousand connections from one server: more than a control takes by default.
  setenv("AGENTDESK_LISTENER_PER_PEER", "1100", 0);
  setenv("AGENTDESK_LISTENER_CONNECTIONS", "1100", 0);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  Control few, many;
  // Latency on one core (one_core.h); throughput on every core, as many writers need.
  RunOnOneCore();
  Latency(few, many);
  RunOn(AllowedCores());
  Throughput(few);
  return 0;
}
