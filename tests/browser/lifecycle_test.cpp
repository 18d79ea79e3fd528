// The hosting browser's own life: how it starts (profile, flags, no debugging port, the start
// page from the configuration) and how it ends (the last window, a stop signal, the browser
// dying), with everything it made gone afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "hosted_browser.h"
#include "sim/web_server.h"

namespace browsertest {
namespace {

namespace fs = std::filesystem;

// Runs the hosting browser as a process of its own and checks how it starts, what it leaves on
// disk and with which status it ends. A test launches it with an environment made for that test,
// waits until the page is ready, ends it by closing, by a signal or by killing the child, and then
// reads exit status and error output. One web server serves the pages to the whole suite. Scratch
// folders given as TMPDIR, XDG_STATE_HOME or XDG_CONFIG_HOME keep profiles and settings apart from
// the user's own. Sockets and command lines are read from /proc.
std::string Text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Inodes of the TCP sockets listening in this network namespace.
std::set<std::string> ListeningSocketInodes() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table holds the column titles, so it is dropped before the rows are
    // read. A table that can't be opened simply adds nothing.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      // Split at white space, the inode is the tenth column. The two queue sizes are joined by a
      // colon and so are the timer's two numbers, so each pair reads as one string.
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      // 0A is the kernel's hexadecimal code for the listening state. The inode stays text, to be
      // compared with the link targets under /proc/PID/fd.
      if (state == "0A") inodes.insert(inode);
    }
  }
  return inodes;
}

class BrowserLifecycle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim::WebOptions options;
    options.address = SuiteAddress(7);
    options.root = AGENTDESK_SOURCE_DIR "/tests/browser/pages";
    // The suite owns the server from here on. The pointer is set before Start is tried, so the
    // teardown also deletes a server that failed to start.
    web_ = new sim::WebServer(options);
    std::string error;
    ASSERT_TRUE(web_->Start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete web_;
    web_ = nullptr;
  }
  static std::string Page() { return web_->Origin() + "/plain.html"; }

  // A launch whose temporary profile lands in `temporary`.
  BrowserLaunch InFolder(const ScratchFolder& temporary) {
    return {Page(), {{"TMPDIR", temporary.Path()}}};
  }
  // The temporary profiles in `folder` (the browser keeps files of its own there too).
  static std::vector<std::string> Profiles(const std::string& folder) {
    std::vector<std::string> names;
    // The prefix test matters for the emptiness checks after the end: other files left in the
    // folder must not count as a profile.
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with("agentdesk-browser-"))
        names.push_back(entry.path().string());
    return names;
  }

  static sim::WebServer* web_;
};

sim::WebServer* BrowserLifecycle::web_ = nullptr;

// With a live control in the page: its listener thread is running when agentdesk ends.
TEST_F(BrowserLifecycle, ClosingTheLastWindowEndsWithStatusZeroAndTakesTheTemporaryProfile) {
  ScratchFolder temporary("tmp");
  auto browser =
      HostedBrowser::Launch({web_->Origin() + "/control.html", {{"TMPDIR", temporary.Path()}}});
  ASSERT_TRUE(browser);
  EXPECT_TRUE(browser->WaitFor("typeof port == 'number' && port > 0"));
  // Taken while the browser runs. Finding exactly one profile now is what gives the empty list at
  // the end its meaning.
  std::vector<std::string> profiles = Profiles(temporary.Path());
  ASSERT_EQ(profiles.size(), 1u);
  struct stat info {};
  ASSERT_EQ(stat(profiles[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(profiles[0] + "/chromium.log"));

  EXPECT_TRUE(browser->Do("close").is_null());
  EXPECT_EQ(browser->Finish(), 0) << browser->ErrorOutput();
  EXPECT_TRUE(Profiles(temporary.Path()).empty());
}

TEST_F(BrowserLifecycle, TheBrowserDyingEndsWithAnErrorAndTakesTheTemporaryProfile) {
  ScratchFolder temporary("tmp");
  auto browser = HostedBrowser::Launch(InFolder(temporary));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(browser->WaitFor("document.readyState == 'complete'"));
  std::vector<pid_t> processes = browser->BrowserProcesses();
  ASSERT_FALSE(processes.empty());
  kill(processes.front(), SIGKILL);  // the browser itself, agentdesk's only child
  // Status 1 sets a browser that died apart from an orderly end, which gives 0, and from a bad
  // configuration, which gives 2.
  EXPECT_EQ(browser->AwaitExit(), 1);
  EXPECT_NE(browser->ErrorOutput().find(
                "agentdesk browser: the browser ended unexpectedly (signal 9 (Killed))"),
            std::string::npos)
      << browser->ErrorOutput();
  EXPECT_TRUE(Profiles(temporary.Path()).empty());
}

TEST_F(BrowserLifecycle, AStopSignalClosesTheBrowserAndEndsWithStatusZero) {
  ScratchFolder temporary("tmp");
  auto browser = HostedBrowser::Launch(InFolder(temporary));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(browser->WaitFor("document.readyState == 'complete'"));
  // The signal goes to the launched process, not to one of BrowserProcesses() as in the test that
  // kills the browser, so agentdesk has to end its child itself.
  kill(browser->Pid(), SIGTERM);
  EXPECT_EQ(browser->AwaitExit(), 0) << browser->ErrorOutput();
  EXPECT_TRUE(Profiles(temporary.Path()).empty());
}

TEST_F(BrowserLifecycle, TheBrowserTalksOverItsPipeAndListensOnNoPort) {
  // Taken before the launch, so that sockets already listening, such as the suite's web server,
  // are not blamed on the browser.
  std::set<std::string> before = ListeningSocketInodes();
  auto browser = HostedBrowser::Launch({Page()});
  ASSERT_TRUE(browser);
  ASSERT_TRUE(browser->WaitFor("document.readyState == 'complete'"));
  std::vector<pid_t> processes = browser->BrowserProcesses();
  ASSERT_FALSE(processes.empty());
  std::string commandLine = Text("/proc/" + std::to_string(processes.front()) + "/cmdline");
  std::vector<std::string> flags;
  // Arguments in /proc/PID/cmdline each end with a zero byte. "a\0b\0" gives "a" with start 0 and
  // end 1, then "b" with start 2 and end 3, and the next find ends the loop.
  for (size_t start = 0, end; (end = commandLine.find('\0', start)) != std::string::npos;
       start = end + 1)
    flags.push_back(commandLine.substr(start, end - start));
  auto has = [&](const std::string& flag) {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
  };
  EXPECT_TRUE(has("--remote-debugging-pipe"));
  // Compared by prefix, so that a form with a value, such as "=0" after the name, is caught too.
  for (const std::string& flag : flags) EXPECT_FALSE(flag.starts_with("--remote-debugging-port"));
  for (const char* closed : {"--disable-background-networking", "--disable-component-update",
                             "--disable-sync", "--no-first-run", "--headless", "--disable-gpu"})
    EXPECT_TRUE(has(closed)) << closed;
  std::string warning = "running as root, so Chromium runs without its sandbox (--no-sandbox)";
  // Flag and warning must both follow the user id: both present for root, both absent for anyone
  // else.
  EXPECT_EQ(has("--no-sandbox"), geteuid() == 0);
  EXPECT_EQ(browser->ErrorOutput().find(warning) != std::string::npos, geteuid() == 0);

  // No socket of the browser's processes listens (agentdesk's own bridge does, on 127.0.0.1).
  std::set<std::string> listening = ListeningSocketInodes();
  for (pid_t process : processes) {
    // A process may have ended since the list was taken. With an error code the iterator then
    // starts at its end instead of throwing.
    std::error_code gone;
    for (const auto& fd :
         fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", gone)) {
      std::error_code unreadable;
      std::string target = fs::read_symlink(fd.path(), unreadable).string();
      if (!target.starts_with("socket:[")) continue;
      // "socket:[" has 8 characters and the closing bracket is one more. For "socket:[12345]", 14
      // long, substr(8, 5) gives "12345".
      std::string inode = target.substr(8, target.size() - 9);
      EXPECT_FALSE(listening.count(inode) && !before.count(inode))
          << "process " << process << " listens on a TCP socket";
    }
  }
  EXPECT_EQ(browser->Finish(), 0);
}

TEST_F(BrowserLifecycle, TheLastingProfileIsPrivateAndStays) {
  ScratchFolder state("state");
  auto browser = HostedBrowser::Launch(
      {Page(), {{"XDG_STATE_HOME", state.Path()}}, {"--headless", "--automation"}});
  ASSERT_TRUE(browser);
  ASSERT_TRUE(browser->WaitFor("document.readyState == 'complete'"));
  EXPECT_EQ(browser->Finish(), 0);
  // Looked at only after the browser has ended, since staying behind is what sets this profile
  // apart from a temporary one.
  std::string profile = state / "agentdesk/browser-profile";
  struct stat info {};
  ASSERT_EQ(stat(profile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(profile + "/Local State"));
}

TEST_F(BrowserLifecycle, TheStartPageComesFromTheConfigurationFile) {
  ScratchFolder config("config");
  fs::create_directories(config / "agentdesk");
  std::ofstream(config / "agentdesk/agentdesk.conf")
      << "# the desk\nstart_url = " << Page() << "\n";
  // The start page is left empty here, so the address can only come from the file written above.
  auto browser = HostedBrowser::Launch({"", {{"XDG_CONFIG_HOME", config.Path()}}});
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->Evaluate("location.href"), Page());
  EXPECT_EQ(browser->Finish(), 0);

  std::ofstream(config / "agentdesk/agentdesk.conf") << "start_url = " << Page() << "\nstart\n";
  auto broken = HostedBrowser::Launch({"", {{"XDG_CONFIG_HOME", config.Path()}}});
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->Finish(), 2);
  EXPECT_EQ(broken->ErrorOutput(), "agentdesk: " + (config / "agentdesk/agentdesk.conf") +
                                       ":2: expected \"key = value\"\n");
}

}  // namespace
}  // namespace browsertest
