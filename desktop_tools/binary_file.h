#pragma once
// Bytes of a local file, carried to and from the page as hex text, and a folder picker.
#include <cstdint>
#include <optional>
#include <string>

#include "boundary/objects/binding.h"
#include "text_file_stream.h"

namespace sendaro {

using boundary::NarrowText;

// Shows the page's folder picker; nullopt when the user cancels or no picker is available.
class FolderPicker {
 public:
  virtual std::optional<std::string> PickFolder(const std::string& title,
                                                const std::string& confirmLabel) = 0;

 protected:
  ~FolderPicker() = default;
};

class CBinaryFile {
 public:
  static constexpr char kFolderDialogTitle[] = "选择文件夹";
  static constexpr char kFolderDialogConfirm[] = "选择";

  explicit CBinaryFile(FolderPicker& picker) : m_picker(picker) {}

  // IBinaryFile
  void Close();
  int32_t Open(NarrowText filepath, NarrowText mode);
  std::string Read(int32_t size);
  int32_t GetIsEOF() { return m_file.AtEnd() ? 1 : 0; }
  int32_t GetFileSize() { return m_nSize; }
  int32_t GetCurrentPosition() { return m_file.Position(); }
  int32_t Write(NarrowText data);
  std::string ShowFolderDialog(NarrowText params);

 private:
  FolderPicker& m_picker;
  FileStream m_file;
  int32_t m_nSize = 0;
};

}  // namespace sendaro
