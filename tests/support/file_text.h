#pragma once
// Whole files as tests read them back: bytes as stored, nothing when there is no file.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of `folder` (not its subfolders' files), one after the other in directory order.
inline std::string FolderText(const std::filesystem::path& folder) {
  std::string all;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(folder, missing))
    all += FileText(entry.path());
  return all;
}

}  // namespace testsupport
