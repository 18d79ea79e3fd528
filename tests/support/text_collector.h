#pragma once
// Collects the texts a listener hands to its handler, for a test to wait on.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class TextCollector {
 public:
  // The listener's handler, with the collector as its context.
  static void Handle(std::string_view text, void* self) {
    auto* collector = static_cast<TextCollector*>(self);
    std::lock_guard lock(collector->mutex_);
    collector->texts_.emplace_back(text);
    collector->changed_.notify_all();
  }
  // Waits, bounded, until `done` holds for the texts so far; returns them.
  std::vector<std::string> WaitUntil(
      const std::function<bool(const std::vector<std::string>&)>& done,
      std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return done(texts_); });
    return texts_;
  }
  std::vector<std::string> WaitFor(size_t count) {
    return WaitUntil([&](const auto& texts) { return texts.size() >= count; },
                     std::chrono::seconds(10));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

}  // namespace testsupport
