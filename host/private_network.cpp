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
#include <vector>

extern char** environ;

namespace agentdesk {
namespace {

// Set in the namespace's environment, so that nothing run there makes another one.
constexpr const char* kMarker = "AGENTDESK_PRIVATE_NETWORK";

// Where the child stopped before its program ran.
enum class Step : int { Unshare, SetGroups, UidMap, GidMap, Loopback, Exec };

struct StepFailure {
  Step step;
  int error;
};

const char* StepName(Step step) {
  switch (step) {
    case Step::Unshare: return "unshare";
    case Step::SetGroups: return "/proc/self/setgroups";
    case Step::UidMap: return "/proc/self/uid_map";
    case Step::GidMap: return "/proc/self/gid_map";
    case Step::Loopback: return "bringing loopback up";
    case Step::Exec: return "exec";
  }
  return "?";
}

// Everything the child needs, made before the fork: after it the child only makes system calls.
struct ChildPlan {
  std::string program;
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  std::string uidMap, gidMap;
  ifreq loopback{};
  pid_t parent = 0;
  int noteFd = -1;  // where the child says, once the namespace is made, that it runs there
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
  plan.uidMap = "0 " + std::to_string(geteuid()) + " 1\n";
  plan.gidMap = "0 " + std::to_string(getegid()) + " 1\n";
  std::strncpy(plan.loopback.ifr_name, "lo", IFNAMSIZ - 1);
  plan.parent = getpid();
  return plan;
}

bool WriteWhole(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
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

// The forked child: into the namespaces, then the program. Only system calls from here on.
[[noreturn]] void RunChild(ChildPlan& plan, int report) {
  auto fail = [&](Step step) {
    StepFailure failure{step, errno};
    ssize_t ignored = write(report, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  };
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) fail(Step::Unshare);
  // An unprivileged user may map only itself, and gid_map only once setgroups is denied.
  if (!WriteWhole("/proc/self/setgroups", "deny")) fail(Step::SetGroups);
  if (!WriteWhole("/proc/self/uid_map", plan.uidMap)) fail(Step::UidMap);
  if (!WriteWhole("/proc/self/gid_map", plan.gidMap)) fail(Step::GidMap);
  if (!BringLoopbackUp(plan.loopback)) fail(Step::Loopback);
  // The program ends with this process, whatever ends it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != plan.parent) _exit(127);
  ssize_t ignored = write(plan.noteFd, plan.note.data(), plan.note.size());
  (void)ignored;
  execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  fail(Step::Exec);
  _exit(127);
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
// program cannot be started.
std::optional<int> RunInPrivateNetwork(const std::vector<std::string>& argv, int noteFd,
                                       std::string* error) {
  ChildPlan plan = PlanFor(argv, noteFd);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  pid_t child = fork();
  if (child < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(report[0]);
    RunChild(plan, report[1]);
  }
  close(report[1]);
  // As system() does: an interrupt from the terminal reaches the program, which decides.
  struct sigaction ignore {
  }, oldInterrupt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInterrupt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  StepFailure failure{};
  ssize_t got;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  sigaction(SIGINT, &oldInterrupt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  if (got != static_cast<ssize_t>(sizeof failure)) return ExitStatus(status);
  if (failure.step == Step::Exec) {
    *error = "cannot run " + argv[0] + ": " + std::strerror(failure.error);
    return 127;
  }
  *error = std::string(StepName(failure.step)) + ": " + std::strerror(failure.error);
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
