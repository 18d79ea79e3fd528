#pragma once
// `agentdesk browser --headless --temporary-profile --automation` as a child of the benchmark,
// driven through its automation channel: one command at a time, every wait bounded, and the
// child and its browser ended however the run ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "page_objects.h"

extern char** environ;

namespace bench {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A fresh folder (0700) of the run's own, removed by the destructor.
class Scratch {
 public:
  Scratch() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "agentdesk-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Fail("cannot make a scratch folder");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Resident KiB of a process; 0 when it is gone.
inline long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

inline std::string CommandLine(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text{std::istreambuf_iterator<char>(file), {}};
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

inline std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> all, next{pid};
  while (!next.empty()) {
    pid_t parent = next.back();
    next.pop_back();
    std::error_code missing;
    for (const auto& task : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(parent) + "/task", missing)) {
      std::ifstream list(task.path() / "children");
      for (pid_t child; list >> child;) all.push_back(child), next.push_back(child);
    }
  }
  return all;
}

class BrowserDriver {
 public:
  // Starts `program browser --headless --temporary-profile --automation url` with `set` added to
  // this process's environment and `unset` taken out; its standard error goes to `errorLog`.
  BrowserDriver(const std::string& program, const std::string& url,
                const std::vector<std::pair<std::string, std::string>>& set,
                const std::vector<std::string>& unset, const std::string& errorLog)
      : errorLog_(errorLog) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      std::string text(*entry);
      size_t equals = text.find('=');
      if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : set) variables[name] = value;
    for (const std::string& name : unset) variables.erase(name);
    std::vector<std::string> args{program,        "browser", "--headless", "--temporary-profile",
                                  "--automation", url};
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) Fail("pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) Fail("cannot start " + program);
  }
  ~BrowserDriver() { Finish(); }
  BrowserDriver(const BrowserDriver&) = delete;
  BrowserDriver& operator=(const BrowserDriver&) = delete;

  pid_t Pid() const { return pid_; }

  // Sends one command (its id added) and gives the whole answer, or {"error":...} of our own when
  // none came within `bound`.
  json Command(json command, std::chrono::milliseconds bound = 60s) {
    int64_t id = nextId_++;
    command["id"] = id;
    std::string line = command.dump() + "\n";
    for (size_t written = 0; written < line.size();) {
      ssize_t n = write(input_, line.data() + written, line.size() - written);
      if (n <= 0) return {{"error", "agentdesk's input is closed"}};
      written += static_cast<size_t>(n);
    }
    Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
      for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        json answer = json::parse(pending_.substr(0, end), nullptr, false);
        pending_.erase(0, end + 1);
        if (answer.is_object() && answer.value("id", int64_t{0}) == id) return answer;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return {{"error", "no answer in time"}};
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
        return {{"error", "poll"}};
      if (!ready.revents) continue;
      char buffer[64 * 1024];
      ssize_t got = read(output_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return {{"error", "agentdesk ended"}};
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

  // The value of a page expression (a promise awaited) in the top document; a failure ends the
  // run with agentdesk's last words.
  json Value(const std::string& expression, std::chrono::milliseconds bound = 60s) {
    json answer = Command(
        {{"op", "evaluate"}, {"expression", expression}, {"timeoutMs", bound.count()}}, bound + 5s);
    if (!answer.contains("ok")) Failed(expression + ": " + answer.dump());
    return answer["ok"];
  }

  // An op with its arguments; a failure ends the run.
  json Do(const std::string& op, json arguments = json::object()) {
    arguments["op"] = op;
    json answer = Command(arguments);
    if (!answer.contains("ok")) Failed(arguments.dump() + ": " + answer.dump());
    return answer["ok"];
  }

  [[noreturn]] void Failed(const std::string& what) {
    std::ifstream log(errorLog_);
    std::string text{std::istreambuf_iterator<char>(log), {}};
    if (text.size() > 4000) text = text.substr(text.size() - 4000);
    std::fprintf(stderr, "%s", text.c_str());
    Finish();
    Fail(what);
  }

  // Ends the input and waits up to `bound` for agentdesk to end, then kills it and its browser.
  void Finish(std::chrono::milliseconds bound = 30s) {
    if (pid_ < 0) return;
    if (input_ >= 0) close(input_);
    input_ = -1;
    Clock::time_point deadline = Clock::now() + bound;
    std::vector<pid_t> browser = Descendants(pid_);
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      browser = Descendants(pid_);
      usleep(20'000);
    }
    if (reaped == 0) {
      std::fputs("bench: agentdesk did not end in time; killed\n", stderr);
      kill(pid_, SIGKILL);
      for (pid_t process : browser) kill(process, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    close(output_);
    output_ = -1;
  }

 private:
  std::string errorLog_;
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::string pending_;
  int64_t nextId_ = 1;
};

}  // namespace bench
