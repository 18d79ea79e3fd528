#pragma once
// What both `agentdesk sim` commands do while they serve: take SIGINT and SIGTERM as events of a
// descriptor (so that no thread is interrupted by them) and read standard input a line at a time.
#include <signal.h>

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it starts from then on;
// the previous mask comes back when this ends. Make it before the server's threads exist.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

 private:
  sigset_t previous_;
  int fd_ = -1;
};

// Hands each line of standard input to `line` until the input ends, `line` answers false, or a
// stop signal comes (taken, so that it is not delivered again once the mask is restored).
void ServeInput(const StopSignals& signals, const std::function<bool(const std::string&)>& line);

// A port number in decimal, 0 to 65535, nothing else.
bool ParsePort(const std::string& text, uint16_t* port);

}  // namespace sim
