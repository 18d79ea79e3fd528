/*
 * Text blocks are zero-filled heap buffers that FreeTextBlock takes back as an integer message
 * parameter. The quota separately counts blocks, closing at its limit and reopening at half.
 * Allocation and freeing do not touch that count, so callers must pair them with Take and Give.
 */
#include "text_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bridge_messages.h"

namespace corvane {

char* NewTextBlock(const char* text, size_t length) {
  // The zero fill supplies the terminator; from kTextBlockSize bytes of text upwards, the extra
  // byte keeps room for it.
  char* block =
      static_cast<char*>(std::calloc(1, length < kTextBlockSize ? kTextBlockSize : length + 1));
  if (!block) return nullptr;
  std::memcpy(block, text, length);
  return block;
}

void FreeTextBlock(boundary::WPARAM block) {
  std::free(reinterpret_cast<void*>(block));
}

void TextBlockQuota::SetWake(Wake wake, void* context) {
  std::lock_guard lock(mutex_);
  wake_ = wake;
  wakeContext_ = context;
}

void TextBlockQuota::Take(size_t count) {
  std::lock_guard lock(mutex_);
  queued_ += count;
  if (queued_ >= limit_) full_.store(true, std::memory_order_release);
}

void TextBlockQuota::Give(size_t count) {
  Wake wake = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    queued_ -= std::min(count, queued_);
    if (full_.load(std::memory_order_relaxed) && queued_ <= limit_ / 2) {
      full_.store(false, std::memory_order_release);
      wake = wake_;
      context = wakeContext_;
    }
  }
  if (wake) wake(context);
}

size_t TextBlockQuota::Queued() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

}  // namespace corvane
