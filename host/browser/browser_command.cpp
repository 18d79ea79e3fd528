/*
 * Turns a command line into a running browser and an exit code. Arguments, start URL and origins
 * are checked first, and a failure there returns 2 before anything is started. Then the bridge,
 * the profile and the host are built in that order, a failure skipping the later ones, and success
 * and failure share one teardown. While the browser lives, the calling thread waits for its end, a
 * second thread waits for signals and, with --automation, a third serves standard input; one stop
 * event is handed to both.
 */
#include "browser_command.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "automation_channel.h"
#include "boundary/apartments/mutex.h"
#include "boundary/registration/registry_store.h"
#include "bridge/folder_chooser.h"
#include "bridge/page_bridge.h"
#include "browser_host.h"
#include "browser_profile.h"
#include "configuration.h"
#include "web_origin.h"

namespace agentdesk::browser {
namespace {

constexpr const char* kUsage =
    "usage: agentdesk browser [URL] [--headless] [--temporary-profile] [--automation]\n"
    "  URL                  the start page (default: start_url of agentdesk.conf)\n"
    "  --headless           no window (tests, CI)\n"
    "  --temporary-profile  a fresh browser profile, removed at the end\n"
    "  --automation         JSON commands on standard input, answers on standard output\n";

struct Arguments {
  std::string url;
  bool headless = false;
  bool temporaryProfile = false;
  bool automation = false;
};

// The first argument without a leading dash becomes the URL. A second one, or an unknown option,
// gives nullopt: in "--headless X Y", X is the URL and Y makes the whole line invalid.
std::optional<Arguments> ParseArguments(const std::vector<std::string>& args) {
  Arguments parsed;
  for (const std::string& arg : args) {
    if (arg == "--headless")
      parsed.headless = true;
    else if (arg == "--temporary-profile")
      parsed.temporaryProfile = true;
    else if (arg == "--automation")
      parsed.automation = true;
    else if (!arg.starts_with("-") && parsed.url.empty())
      parsed.url = arg;
    else
      return std::nullopt;
  }
  // The command line wins over the environment. The URL may still be empty afterwards; the caller
  // has to test for that.
  if (parsed.url.empty())
    if (const char* url = std::getenv("AGENTDESK_START_URL")) parsed.url = url;
  return parsed;
}

// The start page's origin, then those configured, each once.
std::optional<std::vector<std::string>> AllowedOrigins(const std::string& startOrigin,
                                                       std::string& error) {
  std::vector<std::string> origins{startOrigin};
  const char* configured = std::getenv("AGENTDESK_ALLOWED_ORIGINS");
  std::optional<std::vector<std::string>> more =
      ParseOriginList(configured ? configured : "", error);
  if (!more) {
    error = "allowed origins: " + error;
    return std::nullopt;
  }
  // Origins are compared as exact strings with those kept so far, so a configured copy of the
  // start origin is dropped and the start origin stays first.
  for (const std::string& origin : *more)
    if (std::find(origins.begin(), origins.end(), origin) == origins.end())
      origins.push_back(origin);
  return origins;
}

// Says `text` on standard error and, when that is no terminal (the menu entry started us) but
// there is a display, in a zenity error dialog as well. The dialog is not waited for: it stays up
// for the user after agentdesk has ended.
void TellTheUser(const std::string& text) {
  std::cerr << text << "\n";
  if (isatty(STDERR_FILENO)) return;
  if (!HasDisplay()) return;
  // The dialog may outlive this process, so it gets none of its handles; a reader waiting for the
  // end of our output would otherwise wait for the dialog too. With --no-markup, characters such
  // as < and & in the text are shown as they are.
  platform::SpawnOptions options;
  options.inheritStandardHandles = false;
  options.inheritHandles = false;
  // Without zenity (only recommended) standard error has said it all.
  platform::SpawnArgs(
      {"zenity", "--error", "--title=Agent Desktop", "--no-markup", "--text=" + text}, options);
}

// Stops a waiting thread: its poll sees the descriptor readable.
class StopEvent {
 public:
  StopEvent() : fd_(eventfd(0, EFD_CLOEXEC)) {}
  ~StopEvent() {
    if (fd_ >= 0) close(fd_);
  }
  // Adds 1 to the eventfd's counter, which keeps the descriptor readable until somebody reads it.
  // The signal watcher only polls it, so a Set that comes before its poll is not lost.
  void Set() {
    // An eventfd takes only 8-byte values, hence the fixed-width type.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(fd_, &one, sizeof one);
  }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int RunBrowserCommand(const std::vector<std::string>& args, const std::string& registryPath,
                      const std::string& fallbackPath) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  std::optional<Arguments> arguments = ParseArguments(args);
  if (!arguments) {
    std::cerr << kUsage;
    return 2;
  }
  if (arguments->url.empty()) {
    // With a single file front and back are the same, so the second name is added only when there
    // are more.
    std::vector<std::string> files = ConfigurationFiles();
    TellTheUser("agentdesk browser: no start page: give a URL, or set start_url in " +
                files.back() + (files.size() > 1 ? " or " + files.front() : std::string()));
    return 2;
  }
  std::optional<std::string> startOrigin = OriginOf(arguments->url);
  if (!startOrigin) {
    std::cerr << "agentdesk browser: " << arguments->url << " is not an http or https URL\n";
    return 2;
  }
  std::string error;
  std::optional<std::vector<std::string>> origins = AllowedOrigins(*startOrigin, error);
  if (!origins) {
    std::cerr << "agentdesk browser: " << error << "\n";
    return 2;
  }

  // SIGINT and SIGTERM close the browser; blocked before any thread starts, so all inherit it.
  sigset_t stopSignals, previousMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
  // A signalfd reports only signals that are blocked; unblocked, SIGINT would end the process
  // without the teardown below.
  int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);

  // Stays 1 unless the browser ends as expected, so the failures below only have to print. The
  // block that follows destroys its objects before the signal mask is restored.
  int code = 1;
  {
    boundary::RegistryStore store(registryPath, fallbackPath);
    auto services = std::make_shared<BrowserServices>();
    // The controls' frames outlive the documents that hold them, and the browser they use.
    auto frames = std::make_shared<FrameDirectory>();
    BridgeOptions bridgeOptions;
    bridgeOptions.allowedOrigins = *origins;
    bridgeOptions.hostServices = services;
    bridgeOptions.frames = frames;
    std::unique_ptr<PageBridge> bridge = PageBridge::Start(store, bridgeOptions, error);
    if (!bridge) std::cerr << "agentdesk browser: the page bridge cannot start: " << error << "\n";
    // Without a bridge no profile is made. The message below tests for the bridge as well, so that
    // its failure is not reported a second time as one of the profile.
    std::optional<BrowserProfile> profile = !bridge ? std::nullopt
                                            : arguments->temporaryProfile
                                                ? BrowserProfile::Temporary(error)
                                                : BrowserProfile::Lasting(error);
    if (bridge && !profile)
      std::cerr << "agentdesk browser: the browser profile: " << error << "\n";
    std::unique_ptr<BrowserHost> host;
    if (profile) {
      BrowserHostOptions options;
      options.startUrl = arguments->url;
      options.allowedOrigins = *origins;
      options.bootstrapScript = bridge->BootstrapScript();
      // The capture refers to the bridge object itself, not to the pointer, so the bridge must
      // outlive the host.
      options.documentEnded = [&bridge = *bridge](const std::string& id) {
        bridge.EndDocument(id);
      };
      options.services = services;
      options.frames = frames.get();
      const char* program = std::getenv("AGENTDESK_CHROMIUM");
      // A variable that is set but empty counts as unset.
      options.chromium.program = program && *program ? program : "chromium";
      options.chromium.profileFolder = profile->Folder();
      options.chromium.headless = arguments->headless;
      options.chromium.noSandbox = geteuid() == 0;
      if (options.chromium.noSandbox)
        std::cerr << "agentdesk browser: running as root, so Chromium runs without its "
                     "sandbox (--no-sandbox)\n";
      host = BrowserHost::Start(std::move(options), error);
      if (!host) std::cerr << "agentdesk browser: " << error << "\n";
    }
    if (host) {
      // Declared before the threads that poll it, and both are joined before it closes its
      // descriptor.
      StopEvent stop;
      std::thread watcher([&] {
        pollfd fds[2] = {{signals, POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
        // A poll interrupted by a signal handler is simply repeated. If the signalfd could not be
        // made, its descriptor is negative and poll ignores it, leaving the stop event to end the
        // wait.
        while (poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        if (fds[0].revents) {
          signalfd_siginfo taken;  // read, so that it is not delivered once unblocked
          [[maybe_unused]] ssize_t got = read(signals, &taken, sizeof taken);
          host->Close();
        }
      });
      boundary::Mutex outputMutex;  // for std::cout
      AutomationChannel channel(*host,
                                {[&] { return bridge->DocumentCount(); },
                                 [&] { bridge->CloseAllDocuments(); }, bridge->Port()},
                                [&](const std::string& line) {
                                  boundary::MutexLock lock(outputMutex);
                                  // std::endl flushes each line, so a program reading through a
                                  // pipe gets its answer at once.
                                  std::cout << line << std::endl;
                                });
      std::thread automation;
      if (arguments->automation)
        automation = std::thread([&] { channel.Serve(STDIN_FILENO, stop.Fd()); });
      // The order matters: the stop event must be set before the joins, or the watcher would go on
      // waiting for a signal, and the joins must come before the channel and the mutex leave
      // scope.
      BrowserEnd end = host->WaitForEnd();
      stop.Set();
      watcher.join();
      if (automation.joinable()) automation.join();
      if (end.expected)
        code = 0;
      else
        std::cerr << "agentdesk browser: " << end.reason << "\n";
    }
    // Every document's objects go before the bridge and the registry do.
    if (bridge) bridge->CloseAllDocuments();
    // The frame directory lets go of the client and targets that the host owns before the host is
    // destroyed. The host goes before the bridge because its documentEnded callback refers to the
    // bridge.
    frames->Detach();
    host.reset();
    bridge.reset();
  }
  if (signals >= 0) close(signals);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  return code;
}

}  // namespace agentdesk::browser
