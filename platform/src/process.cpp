#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "boundary/apartments/mutex.h"

extern char** environ;

namespace platform {

namespace detail {

struct ChildState {
  enum class Phase { Starting, NotStarted, Running, Exited };

  boundary::Mutex mutex;
  boundary::ConditionVariable changed;
  Phase phase GUARDED_BY(mutex) = Phase::Starting;
  pid_t pid GUARDED_BY(mutex) = 0;
  ProcessExit exit GUARDED_BY(mutex);
};

}  // namespace detail

using detail::ChildState;
using Phase = ChildState::Phase;

struct SpawnAccess {
  static Process Make(std::shared_ptr<ChildState> state) {
    Process process;
    process.state_ = std::move(state);
    return process;
  }
};

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

ProcessExit FromStatus(int status) {
  ProcessExit exit;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

// Reaps `pid`, waiting through interruptions; the pid on success.
pid_t ReapPid(pid_t pid, int* status) {
  pid_t reaped;
  do {
    reaped = waitpid(pid, status, 0);
  } while (reaped < 0 && errno == EINTR);
  return reaped;
}

// Waits for the one program of `state` and reaps it. Runs on a detached thread of its own; the
// state it shares with the handle keeps everything it touches alive.
void Reap(std::shared_ptr<ChildState> state) {
  pid_t pid = 0;
  {
    boundary::MutexLock lock(state->mutex);
    state->changed.Wait(state->mutex,
                        [&]() REQUIRES(state->mutex) { return state->phase != Phase::Starting; });
    if (state->phase != Phase::Running) return;
    pid = state->pid;
  }
  // Wait for the end without reaping, so the pid stays ours while Terminate may still use it.
  siginfo_t info{};
  int waited;
  do {
    waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  if (waited != 0 && errno != ECHILD) {
    // Waiting without reaping is refused: reap outright (no lock held while the program runs).
    int status = 0;
    pid_t reaped = ReapPid(pid, &status);
    boundary::MutexLock lock(state->mutex);
    if (reaped == pid) state->exit = FromStatus(status);
    state->phase = Phase::Exited;
    state->changed.NotifyAll();
    return;
  }

  // The program has ended (or was reaped by someone else): a zombie until reaped here.
  boundary::MutexLock lock(state->mutex);
  int status = 0;
  pid_t reaped = ReapPid(pid, &status);
  if (reaped == pid) {
    state->exit = FromStatus(status);
  } else if (waited == 0) {
    // Someone else reaped it (SIGCHLD ignored, say): what waitid saw is all there is.
    if (info.si_code == CLD_EXITED)
      state->exit.code = info.si_status;
    else
      state->exit.signal = info.si_status;
  }
  state->phase = Phase::Exited;
  state->changed.NotifyAll();
}

class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  int Prepare(const SpawnOptions& options) {
    // A new program starts as Windows programs do: nothing blocked, nothing ignored.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    int rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &all);
    if (rc == 0)
      rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0 && !options.inheritStandardHandles) {
      rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
      if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
      if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0 && options.standardOutput >= 0)
      rc = posix_spawn_file_actions_adddup2(&actions_, options.standardOutput, 1);
    if (rc == 0 && !options.inheritHandles)
      rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (rc == 0 && options.workingDirectory)
      rc = posix_spawn_file_actions_addchdir_np(&actions_, options.workingDirectory->c_str());
    return rc;
  }

  const posix_spawnattr_t* Attr() const { return &attr_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i == n) return tokens;

  // The program: quotes group and are dropped, nothing is an escape.
  std::string program;
  bool quoted = false;
  for (; i < n; ++i) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && IsBlank(c)) break;
    program += c;
  }
  tokens.push_back(std::move(program));

  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) break;
    std::string arg;
    bool inQuotes = false;
    while (i < n) {
      char c = line[i];
      if (!inQuotes && IsBlank(c)) break;
      if (c == '\\') {
        size_t run = 0;
        while (i < n && line[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg += '"';
            ++i;
          }
          // An even run leaves the quote to group, below.
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (inQuotes && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        inQuotes = !inQuotes;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    tokens.push_back(std::move(arg));
  }
  return tokens;
}

SpawnResult Spawn(std::string_view commandLine, const SpawnOptions& options) {
  return SpawnArgs(SplitCommandLine(commandLine), options);
}

SpawnResult SpawnArgs(const std::vector<std::string>& argv, const SpawnOptions& options) {
  SpawnResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = ENOENT;
    return result;
  }
  SpawnAttributes attributes;
  if (int rc = attributes.Prepare(options); rc != 0) {
    result.error = rc;
    return result;
  }
  // The working directory is the new program's only: a relative path to the program itself is
  // the caller's, as on Windows, and the child would otherwise look for it after changing
  // directory.
  std::string program = argv[0];
  if (options.workingDirectory && program[0] != '/' && program.find('/') != std::string::npos) {
    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    if (error) {
      result.error = error.value();
      return result;
    }
    program = (here / program).string();
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The reaper exists before the program does, so no started program is ever left unreaped.
  auto state = std::make_shared<ChildState>();
  try {
    std::thread(Reap, state).detach();
  } catch (const std::system_error& error) {
    result.error = error.code().value() ? error.code().value() : EAGAIN;
    return result;
  }

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), attributes.Actions(), attributes.Attr(), args.data(),
                        environ);
  {
    boundary::MutexLock lock(state->mutex);
    if (rc == 0) {
      state->pid = pid;
      state->phase = Phase::Running;
    } else {
      state->phase = Phase::NotStarted;
    }
  }
  state->changed.NotifyAll();
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  result.process = SpawnAccess::Make(std::move(state));
  return result;
}

pid_t Process::Pid() const {
  if (!state_) return 0;
  boundary::MutexLock lock(state_->mutex);
  return state_->pid;
}

WaitResult Process::WaitFor(std::chrono::milliseconds bound) const {
  if (!state_) return WaitResult::NoProcess;
  boundary::MutexLock lock(state_->mutex);
  bool ended = state_->changed.WaitFor(state_->mutex, bound, [&]() REQUIRES(state_->mutex) {
    return state_->phase == Phase::Exited;
  });
  return ended ? WaitResult::Exited : WaitResult::StillRunning;
}

std::optional<ProcessExit> Process::Exit() const {
  if (!state_) return std::nullopt;
  boundary::MutexLock lock(state_->mutex);
  if (state_->phase != Phase::Exited) return std::nullopt;
  return state_->exit;
}

bool Process::Terminate() const {
  if (!state_) return false;
  boundary::MutexLock lock(state_->mutex);
  // Not reaped yet (the reaper reaps under this lock), so the pid is still this program's.
  if (state_->phase != Phase::Running) return false;
  // A program that has just ended (not reaped by the reaper yet) is not ended again.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid != 0)
    return false;
  return kill(state_->pid, SIGKILL) == 0;
}

}  // namespace platform
