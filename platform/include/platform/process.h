#pragma once
// Starting local programs the way CreateProcessA and its handles did: a command line split by the
// Windows rules, started without a shell, waited for with a bound, and ended at once.
//
// Every started program is reaped by this adapter and by nothing else: each start gets a reaper
// thread of its own that waits for exactly that pid (no SIGCHLD handler, no waitpid(-1), so the
// exit codes of other children of the process stay theirs). The reaper first waits without
// reaping (waitid WNOWAIT), then reaps under the handle's lock; so a pid that a Process still
// holds is never a recycled one, and Terminate can never signal a stranger. A program outlives
// its Process handle (closing the handle does not end it) and is still reaped when it ends. A
// reaper thread runs code of the module that started the program, which is safe because modules
// stay loaded for the life of the process (boundary/src/creation.cpp); one blocked thread per
// running program is the price of never touching other children.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line as the Windows C run time does. Arguments are separated by spaces and
// tabs. The first token is the program: double quotes group (and are dropped), backslashes are
// plain characters. In the later arguments double quotes group; "" inside a quoted part is a
// literal quote; 2n backslashes before a quote give n backslashes and the quote groups, 2n+1 give
// n backslashes and a literal quote; backslashes before anything else stay as they are. An
// unterminated quote runs to the end. Leading spaces and tabs are skipped; a line of nothing else
// gives no tokens. The text is taken as UTF-8 (no ASCII byte occurs inside a multi-byte
// character), so narrow-text components convert from their ANSI code page first, as CreateProcessA
// converted to the system's Unicode form.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

struct SpawnOptions {
  // The program's current directory; nullopt: the caller's. Passed as it stands otherwise (an
  // empty text fails with ENOENT).
  std::optional<std::string> workingDirectory;
  // True: standard input, output and error are the caller's. False: all three are /dev/null.
  bool inheritStandardHandles = true;
  // When set, the program's standard output is this descriptor instead (a pipe the caller reads).
  int standardOutput = -1;
  // True: every descriptor without close-on-exec is inherited too (the Windows "inherit handles"
  // flag). False: only the standard three.
  bool inheritHandles = true;
};

enum class WaitResult {
  Exited,        // the program has ended (and has been reaped)
  StillRunning,  // the bound passed first
  NoProcess,     // the handle holds no program
};

// How a program ended: its exit code, or the signal that ended it (code -1 then).
struct ProcessExit {
  int code = -1;
  int signal = 0;
};

namespace detail {
struct ChildState;
}

// The handle of one started program, as a process handle is. Move-only; an empty handle holds no
// program. Destroying or closing it leaves the program running.
class Process {
 public:
  Process() = default;
  Process(Process&&) noexcept = default;
  Process& operator=(Process&&) noexcept = default;
  ~Process() = default;

  bool Holds() const { return state_ != nullptr; }
  explicit operator bool() const { return Holds(); }
  pid_t Pid() const;

  // Waits up to `bound` for the program to end.
  WaitResult WaitFor(std::chrono::milliseconds bound) const;
  bool IsRunning() const {
    return WaitFor(std::chrono::milliseconds(0)) == WaitResult::StillRunning;
  }
  // How it ended, once it has.
  std::optional<ProcessExit> Exit() const;
  // Ends the program at once (SIGKILL), as TerminateProcess does. True when the program was still
  // running and the signal was sent; false when it had ended already or no program is held. It
  // does not wait: WaitFor observes the end.
  bool Terminate() const;
  // Lets go of the program without ending it.
  void Close() { state_.reset(); }

 private:
  friend struct SpawnAccess;
  std::shared_ptr<detail::ChildState> state_;
};

struct SpawnResult {
  Process process;  // holds the program when it started
  int error = 0;    // 0 when it started, otherwise the errno that kept it from starting
};

// Starts the program named by the command line's first token, found on PATH when the token holds
// no '/', with the split arguments, never through a shell. A relative path to the program is
// taken from the caller's directory, also when `options` gives the program another one; argv[0]
// stays as written. The program gets the caller's
// environment (as it is at the call), the directory and handles that `options` say, default signal
// dispositions and an empty signal mask. An empty command line gives ENOENT; nothing is started
// when the result holds an error.
SpawnResult Spawn(std::string_view commandLine, const SpawnOptions& options = {});
// The same with arguments already split; argv[0] names the program.
SpawnResult SpawnArgs(const std::vector<std::string>& argv, const SpawnOptions& options = {});

}  // namespace platform
