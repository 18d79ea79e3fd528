/*
 * Runs agentdesk as a child process and talks to it in lines of JSON over its standard input and
 * output. Launch starts one thread that queues answers and one that collects error output. Command
 * writes a line under a fresh id and sleeps until the answer with that id is queued or the output
 * ends. One mutex guards the queue, the end flag, the error text and the id counter. Finish closes
 * the input, and AwaitExit reaps the child and joins both readers, keeping the exit code for later
 * calls.
 */
#include "hosted_browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

extern char** environ;

namespace browsertest {
namespace {

namespace fs = std::filesystem;
// Caps what is kept, not what is read: ReadErrors goes on draining the pipe so that the child
// never blocks on a full one.
constexpr size_t kMaxErrorText = 1 << 20;

// The kernel lists children under the thread that forked them, so every task of the process is
// visited. A process that is already gone gives an empty list.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code missing;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", missing)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

}  // namespace

std::string SuiteAddress(int host) {
  const ::testing::TestSuite* running = ::testing::UnitTest::GetInstance()->current_test_suite();
  std::string suite = running ? running->name() : "none";
  size_t hash = std::hash<std::string>{}("browser." + suite);
  // A hash of 1000 gives 1 + 1000 % 254 = 239 and 1000 / 254 = 3, hence "127.239.3.host". The
  // second number stays within 1 to 254.
  return "127." + std::to_string(1 + hash % 254) + "." + std::to_string((hash / 254) % 256) + "." +
         std::to_string(host);
}

ScratchFolder::ScratchFolder(const std::string& purpose) {
  std::string pattern = (fs::temp_directory_path() / ("agentdesk-" + purpose + "-XXXXXX")).string();
  // mkdtemp fills in the X's in place, so `pattern` holds the real path afterwards. An empty path
  // marks failure, and the destructor then removes nothing.
  path_ = mkdtemp(pattern.data()) ? pattern : "";
  EXPECT_FALSE(path_.empty()) << "cannot make a folder for " << purpose;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::unique_ptr<HostedBrowser> HostedBrowser::Launch(const BrowserLaunch& launch) {
  std::unique_ptr<HostedBrowser> browser(new HostedBrowser());
  int in[2], out[2], err[2];
  // Close-on-exec keeps our ends out of the child. If it inherited the write end of its own input,
  // closing ours would never end that input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipes";
    return nullptr;
  }
  std::vector<std::string> args{AGENTDESK_TEST_HOST, "browser"};
  args.insert(args.end(), launch.options.begin(), launch.options.end());
  if (!launch.url.empty()) args.push_back(launch.url);
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : launch.environment) variables[name] = value;
  // Removal comes last, so a name that is both set and unset is absent.
  for (const std::string& name : launch.unset) variables.erase(name);
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  int spawned = posix_spawn(&browser->pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here, or the readers would never see the end of output while
  // we hold a write end ourselves.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Stored before the spawn result is checked, so that the destructor closes them on failure too.
  browser->input_ = in[1];
  browser->output_ = out[0];
  browser->errors_ = err[0];
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(spawned);
    browser->pid_ = -1;
    return nullptr;
  }
  // The threads use the bare pointer; this holds because the destructor joins them before the
  // members go.
  browser->answerReader_ = std::thread([b = browser.get()] { b->ReadAnswers(); });
  browser->errorReader_ = std::thread([b = browser.get()] { b->ReadErrors(); });
  return browser;
}

HostedBrowser::~HostedBrowser() {
  Finish();
  if (answerReader_.joinable()) answerReader_.join();
  if (errorReader_.joinable()) errorReader_.join();
  // Closed only after the joins, since the readers read from these descriptors.
  for (int fd : {input_, output_, errors_})
    if (fd >= 0) close(fd);
}

void HostedBrowser::ReadAnswers() {
  std::string pending;
  char buffer[64 * 1024];
  for (ssize_t got; (got = read(output_, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    pending.append(buffer, static_cast<size_t>(got));
    // One read may bring several lines or part of one. Complete lines are queued, and the rest
    // stays in `pending` for the next read.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      // With exceptions off, a malformed line becomes a discarded value, which Command passes over
      // because it is not an object.
      json answer = json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
      arrived_.notify_all();
    }
  }
  // Wakes waiting commands at once when agentdesk ends, rather than leaving them to their bounds.
  std::lock_guard lock(mutex_);
  outputEnded_ = true;
  arrived_.notify_all();
}

void HostedBrowser::ReadErrors() {
  char buffer[4096];
  for (ssize_t got; (got = read(errors_, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::lock_guard lock(mutex_);
    if (errorText_.size() < kMaxErrorText) errorText_.append(buffer, static_cast<size_t>(got));
  }
}

json HostedBrowser::Command(json command, std::chrono::milliseconds bound) {
  int64_t id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
  }
  command["id"] = id;
  std::string line = command.dump() + "\n";
  // A pipe may take only part of a long line, so writing resumes where it stopped.
  for (size_t written = 0; written < line.size() && input_ >= 0;) {
    ssize_t n = write(input_, line.data() + written, line.size() - written);
    if (n <= 0) return {{"error", "agentdesk's input is closed"}};
    written += static_cast<size_t>(n);
  }
  std::unique_lock lock(mutex_);
  json answer;
  bool answered = arrived_.wait_for(lock, bound, [&] {
    // Matching by id means that a late answer to a command that timed out is never taken for a
    // newer one's. Ids start at 1, so the default of 0 matches nothing. The queue is searched
    // before the end flag is consulted, so an answer that came just before the end still counts.
    for (auto it = answers_.begin(); it != answers_.end(); ++it)
      if (it->is_object() && it->value("id", int64_t{0}) == id) {
        answer = std::move(*it);
        answers_.erase(it);
        return true;
      }
    return outputEnded_;
  });
  if (!answered) return {{"error", "no answer within " + std::to_string(bound.count()) + " ms"}};
  // The wait succeeded without an answer, which happens only when the output ended.
  if (answer.is_null()) return {{"error", "agentdesk ended"}};
  return answer;
}

json HostedBrowser::Evaluate(const std::string& expression, const std::string& frame) {
  json answer = Command({{"op", "evaluate"}, {"expression", expression}, {"frame", frame}});
  EXPECT_TRUE(answer.contains("ok")) << expression << ": " << answer.dump();
  return answer.value("ok", json(nullptr));
}

std::string HostedBrowser::EvaluateError(const std::string& expression, const std::string& frame) {
  json answer = Command({{"op", "evaluate"}, {"expression", expression}, {"frame", frame}});
  EXPECT_TRUE(answer.contains("error")) << expression << ": " << answer.dump();
  return answer.value("error", "");
}

bool HostedBrowser::WaitFor(const std::string& expression, const std::string& frame,
                            std::chrono::milliseconds bound) {
  // Command waits 30 s longer than the page does, 45 s for the default 15 s, which leaves room for
  // agentdesk to report the timeout itself.
  json answer = Command({{"op", "waitFor"},
                         {"expression", expression},
                         {"frame", frame},
                         {"timeoutMs", bound.count()}},
                        bound + 30s);
  EXPECT_TRUE(answer.contains("ok")) << expression << ": " << answer.dump();
  return answer.contains("ok");
}

json HostedBrowser::Do(const std::string& op, json arguments) {
  arguments["op"] = op;
  json answer = Command(arguments);
  EXPECT_TRUE(answer.contains("ok")) << arguments.dump() << ": " << answer.dump();
  return answer.value("ok", json(nullptr));
}

int HostedBrowser::Finish(std::chrono::milliseconds bound) {
  if (input_ >= 0) close(input_);
  // Cleared so that a second Finish, or the destructor's, does not close a number that has since
  // been reused.
  input_ = -1;
  return AwaitExit(bound);
}

int HostedBrowser::AwaitExit(std::chrono::milliseconds bound) {
  if (exit_) return *exit_;
  if (pid_ < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  pid_t reaped = 0;
  // Descendants are noted while agentdesk lives, because they can no longer be found through it
  // once it is gone. The loop refreshes the list about every 20 ms.
  std::vector<pid_t> browser = BrowserProcesses();
  while ((reaped = waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    browser = BrowserProcesses();
    usleep(20'000);
  }
  if (reaped == 0) {
    ADD_FAILURE() << "agentdesk did not end within " << bound.count() << " ms; killed";
    kill(pid_, SIGKILL);
    for (pid_t process : browser) kill(process, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // An exit with code 3 gives 3; death by SIGKILL, signal 9, gives -9.
  exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  // Its output ends with it: the browser writes to its own log, never to these pipes.
  if (answerReader_.joinable()) answerReader_.join();
  if (errorReader_.joinable()) errorReader_.join();
  return *exit_;
}

std::vector<pid_t> HostedBrowser::BrowserProcesses() const {
  std::vector<pid_t> all;
  // Once reaped, the pid may name an unrelated process, so nothing is looked up.
  if (pid_ < 0 || exit_) return all;
  std::vector<pid_t> next = ChildrenOf(pid_);
  while (!next.empty()) {
    pid_t process = next.back();
    next.pop_back();
    all.push_back(process);
    for (pid_t child : ChildrenOf(process)) next.push_back(child);
  }
  return all;
}

std::string HostedBrowser::ErrorOutput() {
  // The error reader may still be appending, so a copy is taken under the lock.
  std::lock_guard lock(mutex_);
  return errorText_;
}

}  // namespace browsertest
