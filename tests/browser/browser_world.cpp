/*
 * Sets up and takes down the surroundings of the browser suites. The servers start first, because
 * their origins go into the environment the browser is launched with; stub programs in the scratch
 * folder replace the desktop's folder chooser and, on request, wrap Chromium. A browser that does
 * not start or load its first page is dropped, which Ready() reports. The destructor goes the
 * other way, ending the browser before the servers it talks to.
 */
#include "browser_world.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace browsertest {
namespace {

namespace fs = std::filesystem;
constexpr const char* kPagesRoot = AGENTDESK_SOURCE_DIR "/tests/browser/pages";
constexpr const char* kDeskRoot = AGENTDESK_SOURCE_DIR "/examples/agent-desktop";

// A failed start is recorded as a test failure, but the server is returned all the same, so
// callers get a non-null pointer.
std::unique_ptr<sim::WebServer> Serve(const std::string& address, const char* root) {
  sim::WebOptions options;
  options.address = address;
  options.root = root;
  auto server = std::make_unique<sim::WebServer>(options);
  std::string error;
  EXPECT_TRUE(server->Start(&error)) << error;
  return server;
}

std::string Authority(const std::string& origin) {
  return origin.substr(origin.find("//") + 2);
}

}  // namespace

// A JSON string with its quotes and escapes also serves as a JavaScript literal, so text can be
// put into a script expression.
std::string Quoted(const std::string& text) {
  return json(text).dump();
}

std::string QueryValue(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  // Works on UTF-8 bytes: a space becomes %20 and "é" becomes %C3%A9. The bytes must be unsigned,
  // as a negative value would be invalid for isalnum and as an index into the digits.
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kDigits[c >> 4];
      encoded += kDigits[c & 15];
    }
  }
  return encoded;
}

BrowserWorld::BrowserWorld(WorldOptions options) : scratch_("world") {
  // The numbers 5 and 6 must agree with ServerAddress() in the header, which tells the tests where
  // these two servers are.
  for (auto [server, host] : {std::pair{&first_, 5}, {&second_, 6}}) {
    sim::CtiOptions cti;
    cti.address = SuiteAddress(host);
    *server = std::make_unique<sim::CtiServer>(cti);
    std::string error;
    EXPECT_TRUE((*server)->Start(&error)) << error;
  }
  fs::create_directories(scratch_ / "uploads");
  upload_ = std::make_unique<sim::UploadServer>(
      sim::UploadOptions{SuiteAddress(45), 0, scratch_ / "uploads"});
  std::string error;
  EXPECT_TRUE(upload_->Start(&error)) << error;
  desk_ = Serve(SuiteAddress(7), kDeskRoot);
  pages_ = Serve(SuiteAddress(17), kPagesRoot);
  foreign_ = Serve(SuiteAddress(8), kPagesRoot);

  // The list is separated by spaces. The foreign server is left out on purpose: it serves the same
  // pages, so the origin makes the difference.
  std::string allowed = desk_->Origin() + " " + pages_->Origin();
  for (const char* folder : {"config", "state", "log", "bin", "tmp"})
    fs::create_directories(scratch_ / folder);
  BrowserLaunch launch{pages_->Origin() + "/plain.html"};
  if (options.publicServers) {
    publicPages_ = Serve(SuiteAddress(27), kPagesRoot);
    publicForeign_ = Serve(SuiteAddress(28), kPagesRoot);
    allowed += " " + publicPages_->Origin();
    std::string wrapper = scratch_ / "bin/public-chromium";
    // exec replaces the shell with the browser, and "$@" hands on the arguments it was started
    // with. The temporary stream closes at the end of the statement, before the script can be run.
    std::ofstream(wrapper) << "#!/bin/sh\nexec chromium --ip-address-space-overrides="
                           << Authority(publicPages_->Origin()) << "=public,"
                           << Authority(publicForeign_->Origin()) << "=public \"$@\"\n";
    chmod(wrapper.c_str(), 0700);
    launch.environment.push_back({"AGENTDESK_CHROMIUM", wrapper});
  }
  // The desktop's folder chooser, as the bridge starts it: a stub that answers what the test says.
  std::string chooser = scratch_ / "bin/zenity";
  // The answer file is read at each start, so a test can change it while the browser runs. If it
  // is missing or empty, the stub exits with 1, which means cancelled.
  std::ofstream(chooser) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (scratch_ / "chooser-args")
                         << "'\n[ -s '" << (scratch_ / "chooser-answer") << "' ] || exit 1\ncat '"
                         << (scratch_ / "chooser-answer") << "'\n";
  chmod(chooser.c_str(), 0700);
  const char* path = std::getenv("PATH");
  launch.environment.insert(
      launch.environment.end(),
      {{"AGENTDESK_ALLOWED_ORIGINS", allowed},
       {"AGENTDESK_LOCAL_IP", Workstation()},
       {"AGENTDESK_LOG_DIR", scratch_ / "log"},
       {"AGENTDESK_HTTP_CONNECT_TIMEOUT_MS", "2000"},
       {"XDG_CONFIG_HOME", scratch_ / "config"},
       {"XDG_STATE_HOME", scratch_ / "state"},
       {"TMPDIR", scratch_ / "tmp"},
       // The chooser shows only where there is a display; the headless browser needs none.
       {"DISPLAY", ":99"},
       {"PATH", (scratch_ / "bin") + ":" + (path ? path : "/usr/bin:/bin")}});
  // Appended after the world's own variables, which these are meant to override, so the order
  // matters.
  launch.environment.insert(launch.environment.end(), options.environment.begin(),
                            options.environment.end());
  // With a proxy set, requests for the suite's own addresses could be sent to it instead of the
  // servers here.
  launch.unset = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  launch.unset.insert(launch.unset.end(), options.unset.begin(), options.unset.end());
  if (options.headed) launch.options = {"--temporary-profile", "--automation"};
  browser_ = HostedBrowser::Launch(launch);
  // Without a browser, SetUp fails each case at its Ready() check before Browser() can dereference
  // a null pointer.
  if (browser_ && !browser_->WaitFor("document.readyState == 'complete'")) browser_.reset();
}

BrowserWorld::~BrowserWorld() {
  if (browser_) {
    EXPECT_EQ(browser_->Finish(), 0) << browser_->ErrorOutput();
  }
  browser_.reset();
  // The public servers are null unless the options asked for them.
  for (auto* server : {&desk_, &pages_, &foreign_, &publicPages_, &publicForeign_})
    if (*server) (*server)->Stop();
  if (upload_) upload_->Stop();
  for (auto* server : {&first_, &second_})
    if (*server) (*server)->Stop();
}

void BrowserWorld::ChooserAnswers(const std::string& folder) {
  // An empty folder leaves an empty file, which the stub takes as a cancel; otherwise the line
  // break ends the path as a chooser's output would.
  std::ofstream(scratch_ / "chooser-answer", std::ios::trunc)
      << (folder.empty() ? "" : folder + "\n");
}

std::string BrowserWorld::ChooserArguments() const {
  // If the chooser has not run yet, the file is missing and the result is an empty string.
  std::ifstream in(scratch_ / "chooser-args");
  return {std::istreambuf_iterator<char>(in), {}};
}

bool BrowserWorld::Open(const std::string& url) {
  json answer = browser_->Command({{"op", "navigate"}, {"url", url}});
  EXPECT_TRUE(answer.contains("ok")) << url << ": " << answer.dump();
  return answer.contains("ok");
}

}  // namespace browsertest
