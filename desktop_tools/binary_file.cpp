#include "binary_file.h"

#include "boundary/codepage.h"
#include "hex_text.h"

namespace sendaro {

void CBinaryFile::Close() {
  if (!m_file.IsOpen()) return;
  m_file.Close();
  m_nSize = 0;
}

int32_t CBinaryFile::Open(NarrowText filepath, NarrowText mode) {
  m_nSize = 0;
  // A stream opened before is closed rather than left behind.
  if (!m_file.Open(boundary::AnsiToSystem(filepath.value_or("")), mode.value_or(""))) return -1;
  m_nSize = m_file.MeasureSize();
  return m_nSize;
}

std::string CBinaryFile::Read(int32_t size) {
  return HexEncode(m_file.Read(size));
}

int32_t CBinaryFile::Write(NarrowText data) {
  if (!m_file.IsOpen()) return -1;
  if (!data || data->empty()) return 0;
  // An unpaired last character carries no byte and is dropped.
  std::string bytes = HexDecode(*data);
  // Bytes the file did not take are a failure, reported as for no open file.
  bool written = m_file.Write(bytes);
  if (!m_file.Flush() || !written) return -1;
  return static_cast<int32_t>(bytes.size());
}

std::string CBinaryFile::ShowFolderDialog(NarrowText) {
  return picker_.PickFolder(kFolderDialogTitle, kFolderDialogConfirm).value_or("");
}

}  // namespace sendaro
