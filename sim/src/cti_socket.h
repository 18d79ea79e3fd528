#pragma once
// Socket helpers of the CTI simulator. Every wait also watches the simulator's wake descriptor,
// so that Stop ends it at once.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim::cti {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

enum class Wait { kReady, kTimeout, kWoken };

// Waits until `fd` has `events` (POLLIN or POLLOUT), `wake` is signalled or `timeout` passes.
// A negative `fd` waits on `wake` alone; a negative timeout waits without a bound.
Wait WaitFor(int fd, short events, int wake, std::chrono::milliseconds timeout);

Fd MakeWake();
void Signal(int wake);

// A non-blocking listening TCP socket on address:port.
Fd Listen(const std::string& address, uint16_t port, std::string* error);

// Sends all of `data`; false when the peer is gone, the time is over or the wake fired.
bool SendAll(int fd, std::string_view data, int wake, std::chrono::milliseconds timeout);

// A connection to address:port from `local` (port chosen by the system), made within `timeout`.
Fd ConnectFrom(const std::string& local, const std::string& address, uint16_t port, int wake,
               std::chrono::milliseconds timeout, std::string* error);

}  // namespace sim::cti
