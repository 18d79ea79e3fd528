/*
 * Answers HTTP requests and probes on two listeners, one thread per accepted connection, and sends
 * texts to a workstation from one pusher thread. ServeHttp reads a request, records it and takes a
 * scripted reply or else the model's answer, all under one mutex, then queues the pushes that
 * answer brings. The public methods read and change the same records, scripts and model under that
 * mutex. Start opens the descriptors before any thread runs; Stop wakes and joins the threads
 * before closing them. While the server is not running, a push fails at once instead of waiting.
 */
#include "sim/cti_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <deque>
#include <future>
#include <list>
#include <thread>

#include "boundary/apartments/mutex.h"
#include "cti_http.h"
#include "cti_model.h"
#include "cti_socket.h"

namespace sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using boundary::FileDescriptor;
using cti::Wait;

constexpr std::string_view kCommandPath = "/INOUTAPI/CTIIsapi.dll";
constexpr std::string_view kVariablePath = "/INOUTAPI/testISAPI.dll";
// No wait of the simulator is longer than these; Stop cuts every one of them short.
constexpr auto kRequestTime = 10s;
// Applies to each step, not to a whole push: connecting, sending and waiting for the peer's close
// may take 2 s each, so about 6 s in Deliver. Replies to HTTP requests and probes use it as their
// send limit too.
constexpr auto kPushTime = 2s;
// Counts from when AllDelivered starts to wait on a result, so time spent behind other jobs is
// included. With two jobs ahead that take 6 s each, 3 s are left for the caller's own; after that
// the caller gets false even if the text is delivered later.
constexpr auto kPushWaiterTime = 15s;

// The fallback's type fixes the result type, so bodies without a result end in ", 0" or return 0.
// It also wraps the work of connection threads, because an exception that leaves a std::thread
// ends the process.
template <typename T, typename Body>
T NoThrow(T fallback, Body&& body) {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

// The name that scripts are matched against. An action "Logon,7,x" gives "Logon", and one without
// a comma is taken whole, since substr accepts npos. On the variable path every method but POST
// counts as "GetVar". Other requests and bad ones give an empty keyword, which "*" still matches.
std::string Keyword(const RecordedRequest& request, bool command, bool variables) {
  if (command) return request.action.substr(0, request.action.find(','));
  if (variables) return request.method == "POST" ? "SetVar" : "GetVar";
  return "";
}

// A keyword "Query Agents" is matched by "*", by "Query Agents" and by its first word "Query". The
// comparison heeds case, unlike that of the request paths.
bool Matches(const std::string& scripted, const std::string& keyword) {
  return scripted == "*" || scripted == keyword ||
         (!keyword.empty() && scripted == keyword.substr(0, keyword.find(' ')));
}

// Reads and drops whatever the peer sends until it closes, Stop, or `bound` passes (a negative
// bound: no limit).
void HoldOpen(int fd, int wake, std::chrono::milliseconds bound = -1ms) {
  // With a negative bound this lies in the past, but both uses below test the bound first.
  auto deadline = Clock::now() + bound;
  char buffer[1024];
  for (;;) {
    // Rounded up, so that a remainder of 0.4 ms waits 1 ms instead of counting as time over.
    auto rest =
        bound < 0ms ? -1ms : std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (bound >= 0ms && rest <= 0ms) return;
    if (cti::WaitFor(fd, POLLIN, wake, rest) != Wait::kReady) return;
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // Zero is the peer's orderly close. EAGAIN and EINTR only mean nothing was read this time, so
    // the loop waits again; any other error ends the hold.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

// A logged request target without a logon's password (the field after the agent's ID), as the
// control's own log keeps it out.
// The keyword is matched without regard to case, as the server reads it; the password may hold
// '&', so it ends at the next ',' or else at the last "&IP=".
std::string WithoutPassword(std::string target) {
  // The trailing comma belongs to the pattern, so the agent's ID starts right behind a match and
  // the next comma opens the password field.
  constexpr std::string_view kLogon = "Action=Logon,";
  size_t logon = std::string::npos;
  for (size_t i = 0; i + kLogon.size() <= target.size() && logon == std::string::npos; ++i)
    if (cti::EqualNoCase(std::string_view(target).substr(i, kLogon.size()), kLogon)) logon = i;
  if (logon == std::string::npos) return target;
  // "Action=Logon,7,pw,x" becomes "Action=Logon,7,,x": the commas stay, so the fields keep their
  // places. Without a comma after the ID there is no password field, and the target is returned
  // unchanged.
  size_t start = target.find(',', logon + kLogon.size());
  if (start == std::string::npos) return target;
  size_t end = target.find(',', start + 1);
  // The password is the last field here. "Action=Logon,7,a&b&IP=w" becomes "Action=Logon,7,&IP=w";
  // without an "&IP=" behind the password, everything to the end is dropped.
  if (end == std::string::npos) {
    end = target.rfind("&IP=");
    if (end == std::string::npos || end <= start) end = target.size();
  }
  target.erase(start + 1, end - start - 1);
  return target;
}

// Keeps a log entry on one line: a line feed becomes "\x0A". Bytes from 0x80 up pass unchanged,
// and a backslash in the text is not doubled, so the result cannot always be turned back.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Where char is signed, a byte such as 0xE4 would be negative, fall below 0x20 and be escaped
    // like a control character.
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

// Locks nest in one direction: lifecycle is taken first, and queueMutex or connectionsMutex inside
// it. `mutex` is released before anything is queued, because Destination may lock it again.
struct CtiServer::Impl {
  // Lives in a std::list because its thread keeps a reference to it, which must stay valid while
  // other connections come and go.
  struct Connection {
    FileDescriptor fd;
    std::thread thread;
    // Atomic because the connection's thread sets it without holding connectionsMutex, while
    // ReapFinished reads it from an acceptor.
    std::atomic<bool> finished{false};
  };
  // Whoever takes a job out of the queue must set its result exactly once, as a caller may be
  // waiting on the future.
  struct PushJob {
    std::string address;
    uint16_t port = 0;
    std::string text;
    std::shared_ptr<std::promise<bool>> result;
  };
  struct ScriptEntry {
    std::string action;
    ScriptedReply reply;
    // Matches left before the entry is dropped; zero or less keeps it until ClearScripts.
    int times;
  };

  explicit Impl(CtiOptions o) : options(std::move(o)) {}

  CtiOptions options;

  // Records, scripts, the model and the announced workstation.
  mutable boundary::Mutex mutex;
  // Notified after a request, probe or push has been handled, even when recording is off, so
  // waiters must test the records again after waking.
  mutable boundary::ConditionVariable recorded;
  std::vector<RecordedRequest> requests GUARDED_BY(mutex);
  std::vector<RecordedProbe> probes GUARDED_BY(mutex);
  std::vector<RecordedPush> pushes GUARDED_BY(mutex);
  std::deque<ScriptEntry> scripts GUARDED_BY(mutex);
  cti::CtiModel model GUARDED_BY(mutex);
  // The last "&IP=" text announced by a command, in the form address or address|port; empty until
  // one arrives. Destination prefers it to the workstation given in the options.
  std::string workstation GUARDED_BY(mutex);

  // Held through the whole of Start and Stop, joins included, so a Start that comes during a Stop
  // waits until the old threads have ended.
  boundary::Mutex lifecycle;
  // Set before the threads start and reset after they end: the threads read them unlocked.
  FileDescriptor wake, httpListener, probeListener;
  std::thread httpAcceptor GUARDED_BY(lifecycle),
      probeAcceptor GUARDED_BY(lifecycle), pusher GUARDED_BY(lifecycle);

  boundary::Mutex connectionsMutex;
  std::list<Connection> connections GUARDED_BY(connectionsMutex);

  boundary::Mutex queueMutex;
  boundary::ConditionVariable queueChanged;
  std::deque<PushJob> queue GUARDED_BY(queueMutex);
  // Written under lifecycle and queueMutex both.
  bool running GUARDED_BY(queueMutex) = false;
  // Tells PushLoop to end. It stays true after Stop until the next Start clears it, while
  // `running` decides whether Start and Stop have work to do.
  bool stopping GUARDED_BY(queueMutex) = false;

  // `line` makes the text only when someone logs: most runs (tests, benchmarks) do not.
  template <typename MakeLine>
  void Log(MakeLine line) {
    // Connection threads and the pusher call this without a common lock, so the callback may run
    // on several threads at once. What it throws is swallowed.
    if (options.log) NoThrow(0, [&] { return options.log(line()), 0; });
  }

  // ---- accepting

  void AcceptLoop(int listener, void (Impl::*serve)(int)) {
    // The wait has no time limit, so the loop ends when the wake fires or polling fails.
    while (cti::WaitFor(listener, POLLIN, wake.Get(), -1ms) == Wait::kReady) {
      // The listener does not block, so a client that vanished between poll and accept gives an
      // error here instead of a stuck thread. Linux does not pass the listener's non-blocking mode
      // on to accepted sockets, hence the flag.
      FileDescriptor accepted(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!accepted.Valid()) {
        // Out of descriptors, say: let some close rather than spin.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
          cti::WaitFor(-1, 0, wake.Get(), 50ms);
        continue;
      }
      // Finished connections are collected only when the next one arrives, or at Stop. Joining
      // under the lock is brief, since setting `finished` is the last thing a connection's thread
      // does.
      boundary::MutexLock lock(connectionsMutex);
      ReapFinished();
      Connection& connection = connections.emplace_back();
      connection.fd = std::move(accepted);
      // If no thread can be started, the entry must go again: StopLocked joins the thread of every
      // entry in the list, and join throws on one that never ran.
      try {
        connection.thread = std::thread([this, &connection, serve] {
          NoThrow(0, [&] { return (this->*serve)(connection.fd.Get()), 0; });
          // The descriptor itself stays open until the entry is reaped, so without this the peer
          // might not see the end of the connection until another client arrives.
          shutdown(connection.fd.Get(), SHUT_RDWR);
          // Must stay last: once it is set, another thread may join this one and destroy the
          // connection.
          connection.finished = true;
        });
      } catch (...) {
        connections.pop_back();
      }
    }
  }

  // Sockets close only here, after their thread ended, so Stop never shuts down a reused number.
  void ReapFinished() REQUIRES(connectionsMutex) {
    for (auto it = connections.begin(); it != connections.end();) {
      if (!it->finished) {
        ++it;
        continue;
      }
      // Must precede the erase, since destroying a std::thread that is still joinable ends the
      // process.
      it->thread.join();
      it = connections.erase(it);
    }
  }

  // ---- HTTP

  void ServeHttp(int fd) {
    // Serves one request per connection. A client that closes, runs out of time or is cut off by
    // Stop before its request is whole gets no reply and leaves no record.
    RecordedRequest request;
    std::string raw;
    cti::Parse parse = cti::Parse::kIncomplete;
    // Covers the request as a whole, so a client that sends one byte a second is still dropped
    // after 10 s.
    auto deadline = Clock::now() + kRequestTime;
    char buffer[4096];
    while (parse == cti::Parse::kIncomplete) {
      auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (rest <= 0ms || cti::WaitFor(fd, POLLIN, wake.Get(), rest) != Wait::kReady) return;
      ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) return;
      raw.append(buffer, static_cast<size_t>(got));
      // Parses everything received so far from the beginning, so a request may arrive split at any
      // byte.
      parse = cti::ParseRequest(raw, &request);
    }
    request.raw = raw;
    std::string_view path = cti::TargetPath(request.target);
    // A request that failed to parse matches neither path. It gets the 400 of ModelAnswer unless a
    // script takes it first.
    bool command = parse == cti::Parse::kComplete && cti::EqualNoCase(path, kCommandPath);
    bool variables = parse == cti::Parse::kComplete && cti::EqualNoCase(path, kVariablePath);
    // Has to run before Keyword and before the request is recorded, so that both see the fields it
    // fills in.
    if (command) cti::ReadCommandQuery(&request);
    std::string keyword = Keyword(request, command, variables);

    std::optional<ScriptedReply> scripted;
    cti::Answer answer;
    int status = 200;
    {
      // Recording, script and model share one lock, so the order of the records is also the order
      // in which requests took scripts and changed the model.
      boundary::MutexLock lock(mutex);
      if (options.record) requests.push_back(request);
      // A directory query names the workstation without its port; it must not undo the port
      // that a logon announced.
      bool announcesPort = request.ip.find('|') != std::string::npos;
      // After "A|5000" a later "A" or "B" changes nothing, while "B|6000" replaces it. A text
      // without a port is taken only while none is known.
      if (command && !request.ipAddress.empty() && (announcesPort || workstation.empty()))
        workstation = request.ip;
      // A scripted request never reaches the model, so a scripted logon changes no agent there,
      // though its workstation has been noted above.
      scripted = TakeScript(keyword);
      if (!scripted) answer = ModelAnswer(request, parse, command, variables, &status);
    }
    // Runs before the reply is sent, so a client that has its answer can already find the request
    // in the records.
    recorded.NotifyAll();
    Log([&] {
      return request.method + " " + Printable(WithoutPassword(request.target)) +
             (request.body.empty() ? "" : " [" + Printable(request.body) + "]");
    });

    if (scripted) return SendScripted(fd, *scripted);
    cti::SendAll(fd, cti::ReplyHead(status, answer.body.size()) + answer.body, wake.Get(),
                 kPushTime);
    shutdown(fd, SHUT_RDWR);
    // Queued only after the reply has been written, and even if writing it failed. The futures are
    // dropped on purpose: one that comes from a promise does not block when destroyed.
    for (const cti::PendingPush& push : answer.pushes) Enqueue(push.to, push.text);
  }

  cti::Answer ModelAnswer(const RecordedRequest& request, cti::Parse parse, bool command,
                          bool variables, int* status) REQUIRES(mutex) {
    // Bad requests come first because both flags are false for them and they would otherwise end
    // as 404. Status is written only for 400 and 404; the caller has preset 200.
    if (parse == cti::Parse::kBad) {
      *status = 400;
      return cti::Says("Bad Request");
    }
    // With the model switched off a command gets an empty body with status 200, while the variable
    // requests below still use the model.
    if (command) return options.model ? model.Command(request.action, request.ip) : cti::Answer{};
    if (variables && request.method == "POST") return model.WriteVariable(request.body);
    if (variables) return model.ReadVariable(cti::TargetQuery(request.target));
    *status = 404;
    return cti::Says("Not Found");
  }

  // The first match in the order of the Script calls wins, so an early "*" without a limit hides
  // all entries behind it.
  std::optional<ScriptedReply> TakeScript(const std::string& keyword) REQUIRES(mutex) {
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      if (!Matches(it->action, keyword)) continue;
      ScriptedReply reply = it->reply;
      // With times 2 the first match leaves 1 and the second leaves 0 and removes the entry. An
      // entry that starts at 0 is never counted down. The reply is copied beforehand because erase
      // destroys it.
      if (it->times > 0 && --it->times == 0) scripts.erase(it);
      return reply;
    }
    return std::nullopt;
  }

  void SendScripted(int fd, const ScriptedReply& reply) {
    // Waiting on no descriptor serves as a sleep that Stop can interrupt.
    if (reply.delay > 0ms && cti::WaitFor(-1, 0, wake.Get(), reply.delay) == Wait::kWoken) return;
    if (reply.closeWithoutReply) return;
    if (!reply.raw.empty()) cti::SendAll(fd, reply.raw, wake.Get(), kPushTime);
    // With both raw and hang set, the raw bytes go out first and the connection then stays silent;
    // with hang alone nothing is sent at all.
    if (reply.hang) return HoldOpen(fd, wake.Get());
    if (!reply.raw.empty()) return;
    std::string head = cti::ReplyHead(reply.status, reply.body.size(), reply.headers);
    // The head is made for the full size but only half the body follows, 4 of 9 bytes for
    // instance, so the client keeps waiting for the rest.
    if (reply.hangMidBody) {
      cti::SendAll(fd, head + reply.body.substr(0, reply.body.size() / 2), wake.Get(), kPushTime);
      return HoldOpen(fd, wake.Get());
    }
    cti::SendAll(fd, head + reply.body, wake.Get(), kPushTime);
  }

  // ---- probe

  void ServeProbe(int fd) {
    std::string bytes;
    auto deadline = Clock::now() + kRequestTime;
    char buffer[256];
    // Ends at a zero byte or once 256 bytes are there. The size is tested before each read, so 255
    // bytes plus a full read can give 511.
    while (bytes.find('\0') == std::string::npos && bytes.size() < sizeof buffer) {
      auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      Wait wait = rest <= 0ms ? Wait::kTimeout : cti::WaitFor(fd, POLLIN, wake.Get(), rest);
      if (wait == Wait::kWoken) return;
      // A silent peer and one that stops sending are recorded and answered like a complete probe;
      // only Stop ends the exchange without an answer.
      if (wait == Wait::kTimeout) break;
      ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    {
      boundary::MutexLock lock(mutex);
      if (options.record) probes.push_back({bytes});
    }
    recorded.NotifyAll();
    Log([&] { return "probe " + Printable(bytes) + " -> " + Printable(options.probeAnswer); });
    cti::SendAll(fd, options.probeAnswer, wake.Get(), kPushTime);
  }

  // ---- pushes

  // The workstation that an "&IP=" text names; empty address when none is known.
  std::pair<std::string, uint16_t> Destination(const std::string& ip) {
    // Tries the given text, then the announced workstation, then the one in the options. If all
    // are empty the address stays empty, and Deliver reports the push as failed.
    std::string text = ip;
    if (text.empty()) {
      boundary::MutexLock lock(mutex);
      text = workstation;
    }
    if (text.empty() && !options.workstation.empty())
      return {options.workstation,
              options.workstationPort ? options.workstationPort : options.defaultWorkstationPort};
    size_t bar = text.find('|');
    uint16_t port = options.defaultWorkstationPort;
    if (bar != std::string::npos) {
      unsigned value = 0;
      auto [end, failure] =
          std::from_chars(text.data() + bar + 1, text.data() + text.size(), value);
      // "A|5000" gives port 5000, while "A|", "A|0", "A|70000" and "A|50x" all fall back to the
      // default port.
      if (failure == std::errc() && end == text.data() + text.size() && value > 0 && value <= 65535)
        port = static_cast<uint16_t>(value);
    }
    return {text.substr(0, bar), port};
  }

  // Must not be called with `mutex` held, because Destination locks it when `ip` is empty.
  std::future<bool> Enqueue(const std::string& ip, const std::string& text) {
    auto [address, port] = Destination(ip);
    return EnqueueTo(address, port, text);
  }

  std::future<bool> EnqueueTo(const std::string& address, uint16_t port, const std::string& text) {
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> future = result->get_future();
    boundary::MutexLock lock(queueMutex);
    // Tested under the same lock that PushLoop holds while it empties the queue, so no job can
    // slip in behind that and leave its caller waiting.
    if (stopping || !running) {
      result->set_value(false);
    } else {
      queue.push_back({address, port, text, result});
      queueChanged.NotifyAll();
    }
    return future;
  }

  void PushLoop() {
    boundary::MutexLock lock(queueMutex);
    for (;;) {
      queueChanged.Wait(queueMutex,
                        [&]() REQUIRES(queueMutex) { return stopping || !queue.empty(); });
      // Tested before the queue is looked at, so texts still waiting at Stop are not sent; their
      // callers get false below.
      if (stopping) break;
      PushJob job = std::move(queue.front());
      queue.pop_front();
      // Delivery can take seconds. Holding the lock meanwhile would block everyone who queues a
      // text, and Stop as well.
      lock.Unlock();
      bool delivered = NoThrow(false, [&] { return Deliver(job.address, job.port, job.text); });
      job.result->set_value(delivered);
      lock.Lock();
    }
    for (PushJob& job : queue) job.result->set_value(false);
    queue.clear();
  }

  // One connection per text, from the simulator's address: connect, one write, close. Waiting
  // for the workstation to close first keeps the texts in order at its listener.
  bool Deliver(const std::string& address, uint16_t port, const std::string& text) {
    bool delivered = false;
    std::string error = "no workstation known";
    if (!address.empty()) {
      FileDescriptor fd =
          cti::ConnectFrom(options.address, address, port, wake.Get(), kPushTime, &error);
      if (fd.Valid()) {
        // True means that the system accepted all bytes for sending, not that the workstation has
        // read them.
        delivered = cti::SendAll(fd.Get(), text, wake.Get(), kPushTime);
        if (!delivered) error = "write failed";
        shutdown(fd.Get(), SHUT_WR);
        // Also drains what the workstation sends back: on Linux, closing a socket with unread data
        // resets the connection, which could cost the peer the text.
        HoldOpen(fd.Get(), wake.Get(), kPushTime);
      }
    }
    std::string to = address + ":" + std::to_string(port);
    {
      boundary::MutexLock lock(mutex);
      // Failed attempts are recorded too, even those without an address. As this comes before the
      // job's result is set, a caller whose push has returned true finds it in Pushes.
      if (options.record) pushes.push_back({to, text, delivered});
    }
    recorded.NotifyAll();
    Log([&] {
      return "push " + to + " " + Printable(text) +
             (delivered ? "" : " (not delivered: " + error + ")");
    });
    return delivered;
  }

  static bool AllDelivered(std::vector<std::future<bool>>& results) {
    bool all = !results.empty();
    // `all` stands last in the condition so that every result is waited for, even after a failure.
    // Each has its own limit, so three texts can take up to 45 s. An empty list counts as not
    // delivered.
    for (std::future<bool>& result : results)
      all = result.wait_for(kPushWaiterTime) == std::future_status::ready && result.get() && all;
    return all;
  }

  // ---- lifecycle

  bool Start(std::string* error) {
    boundary::MutexLock lock(lifecycle);
    {
      boundary::MutexLock queueLock(queueMutex);
      // A second Start while running succeeds and changes nothing.
      if (running) return true;
    }
    std::string reason;
    wake = cti::MakeWake();
    httpListener = cti::Listen(options.address, options.httpPort, &reason);
    // Tried only once the HTTP listener is up, so `reason` keeps the first error. If it is still
    // empty in the check below, the wake descriptor is what failed.
    if (httpListener.Valid() && options.probe)
      probeListener = cti::Listen(options.address, options.probePort, &reason);
    if (!wake.Valid() || !httpListener.Valid() || (options.probe && !probeListener.Valid())) {
      if (error) *error = reason.empty() ? "no wake descriptor" : reason;
      httpListener.Reset();
      probeListener.Reset();
      return false;
    }
    {
      // Must happen before the threads start: with `stopping` left over from an earlier Stop,
      // PushLoop would end at once.
      boundary::MutexLock queueLock(queueMutex);
      stopping = false;
      running = true;
    }
    try {
      pusher = std::thread([this] { PushLoop(); });
      httpAcceptor = std::thread([this] { AcceptLoop(httpListener.Get(), &Impl::ServeHttp); });
      if (options.probe)
        probeAcceptor = std::thread([this] { AcceptLoop(probeListener.Get(), &Impl::ServeProbe); });
    } catch (...) {
      // The locked variant, since this method already holds lifecycle. It works on a partial start
      // because `running` is set and only joinable threads are joined.
      StopLocked();
      if (error) *error = "cannot start a thread";
      return false;
    }
    return true;
  }

  // Must not be called from a server thread, and so not from the log callback either: it would
  // have to join the thread it runs on.
  void Stop() {
    boundary::MutexLock lock(lifecycle);
    StopLocked();
  }

  void StopLocked() REQUIRES(lifecycle) {
    {
      boundary::MutexLock queueLock(queueMutex);
      if (!running) return;
      running = false;
      stopping = true;
    }
    // An idle pusher sleeps on the condition variable, while the other threads, and a pusher in
    // the middle of a delivery, sleep in poll. Both signals are needed to reach them all.
    queueChanged.NotifyAll();
    cti::Signal(wake.Get());
    for (std::thread* thread : {&httpAcceptor, &probeAcceptor, &pusher})
      if (thread->joinable()) thread->join();
    // The acceptors are gone, so nothing else touches the list now; its nodes stay where they are.
    {
      std::list<Connection> ending;
      {
        boundary::MutexLock lock(connectionsMutex);
        ending.splice(ending.end(), connections);
      }
      // All sockets are shut down before the first join, so the connections wind down together and
      // not one after another.
      for (Connection& connection : ending) shutdown(connection.fd.Get(), SHUT_RDWR);
      for (Connection& connection : ending) connection.thread.join();
    }
    // Closed last, because the threads used the bare descriptor numbers until they were joined.
    httpListener.Reset();
    probeListener.Reset();
    wake.Reset();
  }
};

CtiServer::CtiServer(CtiOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

CtiServer::~CtiServer() {
  // The threads use Impl through bare pointers, so they must have ended before impl_ is destroyed.
  Stop();
}

// If an exception is what made it fail, `error` may be left untouched.
bool CtiServer::Start(std::string* error) {
  return NoThrow(false, [&] { return impl_->Start(error); });
}

void CtiServer::Stop() {
  NoThrow(0, [&] { return impl_->Stop(), 0; });
}

const CtiOptions& CtiServer::Options() const {
  return impl_->options;
}

// May be called before Start or while requests are being served. `action` is a keyword such as
// "Logon", "GetVar" or "SetVar", or "*" for any request.
void CtiServer::Script(const std::string& action, ScriptedReply reply, int times) {
  NoThrow(0, [&] {
    boundary::MutexLock lock(impl_->mutex);
    impl_->scripts.push_back({action, std::move(reply), times});
    return 0;
  });
}

// A reply already taken by a request is a copy and is still sent.
void CtiServer::ClearScripts() {
  boundary::MutexLock lock(impl_->mutex);
  impl_->scripts.clear();
}

// Returns a copy made under the lock, so the caller can walk through it while new requests arrive.
std::vector<RecordedRequest> CtiServer::Requests() const {
  return NoThrow(std::vector<RecordedRequest>(), [&] {
    boundary::MutexLock lock(impl_->mutex);
    return impl_->requests;
  });
}

std::vector<RecordedProbe> CtiServer::Probes() const {
  return NoThrow(std::vector<RecordedProbe>(), [&] {
    boundary::MutexLock lock(impl_->mutex);
    return impl_->probes;
  });
}

std::vector<RecordedPush> CtiServer::Pushes() const {
  return NoThrow(std::vector<RecordedPush>(), [&] {
    boundary::MutexLock lock(impl_->mutex);
    return impl_->pushes;
  });
}

void CtiServer::ClearRecords() {
  boundary::MutexLock lock(impl_->mutex);
  impl_->requests.clear();
  impl_->probes.clear();
  impl_->pushes.clear();
}

// `count` is the total since the last ClearRecords, not the number of new requests. With recording
// off nothing is ever added, so any count above zero waits out the timeout.
bool CtiServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  boundary::MutexLock lock(impl_->mutex);
  return impl_->recorded.WaitFor(impl_->mutex, timeout, [&]() REQUIRES(impl_->mutex) {
    return impl_->requests.size() >= count;
  });
}

// Failed deliveries count as well; check `Pushes` for their outcome.
bool CtiServer::WaitForPushes(size_t count, std::chrono::milliseconds timeout) const {
  boundary::MutexLock lock(impl_->mutex);
  return impl_->recorded.WaitFor(impl_->mutex, timeout, [&]() REQUIRES(impl_->mutex) {
    return impl_->pushes.size() >= count;
  });
}

// Blocks until the pusher has dealt with the text. The empty address leaves the choice of
// workstation to Destination.
bool CtiServer::Push(const std::string& text) {
  return NoThrow(false, [&] {
    std::vector<std::future<bool>> results;
    results.push_back(impl_->Enqueue("", text));
    return Impl::AllDelivered(results);
  });
}

// Uses the address as given, without falling back to a known workstation, so an empty one fails.
bool CtiServer::PushTo(const std::string& address, uint16_t port, const std::string& text) {
  return NoThrow(false, [&] {
    std::vector<std::future<bool>> results;
    results.push_back(impl_->EnqueueTo(address, port, text));
    return Impl::AllDelivered(results);
  });
}

std::vector<CtiServer::Agent> CtiServer::Agents() const {
  return NoThrow(std::vector<Agent>(), [&] {
    boundary::MutexLock lock(impl_->mutex);
    return impl_->model.Agents();
  });
}

bool CtiServer::InjectInboundCall(const std::string& callingNumber, const std::string& uuiData) {
  return NoThrow(false, [&] {
    std::vector<cti::PendingPush> texts;
    {
      // The lock ends with this block because Enqueue may take it again. A false result can mean
      // that the model refused the call, that it produced no texts, or that one of them was not
      // delivered.
      boundary::MutexLock lock(impl_->mutex);
      if (!impl_->model.InboundCall(callingNumber, uuiData, &texts)) return false;
    }
    std::vector<std::future<bool>> results;
    for (const cti::PendingPush& push : texts)
      results.push_back(impl_->Enqueue(push.to, push.text));
    return Impl::AllDelivered(results);
  });
}

bool CtiServer::PushFailover(const std::string& newAddress) {
  return Push("SERVERIP:" + newAddress);
}

std::optional<std::string> CtiServer::PageVariable(const std::string& cpid,
                                                   const std::string& name) const {
  return NoThrow(std::optional<std::string>(), [&] {
    boundary::MutexLock lock(impl_->mutex);
    return impl_->model.Variable(cpid, name);
  });
}

// Works on the model directly, without a request or a record, so variables can be prepared before
// Start.
void CtiServer::SetPageVariable(const std::string& cpid, const std::string& name,
                                const std::string& value) {
  NoThrow(0, [&] {
    boundary::MutexLock lock(impl_->mutex);
    impl_->model.SetVariable(cpid, name, value);
    return 0;
  });
}

}  // namespace sim
