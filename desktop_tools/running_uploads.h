#pragma once
// The upload workers still running in the process. When the process exits it ends them and waits
// for them first: a worker still waiting for its server would otherwise run on while the
// process's static objects are destroyed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace sendaro {

class RunningUploads {
 public:
  // How long the exit waits for the workers it has ended; only a worker stuck where nothing can
  // end it (a file read that hangs) takes that long.
  static constexpr std::chrono::milliseconds kExitWait{10000};

  // Never destroyed. Its first use has the process's exit call EndAll; the objects made before
  // that are destroyed after it.
  static RunningUploads& Instance();

  // A worker is about to start; `end` (called from any thread, also after the worker has left)
  // makes its transfer's waits end at once. The number is the worker's for Leave.
  uint64_t Enter(std::function<void()> end);
  // The worker touches nothing of the library any more.
  void Leave(uint64_t worker);
  // Ends every worker and waits until each has left, at most `bound`; true when none is left.
  // Workers that enter from then on are ended as they enter.
  bool EndAll(std::chrono::milliseconds bound);

 private:
  RunningUploads() = default;

  std::mutex mutex_;
  std::condition_variable left_;
  std::map<uint64_t, std::function<void()>> workers_;
  uint64_t next_ = 1;
  bool ending_ = false;
};

}  // namespace sendaro
