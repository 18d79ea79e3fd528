/*
 * Lets a console command wait for typed lines and for SIGINT or SIGTERM in a single poll:
 * StopSignals turns the signals into a readable descriptor, and ServeInput watches it beside
 * standard input.
 */
#include "cli_input.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace sim {

StopSignals::StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocking comes first: an unblocked signal would take its default action instead of waiting for
  // the descriptor.
  pthread_sigmask(SIG_BLOCK, &stop, &previous_);
  fd_ = signalfd(-1, &stop, SFD_CLOEXEC);
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) close(fd_);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void ServeInput(const StopSignals& signals, const std::function<bool(const std::string&)>& line) {
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals.Fd(), POLLIN, 0}};
    // Without a valid descriptor only the first entry is polled, and the second keeps its zero
    // revents.
    if (poll(fds, signals.Valid() ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) {
      signalfd_siginfo info;
      [[maybe_unused]] ssize_t taken = read(signals.Fd(), &info, sizeof info);
      return;
    }
    if (!fds[0].revents) continue;
    char buffer[512];
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) return;
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string text = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line(text)) return;
    }
  }
}

bool ParsePort(const std::string& text, uint16_t* port) {
  unsigned value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The range is checked on the wider type: 70000 parses, then fails here, and *port stays
  // untouched.
  if (failure != std::errc() || end != text.data() + text.size() || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace sim
