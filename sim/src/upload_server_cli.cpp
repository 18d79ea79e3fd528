// `agentdesk sim upload`: the upload server simulator on its own, for page developers.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <ostream>

#include "sim/upload_server.h"

namespace sim {

namespace {

constexpr const char* kUploadUsage =
    "usage: agentdesk sim upload [--address A] [--port P] [--root DIR]\n"
    "  defaults: --address 127.0.0.1 --port 9000 --root ./uploads\n";

void LogUpload(const UploadRecord& upload, size_t number, std::ostream& log) {
  log << "upload " << number << " \"" << upload.remotePath << "\": " << upload.chunks << " chunks, "
      << upload.storedBytes << " bytes, " << (upload.complete ? "complete" : "incomplete") << ", "
      << (upload.storedAt.empty() ? "not stored (" + upload.refusal + ")"
                                  : "stored at " + upload.storedAt)
      << std::endl;
}

}  // namespace

int RunUploadSimulator(const std::vector<std::string>& args, std::ostream& log) {
  UploadOptions options;
  options.address = "127.0.0.1";
  options.port = 9000;
  options.root = "uploads";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool hasValue = i + 1 < args.size();
    if (arg == "--address" && hasValue) {
      options.address = args[++i];
    } else if (arg == "--port" && hasValue) {
      char* end = nullptr;
      unsigned long port = std::strtoul(args[++i].c_str(), &end, 10);
      if (!end || *end || port > 65535) {
        log << kUploadUsage;
        return 2;
      }
      options.port = static_cast<uint16_t>(port);
    } else if (arg == "--root" && hasValue) {
      options.root = args[++i];
    } else {
      log << kUploadUsage;
      return 2;
    }
  }

  // The signals are taken as events of a descriptor, so that every thread may ignore them.
  sigset_t signals, previous;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

  // Runs until stopped and nothing reads the records: each upload is logged as it ends instead.
  std::mutex logMutex;
  size_t logged = 0;
  options.record = false;
  options.onUpload = [&](const UploadRecord& upload) {
    std::lock_guard lock(logMutex);
    LogUpload(upload, ++logged, log);
  };

  int code = 0;
  {
    UploadServer server(options);
    std::string error;
    std::unique_lock lock(logMutex);
    if (!server.Start(&error)) {
      log << "agentdesk sim upload: " << error << std::endl;
      code = 1;
    } else {
      log << "upload server on " << options.address << ":" << server.Port() << ", files under "
          << options.root << "; end with Ctrl-D or Ctrl-C" << std::endl;
      lock.unlock();
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
      while (true) {
        int ready = ::poll(fds, signalFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (fds[1].revents) {
          // Taken here, so that it is not delivered again once the mask is restored.
          signalfd_siginfo info;
          [[maybe_unused]] ssize_t taken = ::read(signalFd, &info, sizeof info);
          break;
        }
        if (fds[0].revents) {
          char buffer[256];
          if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
      }
      server.Stop();
      lock.lock();
      log << server.UploadCount() << " uploads" << std::endl;
    }
  }
  if (signalFd >= 0) ::close(signalFd);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return code;
}

}  // namespace sim
