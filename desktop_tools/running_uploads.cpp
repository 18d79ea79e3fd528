/*
 * Keeps a callback for each running worker, so that the process's exit can end them and wait until
 * the list is empty.
 */
#include "running_uploads.h"

#include <cstdlib>
#include <vector>

namespace sendaro {

RunningUploads& RunningUploads::Instance() {
  static RunningUploads* const uploads = [] {
    auto* made = new RunningUploads;
    std::atexit([] { Instance().EndAll(kExitWait); });
    return made;
  }();
  return *uploads;
}

uint64_t RunningUploads::Enter(std::function<void()> end) {
  std::unique_lock lock(mutex_);
  uint64_t worker = next_++;
  workers_.emplace(worker, end);
  // Read under the lock that covers the insert: a worker is either in the list EndAll copies or
  // sees the flag here, so none is missed.
  bool ending = ending_;
  lock.unlock();
  if (ending) end();
  return worker;
}

void RunningUploads::Leave(uint64_t worker) {
  std::lock_guard lock(mutex_);
  workers_.erase(worker);
  left_.notify_all();
}

bool RunningUploads::EndAll(std::chrono::milliseconds bound) {
  std::vector<std::function<void()>> ends;
  std::unique_lock lock(mutex_);
  ending_ = true;
  for (auto& [worker, end] : workers_) ends.push_back(end);
  lock.unlock();
  // Outside the lock: a worker that leaves meanwhile must not wait for it.
  for (const std::function<void()>& end : ends) end();
  lock.lock();
  // Leave's notification rechecks the list; an empty one returns true at once.
  return left_.wait_for(lock, bound, [this] { return workers_.empty(); });
}

}  // namespace sendaro
