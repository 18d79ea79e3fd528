#pragma once
// How many text blocks a control has posted to its page thread and not yet freed. Once the limit
// is reached the listener reads no more until half of them have been handled, so a page that stops
// reading leaves the texts in the kernel's buffers and with the peers, not in this process.
#include <atomic>
#include <cstddef>

#include "boundary/apartments/mutex.h"

namespace corvane {

constexpr size_t kQueuedTextBlockLimit = 1024;

class TextBlockQuota {
 public:
  using Wake = void (*)(void* context);

  explicit TextBlockQuota(size_t limit) : limit_(limit > 0 ? limit : 1) {}
  // Called on the thread that freed a block, when that made room after the limit was reached.
  void SetWake(Wake wake, void* context);
  // Counts blocks about to be posted.
  void Take(size_t count);
  // Counted blocks freed; never below zero (blocks that others posted are not counted).
  void Give(size_t count);
  bool HasRoom() const { return !full_.load(std::memory_order_acquire); }
  size_t Queued() const;

 private:
  const size_t limit_;
  mutable boundary::Mutex mutex_;
  size_t queued_ GUARDED_BY(mutex_) = 0;
  std::atomic<bool> full_{false};
  Wake wake_ GUARDED_BY(mutex_) = nullptr;
  void* wakeContext_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace corvane
