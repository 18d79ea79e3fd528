/*
 * Runs the chooser as a child process and collects its output through a pipe without blocking.
 * Open starts it, Poll is called repeatedly until it reports the end, and only then does Folder
 * give a result. Destroying the object ends a child that still runs.
 */
#include "folder_chooser.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace agentdesk::browser {

namespace {

constexpr size_t kMaxOutput = 64 << 10;
constexpr std::chrono::seconds kEndBound{5};

}  // namespace

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable set to the empty text counts as no display.
    if (value && *value) return true;
  }
  return false;
}

std::unique_ptr<FolderChooser> FolderChooser::Open(const std::string& title) {
  if (!HasDisplay()) return nullptr;
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) return nullptr;
  boundary::FileDescriptor output(pipe[0]);
  boundary::FileDescriptor input(pipe[1]);
  platform::SpawnOptions options;
  options.inheritStandardHandles = false;
  options.standardOutput = input.Get();
  options.inheritHandles = false;
  // The title is part of one argument, so spaces or quotes in it need no escaping.
  platform::SpawnResult started = platform::SpawnArgs(
      {"zenity", "--file-selection", "--directory", "--title=" + title}, options);
  if (started.error != 0) return nullptr;
  // Without this, Poll's read would block until the user chose, and the page thread could not
  // serve calls.
  fcntl(output.Get(), F_SETFL, fcntl(output.Get(), F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<FolderChooser>(
      new FolderChooser(std::move(started.process), std::move(output)));
}

FolderChooser::~FolderChooser() {
  if (!ended_ && process_.Terminate()) process_.WaitFor(kEndBound);
}

void FolderChooser::ReadAvailable() {
  char chunk[4096];
  while (true) {
    ssize_t got = read(output_.Get(), chunk, sizeof chunk);
    if (got > 0) {
      // Past the limit the output is still read but thrown away, so the child does not block on a
      // full pipe. With 65,000 bytes held, a chunk of 4,096 adds 536.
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
  if (process_.WaitFor(std::chrono::milliseconds(0)) != platform::WaitResult::Exited) return false;
  ended_ = true;
  ReadAvailable();  // what it wrote just before it ended
  return true;
}

std::optional<std::string> FolderChooser::Folder() const {
  std::optional<platform::ProcessExit> exit = process_.Exit();
  // Cancelling ends with a nonzero code and so gives no folder.
  if (!ended_ || !exit || exit->code != 0) return std::nullopt;
  std::string folder = written_.substr(0, written_.find('\n'));
  // Only an absolute path counts as a choice.
  if (folder.empty() || folder.front() != '/') return std::nullopt;
  return folder;
}

}  // namespace agentdesk::browser
