// `agentdesk sim upload`: the upload server simulator on its own, for page developers.

#include <charconv>
#include <chrono>
#include <ostream>

#include "boundary/apartments/mutex.h"
#include "cli_input.h"
#include "sim/upload_server.h"

namespace sim {

namespace {

// The address, port and root named here are set again in RunUploadSimulator, while the idle time
// and the connection count are UploadOptions' own defaults; a change to either must be made here
// too.
constexpr const char* kUploadUsage =
    "usage: agentdesk sim upload [--address A] [--port P] [--root DIR] [--idle SECONDS]\n"
    "                            [--connections N]\n"
    "  defaults: --address 127.0.0.1 --port 9000 --root ./uploads --idle 60 --connections 64\n"
    "  --idle: how long a connection may send nothing before it is closed\n"
    "  --connections: how many are served at once; the next ones wait until one ends\n";

// A whole number from 1 to `most`, nothing else.
bool ParseCount(const std::string& text, unsigned most, unsigned* value) {
  // from_chars takes no leading space or sign and reports where it stopped, so "12x" fails on the
  // end test, an empty text on the error code and "0" on the range.
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return failure == std::errc() && end == text.data() + text.size() && *value >= 1 &&
         *value <= most;
}

// The caller holds the lock that guards `log`, so lines of uploads that end together do not mix.
void LogUpload(const UploadRecord& upload, size_t number, std::ostream& log) {
  log << "upload " << number << " \"" << upload.remotePath << "\": " << upload.chunks << " chunks, "
      << upload.storedBytes << " bytes, " << (upload.complete ? "complete" : "incomplete") << ", "
      << (upload.storedAt.empty() ? "not stored (" + upload.refusal + ")"
                                  : "stored at " + upload.storedAt)
      << std::endl;
}

}  // namespace

// Returns 0 after a normal end, 1 when the server can't start and 2 for wrong arguments, with the
// usage text.
int RunUploadSimulator(const std::vector<std::string>& args, std::ostream& log) {
  UploadOptions options;
  options.address = "127.0.0.1";
  options.port = 9000;
  options.root = "uploads";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option that comes last without its value matches no branch below and ends in the usage
    // text.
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
    } else if ((arg == "--idle" || arg == "--connections") && hasValue) {
      unsigned value = 0;
      if (!ParseCount(args[++i], arg == "--idle" ? 86400 : 4096, &value)) {
        log << kUploadUsage;
        return 2;
      }
      if (arg == "--idle")
        options.idleLimit = std::chrono::seconds(value);
      else
        options.maxConnections = value;
    } else {
      log << kUploadUsage;
      return 2;
    }
  }

  StopSignals signals;  // before the server's threads exist, so that they inherit the mask

  // Runs until stopped and nothing reads the records: each upload is logged as it ends instead.
  // The lock also guards `log`, a parameter, which GUARDED_BY cannot name.
  struct {
    boundary::Mutex mutex;
    size_t count GUARDED_BY(mutex) = 0;
  } logged;
  options.record = false;
  // Runs on the connections' threads, several of which may finish at once; the lock covers both
  // the number and the line, so the numbers appear in order.
  options.onUpload = [&](const UploadRecord& upload) {
    boundary::MutexLock lock(logged.mutex);
    LogUpload(upload, ++logged.count, log);
  };

  int code = 0;
  {
    UploadServer server(options);
    std::string error;
    // Held across Start so that an upload arriving at once can't be logged before the line that
    // announces the server. Declared after `server`, it is released before the server's destructor
    // runs.
    boundary::MutexLock lock(logged.mutex);
    if (!server.Start(&error)) {
      log << "agentdesk sim upload: " << error << std::endl;
      code = 1;
    } else {
      log << "upload server on " << options.address << ":" << server.Port() << ", files under "
          << options.root << "; end with Ctrl-D or Ctrl-C" << std::endl;
      // Must be released before Stop, which joins the connection threads: one waiting in onUpload
      // for this lock would keep Stop from returning.
      lock.Unlock();
      ServeInput(signals, [](const std::string&) { return true; });
      server.Stop();
      // Stop has joined every connection, so the count is final.
      lock.Lock();
      log << server.UploadCount() << " uploads" << std::endl;
    }
  }
  return code;
}

}  // namespace sim
