#pragma once
// Debian's Chromium, started for the hosting browser: a private profile, the DevTools protocol on
// --remote-debugging-pipe (never a debugging port), and the flags a closed machine needs. Its
// standard output and error go to a log file in the profile, never to ours.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace agentdesk::browser {

struct ChromiumOptions {
  std::string program = "chromium";  // a path, or a name looked up on PATH
  std::string profileFolder;
  bool headless = false;
  bool noSandbox = false;                 // only for root, where Chromium's sandbox cannot start
  std::string firstPage = "about:blank";  // shown in an application window
};

// The command line, program first.
std::vector<std::string> ChromiumArguments(const ChromiumOptions& options);

// `program` when it names an executable file, else the first executable of that name on PATH;
// "" when there is none.
std::string FindProgram(const std::string& program);

struct ChromiumExit {
  int code = -1;   // the exit code, or -1 when a signal ended it
  int signal = 0;  // the signal, or 0
};

class ChromiumProcess {
 public:
  // Starts the browser; `socket` receives our end of its DevTools pipe. nullptr with `error`.
  static std::unique_ptr<ChromiumProcess> Start(const ChromiumOptions& options, int& socket,
                                                std::string& error);
  ~ChromiumProcess();  // kills and reaps it when it still runs
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Waits up to `bound` for it to end and reaps it; nullopt while it still runs.
  std::optional<ChromiumExit> WaitFor(std::chrono::milliseconds bound);
  // Ends it at once (SIGKILL) and reaps it.
  ChromiumExit Kill();
  // The last lines it wrote (a few KiB at most), for a report when it ends unexpectedly.
  std::string LogTail() const;

 private:
  ChromiumProcess(pid_t pid, int pidfd, std::string logPath)
      : pid_(pid), pidfd_(pidfd), logPath_(std::move(logPath)) {}

  pid_t pid_;
  int pidfd_;
  std::string logPath_;
  std::optional<ChromiumExit> exit_;
};

// Describes an exit for a message: "exit code 1", "signal 9 (Killed)".
std::string DescribeExit(const ChromiumExit& exit);

}  // namespace agentdesk::browser
