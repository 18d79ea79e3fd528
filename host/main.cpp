// agentdesk: the host that pages and scripts use to create and drive the components.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "boundary/registration/registry_store.h"
#include "boundary/values/codepage.h"
#include "browser/browser_command.h"
#include "browser/browser_demo.h"
#include "browser/configuration.h"
#include "demo.h"
#include "host_paths.h"
#include "private_network.h"
#include "registration_commands.h"
#include "script_session.h"
#include "sim/cti_server.h"
#include "sim/upload_server.h"
#include "sim/web_server.h"
#include "type_declarations.h"

namespace {

constexpr const char* kUsage = R"(usage: agentdesk COMMAND

  demo                    the typical call on the embedded simulators
  demo --browser          the sample agent desktop in the hosting browser, on the simulators
  browser [URL] [OPTIONS] the hosting browser (--help for its options)
  script                  the page protocol on standard input and output (one JSON message a line)
  register [--system] MODULE...
                          register modules (a path, a short name such as corvane, or --all),
                          with --system in the system store that every user reads through to
  unregister [--system] MODULE...
                          unregister modules
  registry [--system]     list the registry store's keys and values (the user's or the system's)
  types [FILE]            TypeScript declarations of the page SDK (default agentdesk.d.ts)
  sim cti [OPTIONS]       the CTI server simulator on its own (--help for its options)
  sim upload [OPTIONS]    the upload server simulator on its own (--help for its options)
  sim web [OPTIONS]       a static web server for pages (--help for its options)
  private-network COMMAND...  COMMAND where port 80 may be bound: as it is, or in a private
                          user and network namespace when this user may not bind it

Settings: AGENTDESK_REGISTRY (registry store file), AGENTDESK_SYSTEM_REGISTRY (system store
file), AGENTDESK_MODULE_DIR (modules folder), AGENTDESK_CODEPAGE (ANSI code page, default CP936),
and the others of the README; each can also be set in /etc/agentdesk/agentdesk.conf or
~/.config/agentdesk/agentdesk.conf.
)";

}  // namespace

// The order of the branches matters: simulators and private-network run before the configuration
// is applied, register and unregister before the first-run registration, and the other commands
// after both. Exit status 2 means wrong usage or an unusable configuration.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    std::cout << kUsage;
    // Help that was asked for succeeds with 0; a call without a command prints the same text but
    // fails with 2.
    return args.empty() ? 2 : 0;
  }
  std::string command = args[0];
  // A "sim" with no second word, or with one not listed here, falls through to the unknown command
  // message at the end.
  if (command == "sim" && args.size() >= 2) {
    std::vector<std::string> options(args.begin() + 2, args.end());
    if (args[1] == "cti") return sim::RunCtiSimulator(options, std::cout);
    if (args[1] == "upload") return sim::RunUploadSimulator(options, std::cout);
    if (args[1] == "web") return sim::RunWebSimulator(options, std::cout);
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Running before ResolveRegistryPath keeps this process from exporting AGENTDESK_REGISTRY into
  // the command's environment.
  if (command == "private-network") return agentdesk::RunPrivateNetworkCommand(rest);
  if (std::string error; !agentdesk::browser::ApplyConfiguration(error)) {
    std::cerr << "agentdesk: " << error << "\n";
    return 2;
  }
  // Where port 80 is refused to this user, the demo runs again in a private network namespace.
  if (command == "demo") {
    // The second run gets the same arguments. It finds the private network marker in its
    // environment, so RunWherePort80Binds gives nullopt there and the demo goes on below instead
    // of starting a third run.
    std::vector<std::string> again{agentdesk::ExecutablePath(), "demo"};
    again.insert(again.end(), rest.begin(), rest.end());
    if (std::optional<int> status = agentdesk::RunWherePort80Binds(again, STDOUT_FILENO))
      return *status;
  }
  std::string fallbackPath;
  // This also exports the chosen path, which the modules loaded further down rely on to write to
  // the same store.
  std::string registryPath = agentdesk::ResolveRegistryPath(&fallbackPath);
  if (!boundary::AnsiCodePageWarning().empty())
    std::cerr << "agentdesk: " << boundary::AnsiCodePageWarning() << "\n";

  // The option may stand anywhere after the command. It is taken out here so that RegisterModules
  // does not treat it as a module's name.
  bool system = std::erase(rest, "--system") > 0;
  // These return before RegisterOnFirstRun, so registering one module in a new store does not
  // register all the others first, and unregistering does not begin by filling the store.
  if (command == "register" || command == "unregister")
    return system ? agentdesk::RegisterModulesInSystemStore(rest, command == "register", std::cout)
                  : agentdesk::RegisterModules(rest, command == "register", std::cout);

  agentdesk::RegisterOnFirstRun(registryPath, fallbackPath);
  // The browser demo needs "--browser" as the sole remaining argument; with anything else the
  // plain demo runs.
  if (command == "demo" && rest == std::vector<std::string>{"--browser"})
    return agentdesk::browser::RunBrowserDemo(registryPath, fallbackPath);
  if (command == "demo") return agentdesk::RunDemo(registryPath, fallbackPath);
  if (command == "browser")
    return agentdesk::browser::RunBrowserCommand(rest, registryPath, fallbackPath);
  if (command == "script") {
    // A reader of the output that goes away is a failed write, which ends the session.
    signal(SIGPIPE, SIG_IGN);
    boundary::RegistryStore store(registryPath, fallbackPath);
    // Each line is flushed at once, since the reader may wait for a reply before it sends the next
    // request. The stream's state is the result: false tells the session that its output is lost.
    agentdesk::ScriptSession session(store, [](const std::string& line) {
      std::cout << line << '\n';
      std::cout.flush();
      return static_cast<bool>(std::cout);
    });
    return session.Serve(STDIN_FILENO);
  }
  if (command == "types")
    return agentdesk::browser::RunTypesCommand(rest, registryPath, fallbackPath, std::cout,
                                               std::cerr);
  if (command == "registry") {
    // The store is opened without a fallback path, unlike the one for scripts, so the listing is
    // of the named store itself.
    for (const std::string& entry :
         boundary::RegistryStore(system ? agentdesk::SystemRegistryPath() : registryPath).Dump())
      std::cout << entry << "\n";
    return 0;
  }
  std::cerr << "agentdesk: unknown command \"" << command << "\"\n" << kUsage;
  return 2;
}
