#pragma once
// The host's page protocol driven as a page drives it: `agentdesk script` with its standard input
// and output on pipes and its standard error in a file of its own, one request written at a time
// and each reply read back within a bound.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

class HostSession {
 public:
  using json = nlohmann::json;

  // Starts $AGENTDESK_HOST (the test's own build of the host) with its environment.
  HostSession() {
    signal(SIGPIPE, SIG_IGN);
    const char* host = std::getenv("AGENTDESK_HOST");
    int in[2], out[2];
    if (!host || pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    error_ = memfd_create("host-stderr", MFD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (error_ >= 0) posix_spawn_file_actions_adddup2(&actions, error_, 2);
    std::string program = host;
    std::string command = "script";
    char* argv[] = {program.data(), command.data(), nullptr};
    if (posix_spawn(&pid_, host, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~HostSession() {
    CloseInput();
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
    if (error_ >= 0) close(error_);
  }
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  bool Started() const { return pid_ > 0 && error_ >= 0; }
  pid_t Pid() const { return pid_; }

  bool Write(const json& request) {
    std::string line = request.dump() + "\n";
    size_t written = 0;
    while (input_ >= 0 && written < line.size()) {
      ssize_t n = write(input_, line.data() + written, line.size() - written);
      if (n <= 0) return false;
      written += static_cast<size_t>(n);
    }
    return written == line.size();
  }

  // The next line the host writes; nullopt when none comes within `limit` or the output ends.
  std::optional<std::string> NextLine(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (ended_ || !ReadSome(deadline)) return std::nullopt;
    }
  }

  // Writes `request` and takes the next line as its reply; null when none came or it is no JSON.
  json Request(const json& request, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!Write(request)) return nullptr;
    std::optional<std::string> line = NextLine(limit);
    if (!line) return nullptr;
    json reply = json::parse(*line, nullptr, false);
    return reply.is_discarded() ? json(nullptr) : reply;
  }

  // As a page that goes away: the host sees the end of its input.
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  struct End {
    bool outputEnded = false;        // the output reached its end within the bound
    bool exited = false;             // the host exited within the bound
    int status = -1;                 // its exit status, when it exited rather than was killed
    std::vector<std::string> lines;  // what it wrote after the last line read
  };
  // Reads the output to its end and waits for the host to exit, both within `limit`.
  End Finish(std::chrono::milliseconds limit) {
    End end;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_ && ReadSome(deadline)) {
    }
    end.outputEnded = ended_;
    while (std::optional<std::string> line = NextLine(std::chrono::milliseconds(0)))
      end.lines.push_back(*line);
    if (!buffer_.empty()) end.lines.push_back(buffer_);
    while (pid_ > 0 && !reaped_) {
      int status = 0;
      pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        reaped_ = true;
        if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
        break;
      }
      if (got < 0 || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    end.exited = reaped_;
    end.status = status_;
    return end;
  }

  // Everything the host has written to its standard error.
  std::string StandardError() const {
    std::string text;
    char chunk[4096];
    off_t at = 0;
    ssize_t n;
    while (error_ >= 0 && (n = pread(error_, chunk, sizeof chunk, at)) > 0) {
      text.append(chunk, static_cast<size_t>(n));
      at += n;
    }
    return text;
  }

 private:
  // Reads what is there, waiting until `deadline`; false when nothing came in time.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{output_, POLLIN, 0};
    if (output_ < 0 || poll(&wait, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0)
      return false;
    char chunk[4096];
    ssize_t n = read(output_, chunk, sizeof chunk);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  std::string buffer_;
  bool ended_ = false;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace testsupport
