#include "socket_layer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace sendaro {

int SocketLayer::Open() {
  // Close-on-exec: programs the library starts must not inherit the connection.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fd;
  timeval slice{0, kReceiveSliceMs * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
  return fd;
}

int SocketLayer::Connect(int fd, uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = port;
  while (true) {
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (result == 0 || errno != EINTR) return result;
  }
}

bool SocketLayer::Send(int fd, const char* data, size_t size) {
  size_t sent = 0;
  do {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n == 0 && size > 0)) return false;
    sent += static_cast<size_t>(n);
  } while (sent < size);
  return true;
}

ssize_t SocketLayer::Receive(int fd, char* buffer, size_t size) {
  while (true) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool SocketLayer::WaitReadable(int fd, int timeoutMs) {
  pollfd wait{fd, POLLIN, 0};
  int ready = ::poll(&wait, 1, timeoutMs);
  // A failed poll other than a signal is left for the receive to report.
  return ready > 0 || (ready < 0 && errno != EINTR);
}

ssize_t SocketLayer::ReceiveWithin(int fd, char* buffer, size_t size, int timeoutMs) {
  if (timeoutMs != kReceiveSliceMs) {
    if (!WaitReadable(fd, timeoutMs)) return kTimedOut;
    return Receive(fd, buffer, size);
  }
  // One call where a wait and a receive would make two: the wait is most of a small chunk's
  // round trip.
  ssize_t got = Receive(fd, buffer, size);
  if (got < 0 && (LastError() == EAGAIN || LastError() == EWOULDBLOCK)) return kTimedOut;
  return got;
}

void SocketLayer::Shutdown(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

int SocketLayer::LastError() {
  return errno;
}

SocketLayer& SocketLayer::System() {
  // Never destroyed: a worker may still use it while the process's static objects go.
  static SocketLayer* const system = new SocketLayer;
  return *system;
}

}  // namespace sendaro
