/*
 * Chooses, creates and locks the folder a browser keeps its profile in. The lasting profile takes
 * its place from the environment, is walked and created part by part with MakePrivateFolder, and
 * is then claimed through a lock file whose descriptor the returned object keeps open. The
 * temporary profile skips all three steps: mkdtemp makes a fresh folder and no lock is taken. Both
 * end in the destructor, which lets go of the lock or deletes the folder, so the object must
 * outlive the browser that uses it.
 */
#include "browser_profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace agentdesk::browser {
namespace {

// An unset variable and one set to nothing both give "", so callers need to test only the text.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}

}  // namespace

ProfileLocation LastingProfileLocation() {
  std::string state = Environment("XDG_STATE_HOME");
  // A relative value is passed over, since it would make the profile depend on the working
  // directory.
  if (state.starts_with('/')) return {state, "agentdesk/browser-profile"};
  std::string home = Environment("HOME");
  return {home.starts_with('/') ? home : "/tmp", ".local/state/agentdesk/browser-profile"};
}

std::string MakePrivateFolder(const std::string& base, const std::string& below,
                              std::string& error) {
  int parent = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    error = base + ": " + std::strerror(errno);
    return "";
  }
  // Each part is made and opened relative to its parent, never through a link.
  std::string walked = base;
  // Holding each parent open keeps the walk in the folder already checked, even if a path is
  // renamed meanwhile. "a//b/./c" visits a, b and c.
  for (size_t start = 0; start < below.size();) {
    size_t end = below.find('/', start);
    if (end == std::string::npos) end = below.size();
    std::string part = below.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    walked += "/" + part;
    int next = -1;
    if (part == "..") {
      // mkdirat is not tried for "..", so errno is set by hand for the message below.
      errno = EINVAL;
    } else if (mkdirat(parent, part.c_str(), 0700) == 0 || errno == EEXIST) {
      next = openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // Saved before close, which may change errno.
    int failure = errno;
    close(parent);
    if (next < 0) {
      error =
          walked + (failure == ELOOP || failure == ENOTDIR ? ": a link or not a folder"
                                                           : ": " + std::string(strerror(failure)));
      return "";
    }
    parent = next;
  }
  struct stat info {};
  std::string folder = walked;
  // Asked of the open descriptor, so the folder checked is the one just walked to. Only this last
  // part is checked for its owner; those above may belong to others.
  if (fstat(parent, &info) != 0 || info.st_uid != geteuid()) {
    error = folder + ": belongs to someone else";
    folder.clear();
  } else if ((info.st_mode & 0777) != 0700 && fchmod(parent, 0700) != 0) {
    error = folder + ": " + std::strerror(errno);
    folder.clear();
  }
  close(parent);
  return folder;
}

std::optional<BrowserProfile> BrowserProfile::Lasting(std::string& error) {
  ProfileLocation location = LastingProfileLocation();
  std::string folder = MakePrivateFolder(location.base, location.below, error);
  if (folder.empty()) return std::nullopt;
  // A second browser on the same profile would hand its window to the first and end at once.
  std::string lockPath = folder + "/agentdesk.lock";
  int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) {
    error = lockPath + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // The lock belongs to the open descriptor, so the kernel drops it even when the process dies,
  // and a lock file left behind blocks nobody. LOCK_NB makes a second holder fail at once rather
  // than wait.
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    error = folder + " is in use by another agentdesk browser (or use --temporary-profile)";
    return std::nullopt;
  }
  return BrowserProfile(folder, false, lock);
}

std::optional<BrowserProfile> BrowserProfile::Temporary(std::string& error) {
  std::string base = Environment("TMPDIR");
  if (!base.starts_with('/')) base = "/tmp";
  // mkdtemp replaces the six X in place, so afterwards this string is the folder's real path.
  std::string pattern = base + "/agentdesk-browser-XXXXXX";
  if (!mkdtemp(pattern.data())) {  // 0700
    error = pattern + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return BrowserProfile(pattern, true);
}

BrowserProfile::BrowserProfile(BrowserProfile&& other) noexcept
    : folder_(std::move(other.folder_)), temporary_(other.temporary_), lock_(other.lock_) {
  // The emptied source must neither delete the folder nor close the lock, as its destructor still
  // runs after the move into the optional.
  other.temporary_ = false;
  other.lock_ = -1;
}

BrowserProfile::~BrowserProfile() {
  if (lock_ >= 0) close(lock_);
  if (!temporary_) return;
  // remove_all does not follow links inside the folder.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace agentdesk::browser
