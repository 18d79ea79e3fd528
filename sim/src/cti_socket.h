#pragma once
// Socket helpers of the CTI simulator. Every wait also watches the simulator's wake descriptor,
// so that Stop ends it at once.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "boundary/files/file_descriptor.h"

namespace sim::cti {

enum class Wait { kReady, kTimeout, kWoken };

// Waits until `fd` has `events` (POLLIN or POLLOUT), `wake` is signalled or `timeout` passes.
// A negative `fd` waits on `wake` alone; a negative timeout waits without a bound.
Wait WaitFor(int fd, short events, int wake, std::chrono::milliseconds timeout);

boundary::FileDescriptor MakeWake();
void Signal(int wake);

// A non-blocking listening TCP socket on address:port.
boundary::FileDescriptor Listen(const std::string& address, uint16_t port, std::string* error);

// Sends all of `data`; false when the peer is gone, the time is over or the wake fired.
bool SendAll(int fd, std::string_view data, int wake, std::chrono::milliseconds timeout);

// A connection to address:port from `local` (port chosen by the system), made within `timeout`.
boundary::FileDescriptor ConnectFrom(const std::string& local, const std::string& address,
                                     uint16_t port, int wake, std::chrono::milliseconds timeout,
                                     std::string* error);

}  // namespace sim::cti
