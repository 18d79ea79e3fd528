#pragma once
// The desktop's folder chooser: `zenity --file-selection --directory`, found on PATH and started
// without a shell, its standard output read with a bound. Without a display, or without zenity,
// there is nothing to show: the choice is cancelled.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace agentdesk::browser {

class FolderChooser {
 public:
  // nullptr when no chooser can be shown.
  static std::unique_ptr<FolderChooser> Open(const std::string& title);
  // Ends the chooser if it still runs, and reaps it.
  ~FolderChooser();
  FolderChooser(const FolderChooser&) = delete;
  FolderChooser& operator=(const FolderChooser&) = delete;

  // Reads what the chooser wrote so far; true once it has ended.
  bool Poll();
  // The chosen folder, once the chooser ended with one.
  std::optional<std::string> Folder() const;

 private:
  FolderChooser(pid_t pid, int output) : pid_(pid), output_(output) {}
  void ReadAvailable();

  pid_t pid_;
  int output_;
  bool ended_ = false;
  int status_ = -1;
  std::string written_;
};

}  // namespace agentdesk::browser
