// `agentdesk sim cti`: the CTI simulator on its own, for page developers.

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "boundary/apartments/mutex.h"
#include "cli_input.h"
#include "sim/cti_server.h"

namespace sim {
namespace {

constexpr char kUsage[] =
    "usage: agentdesk sim cti [--address A] [--port P] [--probe-port P] [--probe-answer TEXT]\n"
    "                         [--no-probe] [--workstation A[:P]]\n"
    "Serves until standard input ends or SIGINT/SIGTERM. Lines on standard input:\n"
    "  call <calling number> [<user data>]   ring the agent who logged on last\n"
    "  failover <address>                    push \"SERVERIP:\" + address\n"
    "  push <text>                           push a text to the workstation\n"
    "  quit\n";

// Reads the flags in order into options and stops at the first bad one, so after false some fields
// may already be changed; the caller then prints the usage and starts nothing.
bool ParseArguments(const std::vector<std::string>& args, CtiOptions* options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--no-probe") {
      options->probe = false;
      continue;
    }
    // Each flag from here on needs a value, taken as it stands even when it looks like a flag
    // itself.
    if (i + 1 >= args.size()) return false;
    const std::string& value = args[++i];
    if (flag == "--address") {
      options->address = value;
    } else if (flag == "--port") {
      if (!ParsePort(value, &options->httpPort)) return false;
    } else if (flag == "--probe-port") {
      if (!ParsePort(value, &options->probePort)) return false;
    } else if (flag == "--probe-answer") {
      options->probeAnswer = value;
    } else if (flag == "--workstation") {
      // "A:9000" splits at the first colon; without one, substr takes the whole text and
      // workstationPort keeps its default. A colon with nothing behind it fails in ParsePort.
      size_t colon = value.find(':');
      options->workstation = value.substr(0, colon);
      if (colon != std::string::npos &&
          !ParsePort(value.substr(colon + 1), &options->workstationPort))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

// One line from standard input; false when the simulator should stop.
bool RunLine(CtiServer& server, const std::string& line, std::ostream& log) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  std::string rest;
  // The verb ends at whitespace and the rest keeps its inner spaces: "call 555 new order" gives
  // the verb "call" and the rest "555 new order", which the call branch cuts into "555" and "new
  // order". With nothing after the verb, rest stays empty.
  std::getline(words >> std::ws, rest);
  if (verb == "quit") return false;
  bool done = true;
  if (verb == "call") {
    size_t space = rest.find(' ');
    done = server.InjectInboundCall(rest.substr(0, space),
                                    space == std::string::npos ? "" : rest.substr(space + 1));
  } else if (verb == "failover") {
    done = server.PushFailover(rest);
  } else if (verb == "push") {
    done = server.Push(rest);
  } else if (!verb.empty()) {
    // Only a non-empty unknown verb gets the usage; a blank line passes silently.
    log << kUsage;
    return true;
  }
  if (!done) log << verb << ": failed\n";
  return true;
}

}  // namespace

// Returns 2 for bad arguments, 1 when the start fails or anything throws, and 0 after a normal
// stop.
int RunCtiSimulator(const std::vector<std::string>& args, std::ostream& log) {
  try {
    CtiOptions options;
    options.record = false;  // runs until stopped, and nothing reads the records
    if (!ParseArguments(args, &options)) {
      log << kUsage;
      return 2;
    }
    // Guards `log`; a parameter, which GUARDED_BY cannot name.
    boundary::Mutex logMutex;
    options.log = [&](const std::string& line) {
      boundary::MutexLock lock(logMutex);
      log << line << '\n' << std::flush;
    };
    StopSignals signals;  // before the server's threads exist, so that they inherit the mask

    int status = 0;
    {
      // Being declared last, the server goes first: before the signal mask is restored and before
      // the mutex its log callback locks.
      CtiServer server(options);
      std::string error;
      if (!signals.Valid() || !server.Start(&error)) {
        log << "cannot start the CTI simulator: "
            << (!signals.Valid() ? "no signal descriptor" : error) << '\n';
        status = 1;
      } else {
        options.log("CTI simulator on " + options.address + " (HTTP " +
                    std::to_string(options.httpPort) + ", probe " +
                    (options.probe ? std::to_string(options.probePort) : "off") + ")");
        ServeInput(signals, [&](const std::string& line) {
          // The answer is gathered in out and logMutex taken only afterwards, so a log line the
          // server writes while it handles the command does not wait on this thread.
          std::ostringstream out;
          bool more = RunLine(server, line, out);
          boundary::MutexLock lock(logMutex);
          log << out.str() << std::flush;
          return more;
        });
      }
      server.Stop();
    }
    return status;
  } catch (...) {
    return 1;
  }
}

}  // namespace sim
