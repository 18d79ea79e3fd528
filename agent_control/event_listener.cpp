#include "event_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 1024;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

void CloseSocket(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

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

bool CEventListener::Start(int32_t& port) {
  if (IsRunning()) return true;
  m_port = static_cast<uint16_t>(port);
  m_stop = false;
  m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (m_socket < 0) return false;
  // Lets a restart bind while the previous run's connections linger; a port that another
  // socket listens on still fails.
  int on = 1;
  setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(m_port);
  if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    CloseSocket(m_socket);
    return false;
  }
  socklen_t length = sizeof address;
  getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  port = m_port;
  if (listen(m_socket, SOMAXCONN) != 0 || pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    CloseSocket(m_socket);
    return false;
  }
  m_thread = std::thread([this] { Run(); });
  return true;
}

void CEventListener::Stop() {
  m_stop = true;
  if (m_wake[1] >= 0) {
    char wake = 1;
    [[maybe_unused]] ssize_t ignored = write(m_wake[1], &wake, 1);
  }
  if (m_thread.joinable()) m_thread.join();
  CloseSocket(m_socket);
  CloseSocket(m_wake[0]);
  CloseSocket(m_wake[1]);
  while (m_connections) Remove(m_connections);
}

// Each pass watches the listening socket, the wake pipe and every open connection. While no
// descriptor is free for a new connection, the listening socket sits out for a while: it stays
// readable, and retrying at once would spin.
void CEventListener::Run() {
  std::vector<pollfd> watched;
  std::vector<CClientConnection*> owners;
  std::optional<Clock::time_point> acceptPausedUntil;
  while (!m_stop) {
    int timeoutMs = -1;
    if (acceptPausedUntil) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*acceptPausedUntil - Clock::now());
      if (left.count() > 0)
        timeoutMs = static_cast<int>(left.count());
      else
        acceptPausedUntil.reset();
    }
    watched.assign({{acceptPausedUntil ? -1 : m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}});
    owners.assign(2, nullptr);
    for (CClientConnection* c = m_connections; c; c = c->next) {
      watched.push_back({c->socket, POLLIN, 0});
      owners.push_back(c);
    }
    int ready = poll(watched.data(), watched.size(), timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || m_stop || watched[1].revents) break;
    if ((watched[0].revents & POLLIN) && !Accept()) acceptPausedUntil = Clock::now() + kAcceptPause;
    if (watched[0].revents & (POLLERR | POLLNVAL)) continue;
    for (size_t i = 2; i < watched.size(); ++i) {
      short events = watched[i].revents;
      if (!events) continue;
      CClientConnection** link = &m_connections;
      while (*link && *link != owners[i]) link = &(*link)->next;
      if (!*link) continue;
      // A peer that sends and then resets leaves its text readable beside the error.
      bool closeIt = (events & POLLNVAL) != 0;
      if (!closeIt && (events & (POLLIN | POLLHUP | POLLERR)))
        closeIt = ReadConnection(**link) <= 0;
      if (closeIt) Remove(*link);
    }
  }
}

bool CEventListener::Accept() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int fd =
      accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
  if (m_peerCheck && !m_peerCheck(peer, m_peerContext)) {
    close(fd);
    return true;
  }
  m_connections = new CClientConnection{fd, m_connections};
  return true;
}

ssize_t CEventListener::ReadConnection(CClientConnection& connection) {
  char buffer[kReadSize];
  std::memset(buffer, 0, sizeof buffer);
  ssize_t got = recv(connection.socket, buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 1;
  if (got > 0 && m_handler) {
    size_t length = strnlen(buffer, static_cast<size_t>(got));
    m_handler(std::string_view(buffer, length), m_handlerContext);
  }
  return got;
}

void CEventListener::Remove(CClientConnection*& link) {
  CClientConnection* gone = link;
  link = gone->next;
  close(gone->socket);
  delete gone;
}

}  // namespace corvane
