#include "diagnostic_log.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "boundary/files/private_files.h"
#include "platform/log_folder.h"

namespace corvane {
namespace {

bool IsLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

void WriteAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    ssize_t count = ::write(fd, data.data() + written, data.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    written += static_cast<size_t>(count);
  }
}

}  // namespace

CDiagnosticLog::CDiagnosticLog(const std::atomic<bool>& enabled, std::string folder, Clock clock)
    : m_enabled(enabled), m_folder(std::move(folder)), m_clock(std::move(clock)) {
  if (!m_clock) m_clock = [] { return std::time(nullptr); };
}

void CDiagnosticLog::WriteLog(const std::string& text) {
  if (!m_enabled) return;
  boundary::MutexLock lock(m_writer);
  if (m_refused) return;
  std::time_t now = m_clock();
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d, %H:%M:%S", &local);
  // The log is shared with the workstation's other tools in its text-mode form: CR LF, also for
  // the line feeds inside a text.
  std::string line = std::string(stamp) + "," + text.c_str() + "\n";
  std::string written;
  written.reserve(line.size() + 2);
  for (char c : line) {
    if (c == '\n') written.push_back('\r');
    written.push_back(c);
  }
  std::string folder = m_folder.empty() ? platform::LogFolder() : m_folder;
  int fd = OpenDailyFile(folder, std::string(stamp, 8) + ".txt");
  if (fd < 0) return;
  boundary::FileDescriptor file(fd);
  WriteAll(file.Get(), written);
}

// The folder and the file must be this user's own and no link: anything else may have been planted
// by another user to have the control's lines written where that user chose, or read by them.
int CDiagnosticLog::OpenDailyFile(const std::string& folder, const std::string& name) {
  if (folder.empty()) {
    Refuse("no log folder: there is no HOME and no home in the password database");
    return -1;
  }
  if (boundary::CreatePrivateFolders(folder) != 0) return -1;
  boundary::FileDescriptor directory(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directory.Get() < 0) {
    if (errno == ELOOP || IsLink(folder)) Refuse("log folder " + folder + " is a link");
    return -1;
  }
  struct stat info {};
  if (::fstat(directory.Get(), &info) != 0) return -1;
  if (info.st_uid != ::geteuid()) {
    Refuse("log folder " + folder + " belongs to another user");
    return -1;
  }
  std::string path = folder + "/" + name;
  // O_NONBLOCK: a named pipe is refused below instead of waiting for a reader.
  int fd = ::openat(directory.Get(), name.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) Refuse("log file " + path + " is a link");
    if (errno == ENXIO) Refuse("log file " + path + " is not a regular file");
    return -1;
  }
  boundary::FileDescriptor file(fd);
  if (::fstat(file.Get(), &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) {
    Refuse("log file " + path + " is not a regular file");
  } else if (info.st_uid != ::geteuid()) {
    Refuse("log file " + path + " belongs to another user");
  } else if (info.st_nlink != 1) {
    Refuse("log file " + path + " has other names (hard links)");
  } else {
    return file.Release();
  }
  return -1;
}

void CDiagnosticLog::Refuse(const std::string& why) {
  m_refused = true;
  std::fprintf(stderr, "Corvane: %s; the log is off\n", why.c_str());
}

std::string CDiagnosticLog::ActionLogText(const std::string& command, const std::string& url) {
  return CommandLogText(ShownCommand(command), url);
}

std::string CDiagnosticLog::ShownCommand(const std::string& command) {
  std::string shown = command;
  // "Logon," + agent + "," + password + ",...": the field after the agent's is left empty. A page
  // may send the keyword in any case through SendAction, so the case is not looked at.
  if (strncasecmp(shown.c_str(), "Logon,", 6) == 0) {
    size_t start = shown.find(',', 6);
    if (start != std::string::npos) {
      size_t end = shown.find(',', start + 1);
      shown.erase(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    }
  }
  return shown;
}

std::string CDiagnosticLog::CommandLogText(const std::string& shown, const std::string& url) {
  return "send action:" + shown + " to ctiisapi:" + url;
}

}  // namespace corvane
