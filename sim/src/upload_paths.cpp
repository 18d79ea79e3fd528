// Where the upload simulator stores a remote path: always inside its root, never outside it, and
// never through a link planted there.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/upload_server.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// Applied by the kernel to every component of a path, the last one included.
constexpr uint64_t kConfined = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;

int OpenAt2(int dir, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // The kernel rejects a nonzero mode when no file is to be created, so it is passed only with
  // O_CREAT.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = kConfined;
  while (true) {
    long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// Whether the kernel confines a lookup for us; older kernels and some sandboxes refuse the call.
bool HasOpenAt2() {
  // Tried once per process with a harmless lookup; the static keeps the answer for all later calls
  // and threads.
  static const bool has = [] {
    int fd = OpenAt2(AT_FDCWD, ".", O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }();
  return has;
}

// O_NOFOLLOW guards only the last component, so `name` must be a single one; OpenBeneath checks
// that.
int OpenAt(int dir, const char* name, int flags, mode_t mode) {
  while (true) {
    int fd = ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

// Splits at both kinds of slash and drops empty and "." components: "d:\a\.\b.txt" gives d, a,
// b.txt. An empty result means refusal, with the reason in `why`.
std::vector<std::string> RemotePathParts(const std::string& remotePath, std::string* why) {
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return std::vector<std::string>();
  };
  // Later calls pass names as C strings, which would end at the zero byte and mean another file.
  if (remotePath.find('\0') != std::string::npos) return refuse("zero byte in the path");

  std::string rest = remotePath;
  std::vector<std::string> parts;
  // A drive prefix becomes a folder of its own, so that d:\a and e:\a stay apart.
  bool drive = rest.size() >= 2 && rest[1] == ':' &&
               ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  if (drive) {
    parts.push_back(std::string(1, rest[0]));
    rest.erase(0, 2);
  }
  std::string part;
  auto flush = [&]() -> bool {
    // Refused outright and not resolved, so even "a\..\b", which would stay inside, is turned
    // down.
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
    return true;
  };
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      if (!flush()) return refuse("\"..\" in the path");
    } else {
      part += c;
    }
  }
  if (!flush()) return refuse("\"..\" in the path");
  // "d:\" leaves only the drive's folder and names no file.
  if (parts.empty() || (parts.size() == 1 && remotePath.size() >= 2 && remotePath[1] == ':'))
    return refuse("no file name in the path");
  if (why) why->clear();
  return parts;
}

std::string MapRemotePath(const std::string& root, const std::string& remotePath,
                          std::string* why) {
  if (root.empty()) {
    if (why) *why = "no root folder";
    return "";
  }
  std::vector<std::string> parts = RemotePathParts(remotePath, why);
  if (parts.empty()) return "";
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return std::string();
  };

  fs::path target = fs::path(root);
  for (const std::string& name : parts) target /= name;
  // A link inside the root must not lead out of it either.
  std::error_code error;
  // Resolves links in the part that exists and merely normalizes the rest, so the target need not
  // exist yet.
  fs::path base = fs::weakly_canonical(fs::path(root), error);
  if (error) return refuse("root folder cannot be resolved");
  // A trailing slash leaves an empty last component, which would match nothing in the resolved
  // target.
  if (base.filename().empty()) base = base.parent_path();
  fs::path resolved = fs::weakly_canonical(target, error);
  if (error) return refuse("path cannot be resolved");
  // Compares whole components: for a root ending in "up" a plain text prefix would also accept
  // "up2". A target that resolves to the root itself is refused too.
  auto [baseEnd, resolvedAt] =
      std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  if (baseEnd != base.end() || resolvedAt == resolved.end())
    return refuse("path leads outside the root folder");
  if (why) why->clear();
  return resolved.string();
}

int OpenBeneath(int dir, const std::vector<std::string>& names, int flags, mode_t mode,
                BeneathLookup lookup) {
  // Names are checked before the route is chosen, so both lookups refuse the same ones with
  // EINVAL.
  if (names.empty()) {
    errno = EINVAL;
    return -1;
  }
  for (const std::string& name : names) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      errno = EINVAL;
      return -1;
    }
  }
  if (lookup == BeneathLookup::kKernelWherePossible && HasOpenAt2()) {
    std::string path = names[0];
    for (size_t i = 1; i < names.size(); ++i) path += "/" + names[i];
    // The kernel checks the whole path in one call, so no folder can be swapped between the steps.
    return OpenAt2(dir, path.c_str(), flags, mode);
  }
  // One component at a time, each a plain folder of the one before.
  int at = dir;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    int next = OpenAt(at, names[i].c_str(), O_RDONLY | O_DIRECTORY, 0);
    // Saved because close may change errno, which the caller needs from the failed open. `dir`
    // belongs to the caller and is never closed here.
    int saved = errno;
    if (at != dir) ::close(at);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    at = next;
  }
  // The caller's flags and mode apply only to this last component; the folders before it were
  // opened just for reading.
  int fd = OpenAt(at, names.back().c_str(), flags, mode);
  int saved = errno;
  if (at != dir) ::close(at);
  errno = saved;
  return fd;
}

int MakeFoldersBeneath(int root, const std::vector<std::string>& folders, BeneathLookup lookup) {
  // Even without folders the result is a new descriptor, so the caller can close it without losing
  // `root`.
  if (folders.empty()) return ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  constexpr int kFolder = O_RDONLY | O_DIRECTORY;
  // Mostly the folders are there already: one lookup.
  int fd = OpenBeneath(root, folders, kFolder, 0, lookup);
  // Only a missing folder leads on to creating. A link, a plain file or a bad name ends here with
  // its own errno, so mkdirat sees only names that passed the check.
  if (fd >= 0 || errno != ENOENT) return fd;
  int at = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  for (const std::string& name : folders) {
    if (at < 0) return -1;
    // EEXIST is fine, as another process may have made the folder meanwhile. If something else
    // bears the name, the open below refuses it.
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
      int saved = errno;
      ::close(at);
      errno = saved;
      return -1;
    }
    // Opened relative to the folder just reached, then the parent is closed, so one descriptor is
    // held from round to round. On failure `at` becomes -1 and errno is kept for the caller.
    int next = OpenBeneath(at, {name}, kFolder, 0, lookup);
    int saved = errno;
    ::close(at);
    errno = saved;
    at = next;
  }
  return at;
}

}  // namespace sim
