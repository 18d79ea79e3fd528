#pragma once
// The desktop's folder chooser: `zenity --file-selection --directory`, found on PATH and started
// without a shell, its standard output read with a bound. Without a display, or without zenity,
// there is nothing to show: the choice is cancelled.
#include <memory>
#include <optional>
#include <string>

#include "boundary/files/file_descriptor.h"
#include "platform/process.h"

namespace agentdesk::browser {

// Whether the session has a display to show windows on.
bool HasDisplay();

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
  FolderChooser(platform::Process process, boundary::FileDescriptor output)
      : process_(std::move(process)), output_(std::move(output)) {}
  void ReadAvailable();

  platform::Process process_;
  boundary::FileDescriptor output_;
  bool ended_ = false;
  std::string written_;
};

}  // namespace agentdesk::browser
