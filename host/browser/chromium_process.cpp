/*
 * Starts the browser as a child process and follows it to its end. Start finds the program, opens
 * the log, makes a socket pair and spawns the child with one end of it as descriptors 3 and 4; the
 * other end goes to the caller. From then on WaitFor is the one place that reaps the child, and it
 * keeps the result in exit_. Kill and the destructor look at exit_ first, because a reaped pid may
 * be given to another process and must not be signalled. The members take no lock, so calls on one
 * object must not overlap.
 */
#include "chromium_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace agentdesk::browser {
namespace {

constexpr size_t kLogTailBytes = 1024;

// The browser's side of the pipe must not be 3 or 4 already, so that dup2 gives it those numbers.
constexpr int kLowestChildDescriptor = 10;

// Called through syscall, without needing a C library wrapper. A negative result is accepted:
// WaitFor then looks at intervals instead.
int OpenPidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Turns a waitpid status into the pair used here: exit(3) gives {3, 0}, death by SIGKILL gives
// {-1, 9}.
ChromiumExit ExitOf(int status) {
  if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0};
}

}  // namespace

std::vector<std::string> ChromiumArguments(const ChromiumOptions& options) {
  std::vector<std::string> args{
      options.program,
      "--user-data-dir=" + options.profileFolder,
      "--remote-debugging-pipe",
      // Nothing reaches out on its own: no updates, no sync, no first-run pages, no pings.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-default-apps",
      "--password-store=basic",
  };
  if (options.headless) {
    args.push_back("--headless");
    args.push_back("--disable-gpu");
    args.push_back("--window-size=1280,800");
  }
  if (options.noSandbox) args.push_back("--no-sandbox");
  args.push_back("--app=" + options.firstPage);
  return args;
}

// A name with a slash is taken as a path and never looked up on PATH.
std::string FindProgram(const std::string& program) {
  auto executable = [](const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) return executable(program) ? program : "";
  const char* path = std::getenv("PATH");
  std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  // "<=" lets an empty last entry count: "/usr/bin:" yields "/usr/bin" and then "", which stands
  // for the current folder as shells have it.
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    start = end + 1;
    std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (executable(candidate)) return candidate;
  }
  return "";
}

std::unique_ptr<ChromiumProcess> ChromiumProcess::Start(const ChromiumOptions& options, int& socket,
                                                        std::string& error) {
  std::string program = FindProgram(options.program);
  if (program.empty()) {
    error = "cannot find the browser \"" + options.program +
            "\" (install Debian's chromium, or set chromium in agentdesk.conf or "
            "AGENTDESK_CHROMIUM)";
    return nullptr;
  }
  std::string logPath = options.profileFolder + "/chromium.log";
  // O_TRUNC starts the log afresh, so LogTail cannot show lines of an earlier run. The profile
  // folder must exist already.
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (log < 0) {
    error = logPath + ": " + std::strerror(errno);
    return nullptr;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    close(log);
    return nullptr;
  }
  // The kernel may have handed out 3 or 4 for this end; the copy is numbered 10 or higher, clear
  // of the dup2 targets below.
  int child = fcntl(pair[1], F_DUPFD_CLOEXEC, kLowestChildDescriptor);
  close(pair[1]);

  ChromiumOptions resolved = options;
  resolved.program = program;
  std::vector<std::string> args = ChromiumArguments(resolved);
  // argv points into the strings of args, so args must stay alive and unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log, 1);
  posix_spawn_file_actions_adddup2(&actions, log, 2);
  // Chromium reads commands from 3 and writes answers to 4; a socket carries both ways, so one end
  // serves as both. These copies must come before the closefrom action, which also closes the
  // original.
  posix_spawn_file_actions_adddup2(&actions, child, 3);
  posix_spawn_file_actions_adddup2(&actions, child, 4);
  // Nothing else of ours reaches the browser: not every library marks its descriptors
  // close-on-exec (Asio's sockets, the bridge's listener among them, are not).
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A blocked or ignored signal would be inherited through exec, so the child gets an empty mask
  // and default handling.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int spawned =
      child < 0 ? errno
                : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the child's end has to go, or reading from the other end would not report end of
  // file when the browser dies.
  if (child >= 0) close(child);
  close(log);
  if (spawned != 0) {
    error = "cannot start " + program + ": " + std::strerror(spawned);
    close(pair[0]);
    return nullptr;
  }
  // Set only on success. The caller owns this descriptor; the process object does not close it.
  socket = pair[0];
  return std::unique_ptr<ChromiumProcess>(new ChromiumProcess(pid, OpenPidfd(pid), logPath));
}

ChromiumProcess::~ChromiumProcess() {
  if (!exit_) Kill();
  if (pidfd_ >= 0) close(pidfd_);
}

// The child is asked after before the time is checked, so a bound of 0 is a plain look that does
// not block. A result once found is returned again by later calls.
std::optional<ChromiumExit> ChromiumProcess::WaitFor(std::chrono::milliseconds bound) {
  if (exit_) return exit_;
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) return exit_ = ExitOf(status);
    // There is no such child to wait for, for example because it was reaped elsewhere. The end is
    // recorded as code -1, signal 0, so that nobody waits or signals again.
    if (reaped < 0 && errno != EINTR) return exit_ = ChromiumExit{};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // A pidfd becomes readable when its process ends, so poll wakes at that moment. Without one
    // the loop looks again every 10 ms.
    if (pidfd_ >= 0) {
      pollfd wait{pidfd_, POLLIN, 0};
      poll(&wait, 1, static_cast<int>(left.count()));
    } else {
      usleep(10'000);
    }
  }
}

ChromiumExit ChromiumProcess::Kill() {
  if (exit_) return *exit_;
  kill(pid_, SIGKILL);
  // SIGKILL cannot be held off; the bound only guards against a process stuck in the kernel.
  if (std::optional<ChromiumExit> exit = WaitFor(std::chrono::seconds(10))) return *exit;
  // Reports the signal sent, but leaves exit_ empty because nothing was reaped; a later WaitFor
  // can still do that.
  return ChromiumExit{-1, SIGKILL};
}

std::string ChromiumProcess::LogTail() const {
  int fd = open(logPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  off_t size = lseek(fd, 0, SEEK_END);
  // A log of 3000 bytes is read from offset 1976, a shorter one than 1024 from its start.
  off_t from = size > static_cast<off_t>(kLogTailBytes) ? size - kLogTailBytes : 0;
  std::string text(static_cast<size_t>(size - from), '\0');
  ssize_t got = pread(fd, text.data(), text.size(), from);
  close(fd);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  // A read from the middle likely begins inside a line, so the text up to the first newline is
  // dropped. With no newline at all the piece is kept whole.
  if (from > 0) text.erase(0, text.find('\n') == std::string::npos ? 0 : text.find('\n') + 1);
  return text;
}

std::string DescribeExit(const ChromiumExit& exit) {
  if (exit.signal != 0)
    return "signal " + std::to_string(exit.signal) + " (" + strsignal(exit.signal) + ")";
  return "exit code " + std::to_string(exit.code);
}

}  // namespace agentdesk::browser
