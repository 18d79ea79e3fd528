#pragma once
// Files that belong to one user only (the registry store, the diagnostic log): folders made for
// them, and descriptors that close themselves.
#include <unistd.h>

#include <string>
#include <utility>

namespace boundary {

// Creates `folder` and whichever of its parents are missing, each new one 0700 (a umask can only
// narrow that). 0 when the folder is there afterwards (what is there is not looked at: callers
// open it with O_NOFOLLOW and check it), else the errno of the step that failed.
int CreatePrivateFolders(const std::string& folder);

// Owns an open file descriptor (-1 for none).
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  // Closes now so that a failure to close (a late write error) can be seen.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

}  // namespace boundary
