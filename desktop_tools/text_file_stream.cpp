#include "text_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "boundary/files/file_descriptor.h"

namespace sendaro {
namespace {

// The open(2) flags that fopen gives `mode`; false for a mode fopen refuses.
bool OpenFlags(const std::string& mode, int* flags) {
  if (mode.empty()) return false;
  int access = 0;
  int extra = 0;
  switch (mode[0]) {
    case 'r': access = O_RDONLY; break;
    case 'w':
      access = O_WRONLY;
      extra = O_CREAT | O_TRUNC;
      break;
    case 'a':
      access = O_WRONLY;
      extra = O_CREAT | O_APPEND;
      break;
    default: return false;
  }
  // fopen looks at no more than the six characters after the first.
  for (size_t i = 1; i < mode.size() && i < 7; ++i) {
    if (mode[i] == '+') access = O_RDWR;
    if (mode[i] == 'x') extra |= O_EXCL;
    if (mode[i] == 'e') extra |= O_CLOEXEC;
  }
  *flags = access | extra;
  return true;
}

// Regular files and devices only: a folder opens for reading on Linux (Windows refuses it), and a
// pipe or socket would hold the page's thread waiting for its other end.
boundary::FileDescriptor OpenFile(const std::string& path, const std::string& mode) {
  int flags = 0;
  if (!OpenFlags(mode, &flags)) return {};
  boundary::FileDescriptor fd;
  do {
    fd.Reset(::open(path.c_str(), flags | O_NONBLOCK, 0666));
  } while (!fd.Valid() && errno == EINTR);
  if (!fd.Valid()) return {};
  struct stat status {};
  int now = fcntl(fd.Get(), F_GETFL);
  if (fstat(fd.Get(), &status) != 0 || S_ISDIR(status.st_mode) || S_ISFIFO(status.st_mode) ||
      S_ISSOCK(status.st_mode) || now < 0 || fcntl(fd.Get(), F_SETFL, now & ~O_NONBLOCK) != 0)
    return {};
  return fd;
}

}  // namespace

int32_t ClampToLong(long long value) {
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

bool FileStream::Open(const std::string& path, const std::string& mode) {
  Close();
  boundary::FileDescriptor fd = OpenFile(path, mode);
  if (!fd.Valid()) return false;
  file_ = fdopen(fd.Get(), mode.c_str());
  if (file_) fd.Release();  // the stream closes it now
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

bool FileStream::Flush() {
  return file_ && std::fflush(file_) == 0;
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
