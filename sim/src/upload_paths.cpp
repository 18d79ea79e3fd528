// Where the upload simulator stores a remote path: always inside its root, never outside it.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/upload_server.h"

namespace sim {

namespace fs = std::filesystem;

std::string MapRemotePath(const std::string& root, const std::string& remotePath,
                          std::string* why) {
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return std::string();
  };
  if (root.empty()) return refuse("no root folder");
  if (remotePath.find('\0') != std::string::npos) return refuse("zero byte in the path");

  std::string rest = remotePath;
  std::vector<std::string> parts;
  // A drive prefix becomes a folder of its own, so that d:\a and e:\a stay apart.
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    parts.push_back(std::string(1, rest[0]));
    rest.erase(0, 2);
  }
  std::string part;
  auto flush = [&]() -> bool {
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
  if (parts.empty() || (parts.size() == 1 && remotePath.size() >= 2 && remotePath[1] == ':'))
    return refuse("no file name in the path");

  fs::path target = fs::path(root);
  for (const std::string& name : parts) target /= name;
  // A link inside the root must not lead out of it either.
  std::error_code error;
  fs::path base = fs::weakly_canonical(fs::path(root), error);
  if (error) return refuse("root folder cannot be resolved");
  if (base.filename().empty()) base = base.parent_path();
  fs::path resolved = fs::weakly_canonical(target, error);
  if (error) return refuse("path cannot be resolved");
  auto [baseEnd, resolvedAt] =
      std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  if (baseEnd != base.end() || resolvedAt == resolved.end())
    return refuse("path leads outside the root folder");
  if (why) why->clear();
  return resolved.string();
}

}  // namespace sim
