/*
 * Wraps poll and non-blocking IPv4 TCP sockets so that each wait has a time limit and can be cut
 * short. WaitFor is the core: it watches the caller's descriptor together with the wake
 * descriptor, and SendAll and ConnectFrom go through it whenever the socket is not ready. Failures
 * are returned as results or as an invalid descriptor with a text in `error`, which must not be
 * null.
 */
#include "cti_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::cti {

using boundary::FileDescriptor;

namespace {

using Clock = std::chrono::steady_clock;

bool ToAddress(const std::string& address, uint16_t port, sockaddr_in* out) {
  *out = {};
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  // inet_pton accepts only dotted IPv4 numbers, so a host name fails here and is never looked up.
  return inet_pton(AF_INET, address.c_str(), &out->sin_addr) == 1;
}

// Reads errno, so nothing that may change it should come between the failed call and this one.
std::string Reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

Wait WaitFor(int fd, short events, int wake, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Poll skips a negative descriptor and leaves its revents at zero, which is what makes waiting
    // on the wake alone work.
    pollfd fds[2] = {{wake, POLLIN, 0}, {fd, events, 0}};
    int left = -1;
    if (timeout.count() >= 0) {
      auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      // Recomputed in each round, so signals cannot stretch the wait. At zero poll still looks
      // once, so a descriptor that is already ready is reported although the time is over.
      left = rest.count() > 0 ? static_cast<int>(rest.count()) : 0;
    }
    int ready = poll(fds, 2, left);
    if (ready < 0 && errno == EINTR) continue;
    // A poll that fails for another reason is reported as a wake, so callers give up instead of
    // looping.
    if (ready < 0) return Wait::kWoken;
    // Tested first, so that stopping wins over data that is ready as well.
    if (fds[0].revents) return Wait::kWoken;
    // Poll also reports errors and hang-ups here, whether asked for or not; the caller's next
    // socket call reveals them.
    if (fds[1].revents) return Wait::kReady;
    if (left == 0) return Wait::kTimeout;
  }
}

FileDescriptor MakeWake() {
  return FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void Signal(int wake) {
  uint64_t one = 1;
  // The counter is never read back, so the descriptor stays readable and ends later waits too, not
  // just those in progress.
  [[maybe_unused]] ssize_t written = write(wake, &one, sizeof one);
}

FileDescriptor Listen(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in where;
  if (!ToAddress(address, port, &where)) {
    *error = "not an IPv4 address: " + address;
    return FileDescriptor();
  }
  FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) {
    *error = Reason("socket");
    return FileDescriptor();
  }
  int on = 1;
  // Lets a restarted simulator bind its port while old connections are still in TIME_WAIT.
  setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    *error = Reason("bind " + address + ":" + std::to_string(port));
    return FileDescriptor();
  }
  if (listen(fd.Get(), SOMAXCONN) != 0) {
    *error = Reason("listen");
    return FileDescriptor();
  }
  return fd;
}

bool SendAll(int fd, std::string_view data, int wake, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!data.empty()) {
    // Sending comes first and waiting only when the buffer is full. MSG_NOSIGNAL turns a closed
    // peer into an error instead of a SIGPIPE that would end the process.
    ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (rest.count() <= 0 || WaitFor(fd, POLLOUT, wake, rest) != Wait::kReady) return false;
  }
  return true;
}

FileDescriptor ConnectFrom(const std::string& local, const std::string& address, uint16_t port,
                           int wake, std::chrono::milliseconds timeout, std::string* error) {
  sockaddr_in from, to;
  if (!ToAddress(local, 0, &from) || !ToAddress(address, port, &to)) {
    *error = "not an IPv4 address: " + (ToAddress(local, 0, &from) ? address : local);
    return FileDescriptor();
  }
  FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) {
    *error = Reason("socket");
    return FileDescriptor();
  }
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    *error = Reason("bind " + local);
    return FileDescriptor();
  }
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS) {
      *error = Reason("connect");
      return FileDescriptor();
    }
    if (WaitFor(fd.Get(), POLLOUT, wake, timeout) != Wait::kReady) {
      *error = "connect: no answer in time";
      return FileDescriptor();
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    // A refused connection also makes the socket writable, so only SO_ERROR tells success from
    // failure. It is copied to errno for Reason.
    getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &failure, &size);
    if (failure != 0) {
      errno = failure;
      *error = Reason("connect");
      return FileDescriptor();
    }
  }
  return fd;
}

}  // namespace sim::cti
