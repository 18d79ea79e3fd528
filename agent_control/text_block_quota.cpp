/*
 * Counts outstanding blocks under a mutex, mirrors fullness in an atomic flag, and calls the wake
 * hook after unlocking, so the hook may use the quota itself.
 */
#include "text_block_quota.h"

#include <algorithm>

namespace corvane {

void TextBlockQuota::SetWake(Wake wake, void* context) {
  boundary::MutexLock lock(mutex_);
  wake_ = wake;
  wakeContext_ = context;
}

void TextBlockQuota::Take(size_t count) {
  boundary::MutexLock lock(mutex_);
  queued_ += count;
  if (queued_ >= limit_) full_.store(true, std::memory_order_release);
}

void TextBlockQuota::Give(size_t count) {
  Wake wake = nullptr;
  void* context = nullptr;
  {
    boundary::MutexLock lock(mutex_);
    queued_ -= std::min(count, queued_);
    // With a limit of 1024, a full quota reopens at 512, so the hook runs once per filling.
    if (full_.load(std::memory_order_relaxed) && queued_ <= limit_ / 2) {
      full_.store(false, std::memory_order_release);
      wake = wake_;
      context = wakeContext_;
    }
  }
  if (wake) wake(context);
}

size_t TextBlockQuota::Queued() const {
  boundary::MutexLock lock(mutex_);
  return queued_;
}

}  // namespace corvane
