#include "folder_chooser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace agentdesk::browser {

namespace {

constexpr size_t kMaxOutput = 64 << 10;

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<FolderChooser> FolderChooser::Open(const std::string& title) {
  if (!HasDisplay()) return nullptr;
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{"zenity", "--file-selection", "--directory", "--title=" + title};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The chooser starts with default signal dispositions and nothing blocked, whatever this
  // thread has.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, "zenity", &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe[1]);
  if (failed != 0) {
    close(pipe[0]);
    return nullptr;
  }
  fcntl(pipe[0], F_SETFL, fcntl(pipe[0], F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<FolderChooser>(new FolderChooser(pid, pipe[0]));
}

FolderChooser::~FolderChooser() {
  if (!ended_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
  }
  close(output_);
}

void FolderChooser::ReadAvailable() {
  char chunk[4096];
  while (true) {
    ssize_t got = read(output_, chunk, sizeof chunk);
    if (got > 0) {
      if (written_.size() < kMaxOutput)
        written_.append(chunk, std::min(static_cast<size_t>(got), kMaxOutput - written_.size()));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

bool FolderChooser::Poll() {
  if (ended_) return true;
  ReadAvailable();
  if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
  ended_ = true;
  ReadAvailable();  // what it wrote just before it ended
  return true;
}

std::optional<std::string> FolderChooser::Folder() const {
  if (!ended_ || !WIFEXITED(status_) || WEXITSTATUS(status_) != 0) return std::nullopt;
  std::string folder = written_.substr(0, written_.find('\n'));
  if (folder.empty() || folder.front() != '/') return std::nullopt;
  return folder;
}

}  // namespace agentdesk::browser
