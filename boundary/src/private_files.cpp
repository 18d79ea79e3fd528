#include "boundary/files/private_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace boundary {

int CreatePrivateFolders(const std::string& folder) {
  std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();  // "a/b/" names "a/b"
  // Up from the folder to the first one that exists, then down again creating each.
  std::vector<std::filesystem::path> missing;
  while (!path.empty()) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) break;
    if (errno != ENOENT) return errno;
    missing.push_back(path);
    std::filesystem::path parent = path.parent_path();
    if (parent == path) return ENOENT;
    path = parent;
  }
  if (path.empty()) return ENOENT;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

}  // namespace boundary
