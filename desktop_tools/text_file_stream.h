#pragma once
// A C library stream opened with the page's mode text. A mode without "b" keeps the Windows
// text-mode line ends, because the files are shared with the page's other tools on Windows: LF is
// written as CR LF, and CR LF reads as LF.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sendaro {

class FileStream {
 public:
  FileStream() = default;
  ~FileStream() { Close(); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Closes a stream already open first. `path` and `mode` are the C library's. Only a regular
  // file or a device opens: a folder, a pipe or a socket is refused.
  bool Open(const std::string& path, const std::string& mode);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  FILE* Handle() const { return file_; }

  // Up to `count` bytes (after line-end translation in text mode).
  std::string Read(int32_t count);
  // Writes all of `bytes` (translated in text mode); true when the stream took them all.
  bool Write(std::string_view bytes);
  // True when everything written so far reached the file.
  bool Flush();
  bool AtEnd() const;
  int32_t Position() const;
  // The size in bytes, measured by seeking to the end and back to the start.
  int32_t MeasureSize();

 private:
  FILE* file_ = nullptr;
  bool textMode_ = false;
};

// Saturated to the 32-bit range the page's numbers have.
int32_t ClampToLong(long long value);

}  // namespace sendaro
