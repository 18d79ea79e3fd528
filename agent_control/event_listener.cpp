#include "event_listener.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace corvane {
namespace {

constexpr size_t kReadSize = 1024;
// How long the listening socket sits out when not even the reserve descriptor is left: it stays
// readable meanwhile, and retrying at once would spin.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// What an epoll entry stands for, besides a connection.
char kWakeTag;
char kListenTag;

// Limits from a setting: at least one connection and a millisecond, at most what the descriptor
// table and the clock can hold.
ListenerLimits Sane(ListenerLimits limits) {
  limits.connectionsPerPeer = std::clamp<size_t>(limits.connectionsPerPeer, 1, 1 << 20);
  limits.connections = std::clamp<size_t>(limits.connections, 1, 1 << 20);
  limits.idle = std::clamp<std::chrono::milliseconds>(limits.idle, std::chrono::milliseconds(1),
                                                      std::chrono::hours(24 * 365));
  return limits;
}

boundary::FileDescriptor OpenReserve() {
  return boundary::FileDescriptor(eventfd(0, EFD_CLOEXEC));
}

bool Watch(int epoll, int fd, uint32_t events, void* tag) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = tag;
  return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

// Bytes that arrived and are not read yet: such a connection is not idle, only not served.
bool HasUnread(const CClientConnection& connection) {
  int pending = 0;
  return ioctl(connection.socket.Get(), FIONREAD, &pending) == 0 && pending > 0;
}

}  // namespace

CEventListener::CEventListener(ListenerLimits limits) : m_limits(Sane(limits)) {}

CEventListener::~CEventListener() {
  Stop();
}

void CEventListener::SetHandler(Handler handler, void* context) {
  m_handler = handler;
  m_handlerContext = context;
}

void CEventListener::SetPeerCheck(PeerCheck check, void* context) {
  m_peerCheck = check;
  m_peerContext = context;
}

void CEventListener::SetGate(Gate gate, void* context) {
  m_gate = gate;
  m_gateContext = context;
}

bool CEventListener::Start(int32_t& port) {
  if (IsRunning()) return true;
  m_port = static_cast<uint16_t>(port);
  m_stop = false;
  // Made once: Resume may be called from other threads whenever, so it is never closed early.
  if (!m_wake.Valid()) m_wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  boundary::FileDescriptor listening(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  boundary::FileDescriptor epoll(epoll_create1(EPOLL_CLOEXEC));
  if (!m_wake.Valid() || !listening.Valid() || !epoll.Valid()) return false;
  // Lets a restart bind while the previous run's connections linger; a port that another
  // socket listens on still fails.
  int on = 1;
  setsockopt(listening.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(m_port);
  if (bind(listening.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return false;
  socklen_t length = sizeof address;
  getsockname(listening.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  port = m_port;
  uint64_t stale;
  [[maybe_unused]] ssize_t drained = read(m_wake.Get(), &stale, sizeof stale);
  if (listen(listening.Get(), SOMAXCONN) != 0 ||
      !Watch(epoll.Get(), m_wake.Get(), EPOLLIN, &kWakeTag) ||
      !Watch(epoll.Get(), listening.Get(), EPOLLIN, &kListenTag))
    return false;
  m_socket = std::move(listening);
  m_epoll = std::move(epoll);
  m_reserve = OpenReserve();
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    m_socket.Reset();
    m_epoll.Reset();
    m_reserve.Reset();
    return false;
  }
  return true;
}

void CEventListener::Stop() {
  m_stop = true;
  Resume();
  if (m_thread.joinable()) m_thread.join();
  m_connections.clear();
  m_perPeer.clear();
  m_acceptPausedUntil.reset();
  m_socket.Reset();
  m_epoll.Reset();
  m_reserve.Reset();
}

void CEventListener::Resume() {
  if (!m_wake.Valid()) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(m_wake.Get(), &one, sizeof one);
}

// Each pass first closes what has been idle too long, then waits: on everything through epoll, or
// on the wake descriptor alone while the gate is shut. Reads come before the accept, which may
// close the least recently active connection to make room.
void CEventListener::Run() {
  std::vector<epoll_event> events(m_limits.connections + 2);
  while (!m_stop) {
    Clock::time_point now = Clock::now();
    if (m_acceptPausedUntil && now >= *m_acceptPausedUntil) WatchListeningSocket(true);
    CloseIdle(now);
    int timeoutMs = TimeoutMs(now);
    bool woken = false;
    if (!GateOpen()) {
      pollfd wake{m_wake.Get(), POLLIN, 0};
      int ready = poll(&wake, 1, timeoutMs);
      if (ready < 0 && errno != EINTR) break;
      woken = ready > 0;
    } else {
      int ready =
          epoll_wait(m_epoll.Get(), events.data(), static_cast<int>(events.size()), timeoutMs);
      if (ready < 0 && errno != EINTR) break;
      bool incoming = false;
      bool shut = false;
      for (int i = 0; i < ready; ++i) {
        void* tag = events[i].data.ptr;
        if (tag == &kWakeTag)
          woken = true;
        else if (tag == &kListenTag)
          incoming = (events[i].events & EPOLLIN) != 0;
        else if (!shut && GateOpen())
          Serve(*static_cast<CClientConnection*>(tag), events[i].events);
        else
          shut = true;  // the rest stay readable for the pass after the gate opens
      }
      if (incoming && !shut && GateOpen() && !Accept()) {
        m_acceptPausedUntil = Clock::now() + kAcceptPause;
        WatchListeningSocket(false);
      }
    }
    if (woken) {
      uint64_t count;
      [[maybe_unused]] ssize_t drained = read(m_wake.Get(), &count, sizeof count);
    }
  }
}

void CEventListener::Serve(CClientConnection& connection, uint32_t events) {
  // A peer that sends and then resets leaves its text readable beside the error.
  if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
  ssize_t got = ReadConnection(connection);
  if (got > 0) {
    Touch(connection, Clock::now());
  } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    Close(connection);
  }
}

bool CEventListener::Accept() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  boundary::FileDescriptor fd(accept4(m_socket.Get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                      SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == EMFILE || errno == ENFILE) return RefuseWithReserve();
    return errno != ENOBUFS && errno != ENOMEM;
  }
  if (m_peerCheck && !m_peerCheck(peer, m_peerContext)) return true;  // closed unread
  in_addr_t from = peer.sin_addr.s_addr;
  if (!MakeRoomFor(from)) return true;  // refused: every connection has data waiting
  auto it = m_connections.emplace(m_connections.end());
  it->socket = std::move(fd);
  it->peer = from;
  it->lastActive = Clock::now();
  it->position = it;
  if (!Watch(m_epoll.Get(), it->socket.Get(), EPOLLIN, &*it)) {
    m_connections.erase(it);
    return true;
  }
  ++m_perPeer[from];
  return true;
}

// The descriptor table is full: the reserve makes room to take the waiting connection off the
// queue and close it, so that the peer learns at once and the listening socket does not stay
// readable. Without a reserve (another thread took the freed slot) accepting pauses instead.
bool CEventListener::RefuseWithReserve() {
  if (!m_reserve.Valid()) return false;
  m_reserve.Reset();
  { boundary::FileDescriptor refused(accept4(m_socket.Get(), nullptr, nullptr, SOCK_CLOEXEC)); }
  m_reserve = OpenReserve();
  return m_reserve.Valid();
}

bool CEventListener::MakeRoomFor(in_addr_t peer) {
  auto own = m_perPeer.find(peer);
  if (own != m_perPeer.end() && own->second >= m_limits.connectionsPerPeer)
    return EvictQuietest(peer);
  if (m_connections.size() < m_limits.connections) return true;
  auto busiest = std::max_element(m_perPeer.begin(), m_perPeer.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
  return busiest != m_perPeer.end() && EvictQuietest(busiest->first);
}

// Closes the peer's least recently active connection that has nothing unread.
bool CEventListener::EvictQuietest(in_addr_t peer) {
  for (CClientConnection& connection : m_connections) {
    if (connection.peer == peer && !HasUnread(connection)) {
      Close(connection);
      return true;
    }
  }
  return false;
}

void CEventListener::Touch(CClientConnection& connection, Clock::time_point now) {
  connection.lastActive = now;
  m_connections.splice(m_connections.end(), m_connections, connection.position);
}

void CEventListener::Close(CClientConnection& connection) {
  auto count = m_perPeer.find(connection.peer);
  if (count != m_perPeer.end() && --count->second == 0) m_perPeer.erase(count);
  // Taken out of the set first: a process forked meanwhile may still hold the socket open, and
  // epoll forgets an entry only when the last descriptor of it is closed.
  epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, connection.socket.Get(), nullptr);
  m_connections.erase(connection.position);
}

void CEventListener::CloseIdle(Clock::time_point now) {
  while (!m_connections.empty()) {
    CClientConnection& oldest = m_connections.front();
    if (now - oldest.lastActive < m_limits.idle) return;
    // Data waiting while the gate was shut: the peer was not idle, only not read.
    if (HasUnread(oldest))
      Touch(oldest, now);
    else
      Close(oldest);
  }
}

int CEventListener::TimeoutMs(Clock::time_point now) const {
  std::optional<Clock::time_point> due = m_acceptPausedUntil;
  if (!m_connections.empty()) {
    Clock::time_point idle = m_connections.front().lastActive + m_limits.idle;
    due = due ? std::min(*due, idle) : idle;
  }
  if (!due) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 24 * 3600 * 1000));
}

void CEventListener::WatchListeningSocket(bool on) {
  if (on) {
    m_acceptPausedUntil.reset();
    if (!m_reserve.Valid()) m_reserve = OpenReserve();
  }
  epoll_event event{};
  event.events = on ? uint32_t{EPOLLIN} : 0u;
  event.data.ptr = &kListenTag;
  epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, m_socket.Get(), &event);
}

ssize_t CEventListener::ReadConnection(CClientConnection& connection) {
  char buffer[kReadSize];
  std::memset(buffer, 0, sizeof buffer);
  ssize_t got = recv(connection.socket.Get(), buffer, sizeof buffer, 0);
  if (got > 0 && m_handler) {
    size_t length = strnlen(buffer, static_cast<size_t>(got));
    m_handler(std::string_view(buffer, length), m_handlerContext);
  }
  return got;
}

}  // namespace corvane
