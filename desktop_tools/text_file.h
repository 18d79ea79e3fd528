#pragma once
// Text written to a local file, as the page's narrow text.
#include <cstdint>

#include "boundary/objects/binding.h"
#include "text_file_stream.h"

namespace sendaro {

using boundary::NarrowText;

class CTextFile {
 public:
  // ITextFile
  int32_t Open(NarrowText filepath, NarrowText mode);
  int32_t Close();
  int32_t Write(NarrowText data);
  int32_t WriteLine(NarrowText data);

 private:
  FileStream m_file;
};

}  // namespace sendaro
