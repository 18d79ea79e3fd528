#pragma once
// The control's daily diagnostic log: one line per event of interest, appended to the file of the
// day in the log folder, while the control's log flag is on.
#include <atomic>
#include <ctime>
#include <functional>
#include <string>

#include "boundary/apartments/mutex.h"

namespace corvane {

class CDiagnosticLog {
 public:
  using Clock = std::function<std::time_t()>;

  // `enabled` is the control's m_bOpenLog; `folder` empty means the log-folder adapter's folder.
  explicit CDiagnosticLog(const std::atomic<bool>& enabled, std::string folder = {},
                          Clock clock = {});

  // Appends "YYYYMMDD, HH:MM:SS," + text + CR LF to the folder's YYYYMMDD.txt, every line feed of
  // the text written as CR LF too. Folders are created 0700 and the file 0600. A failure loses the
  // line silently, except that a folder or file this user does not own, a link, or anything but a
  // plain file with one name is refused: one line on standard error, and this log writes nothing
  // more. Callable from any thread.
  void WriteLog(const std::string& text);

  // The log line of a command as a page sent it: a logon's password (its second comma-separated
  // field) is blanked.
  static std::string ActionLogText(const std::string& command, const std::string& url);
  // The command as that line shows it.
  static std::string ShownCommand(const std::string& command);
  // The log line of a command whose shown text the caller built (a logon without its password).
  static std::string CommandLogText(const std::string& shown, const std::string& url);

 private:
  // The day's file open for appending, or -1.
  int OpenDailyFile(const std::string& folder, const std::string& name) REQUIRES(m_writer);
  void Refuse(const std::string& why) REQUIRES(m_writer);

  const std::atomic<bool>& m_enabled;
  std::string m_folder;
  Clock m_clock;
  boundary::Mutex m_writer;
  bool m_refused GUARDED_BY(m_writer) = false;
};

}  // namespace corvane
