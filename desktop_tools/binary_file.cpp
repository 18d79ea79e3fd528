#include "binary_file.h"

#include "boundary/values/codepage.h"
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
  // The count is of the decoded bytes, whatever the stream took: a failed write or flush is not
  // reported, and the flush is made even when the write fell short.
  m_file.Write(bytes);
  m_file.Flush();
  return static_cast<int32_t>(bytes.size());
}

std::string CBinaryFile::ShowFolderDialog(NarrowText) {
  return m_picker.PickFolder(kFolderDialogTitle, kFolderDialogConfirm).value_or("");
}

}  // namespace sendaro
