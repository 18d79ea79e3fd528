/*
 * Starts simulators, serves the sample desktop from a local web server and opens it in the hosting
 * browser, where either a person works it or a script does. Run starts the servers first, because
 * the start URL and the allowed origin are read from them, then the bridge, the profile and the
 * host. Each scripted action is a Step: evaluate something in the page, then poll a condition
 * until it holds or time runs out. Exit code 0 needs both a passed run and an expected end of the
 * browser.
 */
#include "browser_demo.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "boundary/apartments/mutex.h"
#include "boundary/registration/registry_store.h"
#include "bridge/page_bridge.h"
#include "browser_host.h"
#include "browser_profile.h"
#include "demo.h"
#include "host_paths.h"
#include "sim/cti_server.h"
#include "sim/upload_server.h"
#include "sim/web_server.h"

namespace agentdesk::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;

// On Linux the whole 127 block is loopback, so each simulator can have an address of its own
// without any network set-up.
constexpr const char* kFirstServer = "127.0.0.5";
constexpr const char* kSecondServer = "127.0.0.6";
constexpr const char* kWorkstation = "127.0.0.9";
constexpr const char* kUploadServer = "127.0.0.45";
constexpr const char* kWebServer = "127.0.0.7";
// Shared by both web servers; their origins differ by address alone.
constexpr uint16_t kWebPort = 8080;
// The telephony panel's own origin, from the same folder.
constexpr const char* kPanelServer = "127.0.0.8";
constexpr const char* kCallingNumber = "13800138000";
constexpr const char* kScreenshot = "agentdesk-desktop.png";
// Bounds the action, the polling after it and each single evaluation. A step whose last poll
// starts just before the deadline can therefore take about 45 s: 15 for the action, 15 of polling
// and 15 for that last evaluation.
constexpr milliseconds kStepBound{15000};

// The sample desktop: the sources' from the build tree, else the one installed under the prefix
// the executable is in (<prefix>/bin); "" when the executable's folder is unknown.
fs::path DesktopFolder() {
  fs::path executable(ExecutableFolder());
  if (executable.empty()) return {};
  // A marker file beside the executable tells a build tree from an installation. The source path
  // is fixed when the program is compiled.
  if (fs::exists(executable / "agentdesk-build-tree")) return AGENTDESK_SOURCE_EXAMPLES_DIR;
  return (executable.parent_path() / AGENTDESK_INSTALLED_EXAMPLES_DIR).lexically_normal();
}

// Owns all that one run needs. The host is a member so that the steps can reach it, and Run must
// have started it before Attend or Drive is called.
class BrowserDemo {
 public:
  BrowserDemo(const std::string& registryPath, const std::string& fallbackPath)
      : store_(registryPath, fallbackPath) {}
  ~BrowserDemo() {
    // The error_code overload keeps a failed removal from throwing out of a destructor. The folder
    // is still unset when the CTI servers did not start, and then there is nothing to remove.
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  int Run() {
    // The final 0 keeps a value that is already in the environment.
    setenv("AGENTDESK_LOCAL_IP", kWorkstation, 0);
    // An empty DISPLAY counts as none. This one flag decides between a window and headless,
    // between Attend and Drive, and whether dialogs are accepted automatically.
    headed_ = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    std::cout << "agentdesk demo --browser: the sample agent desktop in the hosting browser ("
              << (headed_ ? "a window" : "headless: no display") << ")\n";
    if (!StartServers()) return 1;
    std::string error;
    BridgeOptions bridgeOptions;
    bridgeOptions.allowedOrigins = {web_->Origin()};
    bridgeOptions.hostServices = services_;
    bridgeOptions.frames = frames_;
    std::unique_ptr<PageBridge> bridge = PageBridge::Start(store_, bridgeOptions, error);
    if (!bridge) {
      std::cout << "the page bridge cannot start: " << error << "\n";
      return 1;
    }
    std::optional<BrowserProfile> profile = BrowserProfile::Temporary(error);
    if (!profile) {
      std::cout << "the browser profile: " << error << "\n";
      return 1;
    }
    BrowserHostOptions options;
    options.startUrl = StartUrl();
    options.allowedOrigins = bridgeOptions.allowedOrigins;
    options.bootstrapScript = bridge->BootstrapScript();
    // Refers to the bridge object, so the host has to be destroyed first, as the end of Run does.
    options.documentEnded = [&bridge = *bridge](const std::string& id) { bridge.EndDocument(id); };
    options.services = services_;
    options.frames = frames_.get();
    const char* program = std::getenv("AGENTDESK_CHROMIUM");
    options.chromium.program = program && *program ? program : "chromium";
    options.chromium.profileFolder = profile->Folder();
    options.chromium.headless = !headed_;
    options.chromium.noSandbox = geteuid() == 0;
    options.console = [this](const std::string& text) {
      // Only console lines with this prefix are shown, without its 6 characters: "desk: ringing"
      // is printed as "page: ringing".
      if (text.starts_with("desk: ")) Say("  page: " + text.substr(6));
    };
    options.dialogOpened = [this](const OpenDialog& dialog) {
      Say("  page: a " + dialog.type + " dialog: " + dialog.message);
    };
    // Nobody can answer a dialog in a headless run, and an open one would hold up the page's
    // script and the step waiting for it.
    options.acceptDialogs = !headed_;
    std::cout << "  " << options.startUrl << "\n";
    host_ = BrowserHost::Start(std::move(options), error);
    if (!host_) {
      std::cout << "the browser did not start: " << error << "\n";
      return 1;
    }
    bool passed = headed_ ? Attend() : Drive();
    // After Attend the browser has already ended: the first cause stands, so Close changes nothing
    // and WaitForEnd returns the result it kept. After Drive this is what closes the browser.
    host_->Close();
    BrowserEnd end = host_->WaitForEnd();
    // Documents go while the browser is still held, then the frame directory lets go of the host's
    // client, and only then may the host and the bridge be destroyed.
    bridge->CloseAllDocuments();
    frames_->Detach();
    host_.reset();
    bridge.reset();
    if (!end.expected) std::cout << end.reason << "\n";
    std::cout << (passed && end.expected ? "The demo is over.\n" : "The demo FAILED.\n");
    return passed && end.expected ? 0 : 1;
  }

 private:
  bool StartServers() {
    for (auto [server, address] : {std::pair{&first_, kFirstServer}, {&second_, kSecondServer}})
      if (!(*server = StartDemoCtiServer(address, false))) return false;
    // The process number keeps demos running at the same time apart. A folder left by an earlier
    // process with the same number is cleared first.
    folder_ = fs::temp_directory_path() / ("agentdesk-demo-" + std::to_string(getpid()));
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    fs::create_directories(folder_ / "uploads", ignored);
    notes_ = folder_ / "call-notes.txt";
    std::ofstream out(notes_, std::ios::binary);
    for (int line = 1; line <= 40; ++line)
      out << "Call note " << line << ": the customer asked about order 42, answered.\n";
    // Flushes the notes, so that the whole text is in the file before the page is asked to upload
    // it.
    out.close();
    upload_ = std::make_unique<sim::UploadServer>(
        sim::UploadOptions{kUploadServer, 0, (folder_ / "uploads").string()});
    sim::WebOptions web;
    web.address = kWebServer;
    web.port = kWebPort;
    web.root = DesktopFolder().string();
    // Checked before the web servers start, so that a missing desktop gives a clear message rather
    // than an empty page. The error_code overload keeps an unreadable path from throwing.
    if (std::error_code missing; !fs::is_regular_file(fs::path(web.root) / "index.html", missing)) {
      std::cout << "the sample desktop is not installed: no "
                << (web.root.empty() ? std::string("folder (the executable's folder is unknown)")
                                     : web.root + "/index.html")
                << "\n";
      return false;
    }
    web_ = std::make_unique<sim::WebServer>(web);
    // The same options with another address: the panel gets the same folder and port, but a
    // different origin.
    web.address = kPanelServer;
    panel_ = std::make_unique<sim::WebServer>(web);
    std::string error;
    // Stops at the first server that fails, so the error is that server's. StartUrl reads the port
    // and origins from these servers, so it is called only after this has succeeded.
    if (!upload_->Start(&error) || !web_->Start(&error) || !panel_->Start(&error)) {
      std::cout << "cannot start the upload or web server: " << error << "\n";
      return false;
    }
    std::cout << "  CTI servers " << kFirstServer << " and " << kSecondServer << ", upload server "
              << kUploadServer << ":" << upload_->Port() << ", the desktop from " << web.root
              << " on " << web_->Origin() << "\n";
    return true;
  }

  std::string StartUrl() const {
    return web_->Origin() + "/index.html?server1=" + kFirstServer + "&server2=" + kSecondServer +
           "&file=" + notes_.string() + "&uploadServer=" + kUploadServer +
           "&uploadPort=" + std::to_string(upload_->Port()) + "&panel=" + panel_->Origin() +
           "/telephony.html";
  }

  // A display: the agent works the desk; a call comes in a few seconds after each logon.
  bool Attend() {
    Say("\nThe desktop is open: log on (any password), answer the call that comes in, use the "
        "buttons, then close the window.");
    std::atomic<bool> done{false};
    std::thread caller([&] {
      // Counts the half-second rounds in which an agent was waiting, not the calls. Every sixth
      // such round sends a call, so one comes after about 3 s of waiting. The count is kept while
      // the agent is busy: 4 rounds before a conversation and 2 after it also make 6.
      size_t calls = 0;
      while (!done) {
        std::this_thread::sleep_for(milliseconds(500));
        bool waiting = false;
        for (const sim::CtiServer::Agent& agent : first_->Agents())
          waiting |= agent.status == "Agent Waiting";
        if (waiting && ++calls % 6 == 0) first_->InjectInboundCall(kCallingNumber, "order-42");
      }
    });
    host_->WaitForEnd();
    // The thread uses locals of this method, so it must have ended before the return; it notices
    // the flag after at most one sleep and one round of work.
    done = true;
    caller.join();
    // There is nothing to judge here, so the exit code depends on how the browser ended.
    return true;
  }

  // No display: the typical call, step by step, as an agent would click it.
  bool Drive() {
    // The first failed step ends the chain, since later ones build on the state it should have
    // left: Hold, for instance, needs the call that Answer put in Talking. A condition that throws
    // while a page is still loading counts as not yet reached.
    return Step("The desktop has loaded its controls", "", "document.readyState == 'complete'") &&
           Step("Logon", "document.getElementById('password').value = 'secret'; Logon()",
                "document.getElementById('state').innerText == 'Logged on'") &&
           Step("The telephony panel, from its own origin, has the bridge", "",
                "(function () { try { return Phone1.GetWeb().loader === Phone1; }"
                " catch (e) { return false; } })()") &&
           Step("The panel dials through the desktop", "Phone1.GetWeb().Dial()",
                "panelDials.length == 1") &&
           Call() && Step("Answer", "Command('ActionOffhook')", StateIs("Talking")) &&
           Step("Hold", "Command('ActionHold')", StateIs("Holding")) &&
           Step("Unhold", "Command('ActionUnhold')", StateIs("Talking")) &&
           Step("Upload the call's notes", "Upload()",
                "document.getElementById('uploadResult').innerText == 'uploaded'") &&
           Screenshot() && Step("Transfer the call", "Transfer()", StateIs("Waiting")) &&
           Step("Logout", "Logout()", StateIs("Logged off"));
  }

  static std::string StateIs(const char* state) {
    return "document.getElementById('state').innerText == '" + std::string(state) + "'";
  }

  bool Call() {
    Say("\n== A call arrives from " + std::string(kCallingNumber));
    if (!first_->InjectInboundCall(kCallingNumber, "order-42")) {
      Say("the simulator could not push the call");
      return false;
    }
    // With neither title nor action, Step is a plain wait for the page to show the number.
    return Step(
        "", "",
        "document.getElementById('callNumber').innerText == '" + std::string(kCallingNumber) + "'");
  }

  bool Screenshot() {
    // The name is relative, so the picture lands in the current folder. A failure here also ends
    // Drive.
    CommandResult saved = host_->Screenshot(kScreenshot);
    Say(saved.ok ? "\n== The desktop, mid-call: " + (fs::current_path() / kScreenshot).string()
                 : "\nno screenshot: " + saved.error);
    return saved.ok;
  }

  bool Step(const std::string& title, const std::string& action, const std::string& until) {
    if (!title.empty()) Say("\n== " + title);
    if (!action.empty()) {
      // An action that throws in the page fails the step at once, without polling.
      CommandResult done = host_->Evaluate("", action, kStepBound);
      if (!done.ok) {
        Say("FAILED: " + done.error);
        return false;
      }
    }
    // Starts after the action, so a slow action does not shorten the wait for its effect. The
    // steady clock is not moved by changes of the system time.
    auto deadline = std::chrono::steady_clock::now() + kStepBound;
    while (std::chrono::steady_clock::now() < deadline) {
      CommandResult reached = host_->Evaluate("", until, kStepBound);
      // Compares JSON values, so only a boolean true counts, not a non-empty string or the number
      // 1. A failed evaluation is tried again until the deadline.
      if (reached.ok && reached.value == true) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    Say("FAILED: not reached within " + std::to_string(kStepBound.count() / 1000) + " s: " + until);
    return false;
  }

  // Called from the browser's callbacks as well as from the steps; the lock keeps lines whole.
  void Say(const std::string& line) {
    boundary::MutexLock lock(outputMutex_);
    std::cout << line << std::endl;
  }

  boundary::RegistryStore store_;
  bool headed_ = false;
  std::unique_ptr<sim::CtiServer> first_, second_;
  std::unique_ptr<sim::UploadServer> upload_;
  std::unique_ptr<sim::WebServer> web_, panel_;
  // The sample desktop prints its call record and brings its window up on ringing.
  std::shared_ptr<BrowserServices> services_ = std::make_shared<BrowserServices>();
  // The host gets only a plain pointer to this, so it must outlive the host. Being declared before
  // host_, it is destroyed after it.
  std::shared_ptr<FrameDirectory> frames_ = std::make_shared<FrameDirectory>();
  fs::path folder_, notes_;
  std::unique_ptr<BrowserHost> host_;
  boundary::Mutex outputMutex_;  // for std::cout
};

}  // namespace

int RunBrowserDemo(const std::string& registryPath, const std::string& fallbackPath) {
  // The temporary lives until the end of this statement, so its folder is removed once Run has its
  // result.
  return BrowserDemo(registryPath, fallbackPath).Run();
}

}  // namespace agentdesk::browser
