#pragma once
// The socket calls the file transfer makes, behind a seam so that tests can make one of them fail
// on an otherwise real connection.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace sendaro {

class SocketLayer {
 public:
  virtual ~SocketLayer() = default;

  // How long a receive on a socket of Open waits before it gives up with EAGAIN.
  static constexpr int kReceiveSliceMs = 100;

  // A blocking TCP socket, which the caller owns (boundary::FileDescriptor); -1 on failure. Its
  // receives wait at most kReceiveSliceMs.
  virtual int Open();
  // `address` and `port` in network byte order; 0 on success.
  virtual int Connect(int fd, uint32_t address, uint16_t port);
  // The whole buffer (a send cut short by a signal goes on); false on failure. Never raises
  // SIGPIPE.
  virtual bool Send(int fd, const char* data, size_t size);
  // Bytes received (at least 1), 0 when the peer closed, -1 on failure.
  virtual ssize_t Receive(int fd, char* buffer, size_t size);
  // Waits at most `timeoutMs` for input, the peer's end or an error on `fd`: true when a receive
  // would not block, false when the time ran out first.
  virtual bool WaitReadable(int fd, int timeoutMs);
  // A receive that waits at most `timeoutMs`: what Receive answers, or kTimedOut. At
  // kReceiveSliceMs it is one receive (the socket's own time-out), else a wait and a receive.
  static constexpr ssize_t kTimedOut = -2;
  ssize_t ReceiveWithin(int fd, char* buffer, size_t size, int timeoutMs);
  // Ends both directions, so that a call blocked on the socket returns.
  virtual void Shutdown(int fd);
  // The error code of the last call that failed on this thread.
  virtual int LastError();

  // The system's sockets; never destroyed.
  static SocketLayer& System();
};

}  // namespace sendaro
