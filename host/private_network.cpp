#include "private_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace agentdesk {
namespace {

// Set in the namespace's environment, so that nothing run there makes another one.
constexpr const char* kMarker = "AGENTDESK_PRIVATE_NETWORK";

// Where the child stopped before its program ran.
enum class Step : int { Loopback, Exec };

struct StepFailure {
  Step step;
  int error;
};

// Everything the child needs, made before it starts: it then only makes system calls.
struct ChildPlan {
  std::string program;
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  ifreq loopback{};
  pid_t parent = 0;
  int go = -1;      // read end: a byte once the parent has mapped the child's user and group
  int report = -1;  // write end (closed by exec): a StepFailure when the child stops before
  int parentEnds[2] = {-1, -1};  // the parent's ends of the two pipes, closed in the child
  int noteFd = -1;  // where the child says, once the namespace is ready, that it runs there
  std::string note;
};

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    struct stat status {};
    if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return name;
}

ChildPlan PlanFor(const std::vector<std::string>& argv, int noteFd) {
  ChildPlan plan;
  plan.noteFd = noteFd;
  plan.note =
      "agentdesk: port 80 is refused to this user; running in a private user and network "
      "namespace of its own\n";
  plan.program = FindProgram(argv[0]);
  plan.args = argv;
  for (std::string& arg : plan.args) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  for (char** entry = environ; *entry; ++entry)
    if (!std::string_view(*entry).starts_with(std::string(kMarker) + "="))
      plan.env.push_back(*entry);
  plan.env.push_back(std::string(kMarker) + "=1");
  for (std::string& entry : plan.env) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
  std::strncpy(plan.loopback.ifr_name, "lo", IFNAMSIZ - 1);
  plan.parent = getpid();
  return plan;
}

bool WriteWhole(const std::string& path, std::string_view text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int error = errno;
  close(fd);
  errno = error;
  return written;
}

bool BringLoopbackUp(ifreq& loopback) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool up = ioctl(fd, SIOCGIFFLAGS, &loopback) == 0;
  if (up) {
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    up = ioctl(fd, SIOCSIFFLAGS, &loopback) == 0;
  }
  int error = errno;
  close(fd);
  errno = error;
  return up;
}

// The child, born in the new namespaces: once mapped, loopback up, then the program.
int ChildMain(void* argument) {
  ChildPlan& plan = *static_cast<ChildPlan*>(argument);
  auto fail = [&](Step step) {
    StepFailure failure{step, errno};
    ssize_t ignored = write(plan.report, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  };
  close(plan.parentEnds[0]);
  close(plan.parentEnds[1]);
  char mapped = 0;
  ssize_t got;
  while ((got = read(plan.go, &mapped, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1) _exit(127);  // the parent could not map it
  if (!BringLoopbackUp(plan.loopback)) fail(Step::Loopback);
  // The program ends with this process, whatever ends it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != plan.parent) _exit(127);
  ssize_t ignored = write(plan.noteFd, plan.note.data(), plan.note.size());
  (void)ignored;
  execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  fail(Step::Exec);
  return 127;
}

// The child's user and group become root inside its namespace. An unprivileged user may map only
// itself, and its group only once setgroups is denied.
std::string MapToRoot(pid_t child) {
  const std::string proc = "/proc/" + std::to_string(child) + "/";
  const std::pair<std::string, std::string> writes[] = {
      {"setgroups", "deny"},
      {"uid_map", "0 " + std::to_string(geteuid()) + " 1\n"},
      {"gid_map", "0 " + std::to_string(getegid()) + " 1\n"},
  };
  for (const auto& [file, text] : writes)
    if (!WriteWhole(proc + file, text)) return proc + file + ": " + std::strerror(errno);
  return {};
}

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

void Say(int fd, const std::string& line) {
  std::string text = "agentdesk: " + line + "\n";
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
}

// Runs `argv` (argv[0] a path, or a name looked up on PATH) in a new user and network namespace,
// the caller mapped to root and loopback up, and gives its exit status (128 + the signal that
// ended it). nullopt, with the reason in `error`, when the namespace cannot be made; 127 when the
// program cannot be started. The child is cloned into the namespaces (rather than calling unshare
// itself), since unshare refuses a process with threads, and a sanitizer's runtime may start one
// in a forked child.
std::optional<int> RunInPrivateNetwork(const std::vector<std::string>& argv, int noteFd,
                                       std::string* error) {
  ChildPlan plan = PlanFor(argv, noteFd);
  int go[2], report[2];
  if (pipe2(go, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    close(go[0]);
    close(go[1]);
    return std::nullopt;
  }
  plan.go = go[0];
  plan.report = report[1];
  plan.parentEnds[0] = go[1];
  plan.parentEnds[1] = report[0];
  std::vector<char> stack(1 << 20);
  pid_t child =
      clone(&ChildMain, stack.data() + stack.size(), CLONE_NEWUSER | CLONE_NEWNET | SIGCHLD, &plan);
  int cloneError = errno;
  close(go[0]);
  close(report[1]);
  if (child < 0) {
    close(go[1]);
    close(report[0]);
    *error = std::string("clone: ") + std::strerror(cloneError);
    return std::nullopt;
  }
  // As system() does: an interrupt from the terminal reaches the program, which decides.
  struct sigaction ignore {
  }, oldInterrupt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInterrupt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  std::string mapFailure = MapToRoot(child);
  if (mapFailure.empty() && write(go[1], "1", 1) != 1) mapFailure = std::strerror(errno);
  close(go[1]);  // without its byte the child ends at once
  StepFailure failure{};
  ssize_t got;
  while ((got = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  sigaction(SIGINT, &oldInterrupt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  if (!mapFailure.empty()) {
    *error = mapFailure;
    return std::nullopt;
  }
  if (got != static_cast<ssize_t>(sizeof failure)) return ExitStatus(status);
  if (failure.step == Step::Exec) {
    *error = "cannot run " + argv[0] + ": " + std::strerror(failure.error);
    return 127;
  }
  *error = std::string("bringing loopback up: ") + std::strerror(failure.error);
  return std::nullopt;
}

}  // namespace

bool MayBindPort80() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  // The demo's first server address, bound freely, so that only the right to the port counts.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  inet_pton(AF_INET, "127.0.0.5", &address.sin_addr);
  bool refused =
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EACCES;
  close(fd);
  return !refused;
}

std::optional<int> RunWherePort80Binds(const std::vector<std::string>& argv, int fd) {
  const char* marker = std::getenv(kMarker);
  if (argv.empty() || (marker && *marker) || MayBindPort80()) return std::nullopt;
  std::string error;
  std::optional<int> status = RunInPrivateNetwork(argv, fd, &error);
  if (status) {
    if (!error.empty()) Say(fd, error);
    return status;
  }
  Say(fd,
      "port 80 is refused to this user, and no private user and network namespace can be made (" +
          error +
          "): run as root, or allow unprivileged user namespaces (sysctl "
          "kernel.unprivileged_userns_clone=1, user.max_user_namespaces above 0)");
  return 1;
}

int RunPrivateNetworkCommand(const std::vector<std::string>& command) {
  if (command.empty()) {
    Say(STDERR_FILENO, "usage: agentdesk private-network COMMAND [ARGUMENTS...]");
    return 2;
  }
  if (std::optional<int> status = RunWherePort80Binds(command, STDERR_FILENO)) return *status;
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  Say(STDERR_FILENO, "cannot run " + command[0] + ": " + std::strerror(errno));
  return 127;
}

std::string ExecutablePath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? "/proc/self/exe" : self.string();
}

}  // namespace agentdesk
