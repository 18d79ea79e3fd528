#pragma once
// `agentdesk browser --headless --temporary-profile --automation` run as a child, driven through
// its automation channel, and ended within a bound whatever happens.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace browsertest {

using json = nlohmann::json;
using namespace std::chrono_literals;

// "127.A.B.host", A.B drawn from the running suite's name: the cases of a suite share one browser
// and its servers, and suites run side by side.
std::string SuiteAddress(int host);

// A fresh folder of the test's own, removed by the destructor.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& purpose);
  ~ScratchFolder();
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct BrowserLaunch {
  std::string url;  // "" to take it from the configuration
  std::vector<std::pair<std::string, std::string>> environment{};  // set for agentdesk
  std::vector<std::string> options{"--headless", "--temporary-profile", "--automation"};
  std::vector<std::string> unset{};  // variables agentdesk does not get
};

class HostedBrowser {
 public:
  // Starts agentdesk; a failure to start is a test failure and gives nullptr.
  static std::unique_ptr<HostedBrowser> Launch(const BrowserLaunch& launch);
  ~HostedBrowser();  // Finish, bounded
  HostedBrowser(const HostedBrowser&) = delete;
  HostedBrowser& operator=(const HostedBrowser&) = delete;

  // Sends one command (its id is added) and returns the whole answer; {"error":...} of our own
  // when none came within the bound.
  json Command(json command, std::chrono::milliseconds bound = 60s);
  // The value of an expression (a promise is awaited) in the top document or the named frame; a
  // failure to evaluate is a test failure and gives null.
  json Evaluate(const std::string& expression, const std::string& frame = "");
  // The error an expression ends with; a test failure and "" when it ends well.
  std::string EvaluateError(const std::string& expression, const std::string& frame = "");
  // Waits until the expression is truthy; false (and a test failure) when the bound passes.
  bool WaitFor(const std::string& expression, const std::string& frame = "",
               std::chrono::milliseconds bound = 15s);
  // An op without arguments, or with those given; a failure is a test failure.
  json Do(const std::string& op, json arguments = json::object());

  // Ends the input, waits up to `bound` for agentdesk to end (then kills it) and returns its exit
  // code, or -signal.
  int Finish(std::chrono::milliseconds bound = 30s);
  // The same, leaving the input open: for an end that agentdesk comes to by itself.
  int AwaitExit(std::chrono::milliseconds bound = 30s);
  pid_t Pid() const { return pid_; }
  // The browser's processes: every descendant of agentdesk.
  std::vector<pid_t> BrowserProcesses() const;
  std::string ErrorOutput();

 private:
  HostedBrowser() = default;
  void ReadAnswers();
  void ReadErrors();

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, errors_ = -1;
  std::optional<int> exit_;
  std::thread answerReader_, errorReader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<json> answers_;
  bool outputEnded_ = false;
  std::string errorText_;
  int64_t nextId_ = 1;
};

}  // namespace browsertest
