#pragma once
// Reading what record_launch wrote, and watching the processes the tests start: whether a pid is
// still there, a zombie, or gone.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

#ifdef AGENTDESK_TEST_RECORD_LAUNCH
// The helper program's path (record_launch), as the build put it.
inline std::string RecordLaunchProgram() {
  return AGENTDESK_TEST_RECORD_LAUNCH;
}
#endif

struct LaunchRecord {
  pid_t pid = 0;
  std::string cwd;
  std::optional<std::string> mark;
  std::string standardOutput;  // where descriptor 1 led
  std::vector<int> fds;        // the open descriptors
  std::vector<std::string> argv;
};

inline std::optional<LaunchRecord> ReadLaunchRecord(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  LaunchRecord record;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("pid=")) record.pid = static_cast<pid_t>(std::stol(line.substr(4)));
    if (line.starts_with("cwd=")) record.cwd = line.substr(4);
    if (line.starts_with("mark=")) record.mark = line.substr(5);
    if (line.starts_with("stdout=")) record.standardOutput = line.substr(7);
    if (line.starts_with("fds=")) {
      std::istringstream list(line.substr(4));
      std::string fd;
      while (std::getline(list, fd, ','))
        if (!fd.empty()) record.fds.push_back(std::stoi(fd));
    }
    if (line.starts_with("argv[")) record.argv.push_back(line.substr(line.find("]=") + 2));
  }
  return record;
}

// Every finished record in `folder`.
inline std::vector<LaunchRecord> LaunchRecords(const std::filesystem::path& folder) {
  std::vector<LaunchRecord> records;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".txt") continue;
    if (auto record = ReadLaunchRecord(entry.path())) records.push_back(*record);
  }
  return records;
}

// Waits (bounded) until `folder` holds `count` records.
inline std::vector<LaunchRecord> WaitForLaunchRecords(
    const std::filesystem::path& folder, size_t count,
    std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    std::vector<LaunchRecord> records = LaunchRecords(folder);
    if (records.size() >= count || std::chrono::steady_clock::now() > deadline) return records;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A /proc file's text; "" when it cannot be read (its process may be gone meanwhile). Plain reads:
// a stream would throw when the process ends under it.
inline std::string ReadProcFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return n < 0 ? std::string() : text;
}

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), or 0 when there is no such process.
inline char ProcessState(pid_t pid) {
  std::string text = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  size_t end = text.rfind(')');
  if (end == std::string::npos || end + 2 >= text.size()) return 0;
  return text[end + 2];
}

// Gone means reaped: a zombie still has its pid.
inline bool ProcessGone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

inline bool WaitUntilGone(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ProcessGone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The pids whose parent is `parent`, with their state letters.
inline std::vector<std::pair<pid_t, char>> ChildrenOf(pid_t parent) {
  std::vector<std::pair<pid_t, char>> children;
  std::string self = std::to_string(parent);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text = ReadProcFile((entry.path() / "stat").string());
    size_t end = text.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(text.substr(end + 1));
    std::string state, ppid;
    if (fields >> state >> ppid && ppid == self)
      children.emplace_back(static_cast<pid_t>(std::stol(name)), state.empty() ? '?' : state[0]);
  }
  return children;
}

inline std::vector<std::pair<pid_t, char>> ChildrenOfThisProcess() {
  return ChildrenOf(getpid());
}

// A fresh folder under the temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (char* made = mkdtemp(pattern.data())) path_ = made;
  }
  ~ScratchFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
