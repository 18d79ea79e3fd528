#include "diagnostic_log.h"

#include <strings.h>

#include <cstdio>
#include <filesystem>

#include "platform/log_folder.h"

namespace corvane {

CDiagnosticLog::CDiagnosticLog(const std::atomic<bool>& enabled, std::string folder, Clock clock)
    : m_enabled(enabled), m_folder(std::move(folder)), m_clock(std::move(clock)) {
  if (!m_clock) m_clock = [] { return std::time(nullptr); };
}

void CDiagnosticLog::WriteLog(const std::string& text) {
  if (!m_enabled) return;
  std::lock_guard lock(m_writer);
  std::time_t now = m_clock();
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d, %H:%M:%S", &local);
  std::filesystem::path folder = m_folder.empty() ? platform::LogFolder() : m_folder;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::filesystem::path file = folder / (std::string(stamp, 8) + ".txt");
  std::FILE* out = std::fopen(file.c_str(), "ab");
  if (!out) return;
  // The log is shared with the workstation's other tools in its text-mode form: CR LF, also for
  // the line feeds inside a text.
  std::string line = std::string(stamp) + "," + text.c_str() + "\n";
  std::string written;
  written.reserve(line.size() + 2);
  for (char c : line) {
    if (c == '\n') written.push_back('\r');
    written.push_back(c);
  }
  std::fwrite(written.data(), 1, written.size(), out);
  std::fclose(out);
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
