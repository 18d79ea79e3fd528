#include <cstdlib>
#include <cstring>

#include "bridge_messages.h"

namespace corvane {

char* NewTextBlock(const char* text, size_t length) {
  char* block =
      static_cast<char*>(std::calloc(1, length < kTextBlockSize ? kTextBlockSize : length + 1));
  if (!block) return nullptr;
  std::memcpy(block, text, length);
  return block;
}

void FreeTextBlock(boundary::WPARAM block) {
  std::free(reinterpret_cast<void*>(block));
}

}  // namespace corvane
