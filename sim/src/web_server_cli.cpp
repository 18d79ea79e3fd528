// `agentdesk sim web`: the static web server on its own, for the sample desktop and page work.

#include <ostream>

#include "cli_input.h"
#include "sim/web_server.h"

namespace sim {
namespace {

constexpr const char* kWebUsage =
    "usage: agentdesk sim web [--address A] [--port P] [--root DIR]\n"
    "  defaults: --address 127.0.0.1 --port 8080 --root .\n";

}  // namespace

int RunWebSimulator(const std::vector<std::string>& args, std::ostream& log) {
  WebOptions options;
  options.port = 8080;
  options.root = ".";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool hasValue = i + 1 < args.size();
    if (arg == "--address" && hasValue) {
      options.address = args[++i];
    } else if (arg == "--port" && hasValue) {
      if (!ParsePort(args[++i], &options.port)) {
        log << kWebUsage;
        return 2;
      }
    } else if (arg == "--root" && hasValue) {
      options.root = args[++i];
    } else {
      log << kWebUsage;
      return 2;
    }
  }

  StopSignals signals;  // before the server's thread exists, so that it inherits the mask
  WebServer server(options);
  std::string error;
  if (!server.Start(&error)) {
    log << "agentdesk sim web: " << error << std::endl;
    return 1;
  }
  log << "web server on " << server.Origin() << "/, files under " << options.root
      << "; end with Ctrl-D or Ctrl-C" << std::endl;
  ServeInput(signals, [](const std::string&) { return true; });
  server.Stop();
  log << server.RequestCount() << " requests" << std::endl;
  return 0;
}

}  // namespace sim
