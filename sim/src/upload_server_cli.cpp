// `agentdesk sim upload`: the upload server simulator on its own, for page developers.

#include <mutex>
#include <ostream>

#include "cli_input.h"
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
      if (!ParsePort(args[++i], &options.port)) {
        log << kUploadUsage;
        return 2;
      }
    } else if (arg == "--root" && hasValue) {
      options.root = args[++i];
    } else {
      log << kUploadUsage;
      return 2;
    }
  }

  StopSignals signals;  // before the server's threads exist, so that they inherit the mask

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
      ServeInput(signals, [](const std::string&) { return true; });
      server.Stop();
      lock.lock();
      log << server.UploadCount() << " uploads" << std::endl;
    }
  }
  return code;
}

}  // namespace sim
