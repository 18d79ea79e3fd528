// The host's own floor: one request through `agentdesk script` (a property read of a created
// control, answered on the session's page thread), against the round trip of the same line
// through a two-process pipe to a program that only echoes it. Every process on one core.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "one_core.h"
#include "page_objects.h"

extern char** environ;

namespace {

using namespace bench;

constexpr int kSamples = 3000;

// A child on two pipes: its standard input and output.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
      Fail("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    close(to_);
    close(from_);
    waitpid(pid_, nullptr, 0);
  }

  // Writes `line` and reads up to the next line feed; µs.
  double Trip(const std::string& line, std::string* answer = nullptr) {
    Clock::time_point start = Clock::now();
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) Fail("write");
    std::string got;
    char buffer[4096];
    while (got.empty() || got.back() != '\n') {
      ssize_t n = read(from_, buffer, sizeof buffer);
      if (n <= 0) Fail("the child stopped answering");
      got.append(buffer, static_cast<size_t>(n));
    }
    double took = Micros(Clock::now() - start);
    if (answer) *answer = got;
    return took;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// The hand-over the host makes, without the host: a program whose reader thread hands each
// line to a second thread through a condition variable, and that thread writes it back.
[[noreturn]] void Relay() {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> lines;
  std::thread writer([&] {
    for (;;) {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return !lines.empty(); });
      std::string line = std::move(lines.front());
      lines.pop_front();
      lock.unlock();
      if (line.empty()) _exit(0);
      if (write(1, line.data(), line.size()) < 0) _exit(1);
    }
  });
  char buffer[4096];
  for (;;) {
    ssize_t got = read(0, buffer, sizeof buffer);
    std::lock_guard lock(mutex);
    lines.emplace_back(got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string());
    ready.notify_one();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--relay") Relay();
  UseBuildTree();
  RunOnOneCore();  // the children inherit it
  Child host({AGENTDESK_BENCH_HOST, "script"});
  Child echo({"/bin/cat"});
  Child relay({"/proc/self/exe", "--relay"});
  std::string answer;
  host.Trip(R"({"id":0,"op":"create","class":"CORVANE.CorvaneCtrl.1"})"
            "\n",
            &answer);
  if (answer.find("\"object\":1") == std::string::npos) Fail("create failed: " + answer);
  const std::string request = R"({"id":1,"op":"get","object":1,"name":"bOpenLog"})"
                              "\n";
  std::vector<double> through, pipe, relayed;
  // Taken in turns, the order turning each round, so that a busy moment of the machine falls on
  // all three alike.
  for (int i = 0; i < kSamples + 200; ++i) {
    double took[3];
    for (int k = 0; k < 3; ++k) {
      int which = (i + k) % 3;
      took[which] = which == 0   ? host.Trip(request, &answer)
                    : which == 1 ? echo.Trip(request)
                                 : relay.Trip(request);
    }
    if (answer.find("\"ok\":false") == std::string::npos) Fail("the get failed: " + answer);
    if (i >= 200) through.push_back(took[0]), pipe.push_back(took[1]), relayed.push_back(took[2]);
  }
  // Medians of each; the ratios are the medians of the ratios within a round.
  double median = Quantile(through, 0.5), limit = Quantile(pipe, 0.5);
  double ratio = PairedRatio(through, pipe);
  Row("a request through agentdesk script (get), median", Format("%.1f µs", median),
      Format("%.1f µs pipe round trip", limit), Format("%.2f×", ratio), "≤ 1.5×", ratio <= 1.5);
  double relayMedian = Quantile(relayed, 0.5), relayRatio = PairedRatio(relayed, pipe);
  ReportRow("a line through a bare relay (reader thread, writer thread), median",
            Format("%.1f µs", relayMedian), Format("%.1f µs pipe round trip", limit),
            Format("%.2f×", relayRatio), "(reported)");
  return 0;
}
