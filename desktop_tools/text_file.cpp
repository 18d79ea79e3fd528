#include "text_file.h"

#include "binary_file.h"
#include "boundary/values/codepage.h"

namespace sendaro {

int32_t CTextFile::Open(NarrowText filepath, NarrowText mode) {
  // A stream opened before is closed rather than left behind.
  if (!m_file.Open(boundary::AnsiToSystem(filepath.value_or("")), mode.value_or(""))) return 0;
  // The stream's descriptor identifies it; never 0, which means "not opened".
  int descriptor = fileno(m_file.Handle());
  return descriptor > 0 ? descriptor : 1;
}

int32_t CTextFile::Close() {
  m_file.Close();
  return 0;
}

int32_t CTextFile::Write(NarrowText data) {
  if (!m_file.IsOpen() || !data || data->empty()) return 0;
  // The text goes as it stands: no character of it is a format.
  if (!m_file.Write(*data)) return 0;
  return static_cast<int32_t>(data->size());
}

int32_t CTextFile::WriteLine(NarrowText data) {
  if (!m_file.IsOpen()) return 0;
  int32_t written = Write(std::move(data));
  m_file.Write("\n");
  return written;
}

}  // namespace sendaro
