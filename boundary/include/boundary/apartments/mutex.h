#pragma once
// A lock the compiler can check (thread_annotations.h), the scope that holds it, and a condition
// variable that waits on it.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "boundary/apartments/thread_annotations.h"

namespace boundary {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
};

// Holds `mutex` from its construction to its end; Unlock and Lock let it go for a while.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// Waits on a Mutex the caller holds; the mutex is let go while waiting and held again after.
// Condition functions run with the mutex held: a lambda says so with REQUIRES(thatMutex).
class ConditionVariable {
 public:
  void NotifyOne() { condition_.notify_one(); }
  void NotifyAll() { condition_.notify_all(); }

  // Until `done` answers true.
  template <typename Done>
  void Wait(Mutex& mutex, Done done) REQUIRES(mutex) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock lock(mutex.mutex_, std::adopt_lock);
    condition_.wait(lock, done);
    lock.release();
  }
  // Until `done` answers true or `deadline` passes; what `done` answers last.
  template <typename Clock, typename Duration, typename Done>
  bool WaitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline, Done done)
      REQUIRES(mutex) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock lock(mutex.mutex_, std::adopt_lock);
    bool result = condition_.wait_until(lock, deadline, done);
    lock.release();
    return result;
  }
  template <typename Rep, typename Period, typename Done>
  bool WaitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& timeout, Done done)
      REQUIRES(mutex) {
    return WaitUntil(mutex, std::chrono::steady_clock::now() + timeout, std::move(done));
  }

 private:
  std::condition_variable condition_;
};

}  // namespace boundary
