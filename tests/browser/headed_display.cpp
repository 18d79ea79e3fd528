/*
 * Brings up a private virtual X screen with a window manager on it, as two child processes. Start
 * launches Xvfb, reads the display number it chose from a pipe, hands that number to openbox
 * through DISPLAY and then waits for a mark file. One deadline covers both waits. Failures in
 * Start go through Fail, which ends whatever is already running. Ended children have their pids
 * set back to -1, so stopping again does nothing.
 */
#include "headed_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace browsertest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Starts `argv` with `extra` added to our environment (replacing what it names) and, when
// `outFd` >= 0, that descriptor as its descriptor 3. -1 when it cannot start.
pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& extra, int outFd) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    bool replaced = false;
    // Names are compared up to and including the '=', so an added "DISPLAY=:7" replaces
    // "DISPLAY=:0" but leaves "DISPLAY_X=1" alone.
    for (const std::string& added : extra)
      replaced =
          replaced || text.substr(0, text.find('=') + 1) == added.substr(0, added.find('=') + 1);
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<char*> args, envp;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The duplicate does not inherit close-on-exec, so descriptor 3 survives into the program
  // although the pipe was made with O_CLOEXEC.
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 3);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// SIGTERM, then SIGKILL after `bound`; reaped either way.
void End(pid_t& pid, milliseconds bound) {
  // -1 marks a child never started or already reaped; kill(-1, ...) would signal every process we
  // may reach.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  auto deadline = steady_clock::now() + bound;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  pid = -1;
}

}  // namespace

bool HeadedDisplay::Fail(std::string error) {
  error_ = std::move(error);
  Stop();
  return false;
}

bool HeadedDisplay::Start(const std::string& folder, milliseconds bound) {
  auto deadline = steady_clock::now() + bound;
  int numberPipe[2];
  if (pipe2(numberPipe, O_CLOEXEC) != 0) return Fail("pipe: " + std::string(strerror(errno)));
  // Xvfb writes the display number it took once it accepts clients.
  xvfb_ = Spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten",
                 "tcp", "-noreset"},
                {}, numberPipe[1]);
  // With our copy closed, only the child holds the write end, so an Xvfb that dies early ends the
  // read at once instead of using up the bound.
  close(numberPipe[1]);
  std::string number;
  while (xvfb_ > 0 && (number.empty() || number.back() != '\n')) {
    // Recomputed for each byte, so the bound limits the whole wait and not each poll.
    int left = static_cast<int>(
        std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count());
    pollfd readable{numberPipe[0], POLLIN, 0};
    if (left <= 0 || poll(&readable, 1, left) <= 0) break;
    char c;
    if (read(numberPipe[0], &c, 1) != 1) break;
    number += c;
  }
  close(numberPipe[0]);
  if (xvfb_ <= 0 || number.empty() || number.back() != '\n')
    return Fail("Xvfb did not come up within " + std::to_string(bound.count()) + " ms");
  // "7\n" becomes the display name ":7".
  number.pop_back();
  name_ = ":" + number;

  // openbox runs the startup command itself, so the file's appearance shows that it got through
  // its own start.
  std::string mark = folder + "/openbox-started";
  std::filesystem::create_directories(folder + "/openbox-config");
  openbox_ = Spawn({"/usr/bin/openbox", "--sm-disable", "--startup", "/usr/bin/touch " + mark},
                   {"DISPLAY=" + name_, "XDG_CONFIG_HOME=" + folder + "/openbox-config"}, -1);
  if (openbox_ <= 0) return Fail("cannot start openbox");
  while (!std::filesystem::exists(mark)) {
    int status = 0;
    // This call has reaped openbox, so its pid is cleared before Fail reaches Stop; the number may
    // already belong to another process.
    if (waitpid(openbox_, &status, WNOHANG) == openbox_) {
      openbox_ = -1;
      return Fail("openbox ended at start");
    }
    if (steady_clock::now() >= deadline) return Fail("openbox did not start in time");
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

void HeadedDisplay::Stop() {
  // openbox is a client of Xvfb, so it goes first, while its display still exists.
  End(openbox_, milliseconds(5000));
  End(xvfb_, milliseconds(5000));
}

}  // namespace browsertest
