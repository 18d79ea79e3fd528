#include "text_file_stream.h"

#include <algorithm>
#include <climits>

namespace sendaro {

int32_t ClampToLong(long long value) {
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

bool FileStream::Open(const std::string& path, const std::string& mode) {
  Close();
  file_ = std::fopen(path.c_str(), mode.c_str());
  textMode_ = mode.find('b') == std::string::npos;
  return file_ != nullptr;
}

void FileStream::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

std::string FileStream::Read(int32_t count) {
  std::string bytes;
  if (!file_ || count <= 0) return bytes;
  const size_t wanted = static_cast<size_t>(count);
  if (!textMode_) {
    // In pieces, so a large count costs only what the file holds.
    constexpr size_t kPiece = 64 * 1024;
    while (bytes.size() < wanted) {
      size_t piece = std::min(kPiece, wanted - bytes.size());
      size_t old = bytes.size();
      bytes.resize(old + piece);
      size_t got = std::fread(bytes.data() + old, 1, piece, file_);
      bytes.resize(old + got);
      if (got < piece) break;
    }
    return bytes;
  }
  while (bytes.size() < wanted) {
    int c = std::getc(file_);
    if (c == EOF) break;
    if (c == '\r') {
      int next = std::getc(file_);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, file_);
    }
    bytes.push_back(static_cast<char>(c));
  }
  return bytes;
}

bool FileStream::Write(std::string_view bytes) {
  if (!file_) return false;
  if (!textMode_) return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  std::string translated;
  translated.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    if (c == '\n') translated.push_back('\r');
    translated.push_back(c);
  }
  return std::fwrite(translated.data(), 1, translated.size(), file_) == translated.size();
}

void FileStream::Flush() {
  if (file_) std::fflush(file_);
}

bool FileStream::AtEnd() const {
  return file_ && std::feof(file_) != 0;
}

int32_t FileStream::Position() const {
  return file_ ? ClampToLong(std::ftell(file_)) : 0;
}

int32_t FileStream::MeasureSize() {
  if (!file_ || std::fseek(file_, 0, SEEK_END) != 0) return 0;
  long size = std::ftell(file_);
  std::fseek(file_, 0, SEEK_SET);
  return size < 0 ? 0 : ClampToLong(size);
}

}  // namespace sendaro
