#pragma once
// The concrete apartment: a message loop that a thread runs, and a thread that runs one.
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "boundary/apartments/apartment.h"
#include "boundary/apartments/mutex.h"
#include "boundary/objects/object.h"

namespace boundary {

class MessageLoop final : public ComObject<IApartment> {
 public:
  static ComPtr<MessageLoop> Create();

  // Serves the loop on the calling thread until Quit; the thread is the apartment's meanwhile.
  void Run() EXCLUDES(mutex_);
  // From any thread. Run returns once the task it is serving is over.
  void Quit() EXCLUDES(mutex_);

  bool IsApartmentThread() override EXCLUDES(mutex_);
  HWND CreateWindow(IWindowProc* proc) override EXCLUDES(mutex_);
  bool DestroyWindow(HWND window) override EXCLUDES(mutex_);
  bool IsWindow(HWND window) override EXCLUDES(mutex_);
  bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override
      EXCLUDES(mutex_);
  bool SetTimer(HWND window, uintptr_t id, uint32_t intervalMs) override EXCLUDES(mutex_);
  bool KillTimer(HWND window, uintptr_t id) override EXCLUDES(mutex_);
  HRESULT Call(const std::function<void()>& task) override EXCLUDES(mutex_);
  HRESULT PostTask(Task task) override EXCLUDES(mutex_);
  bool ModalWait(const std::function<bool()>& done, std::chrono::milliseconds timeout) override
      EXCLUDES(mutex_);
  void Wake() override EXCLUDES(mutex_);

 private:
  using Clock = std::chrono::steady_clock;
  struct PendingCall;
  struct Posted {
    HWND window = 0;  // 0 for a task
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    Task task;
  };
  struct Timer {
    HWND window;
    uintptr_t id;
    std::chrono::milliseconds interval;
    Clock::time_point due;
  };

  MessageLoop() = default;
  ~MessageLoop() override;

  bool OnLoopThread() const REQUIRES(mutex_);
  // Each serves one item with the mutex let go meanwhile; false when there was none.
  bool ServeOneCall() REQUIRES(mutex_);
  bool ServeOnePosted() REQUIRES(mutex_);
  bool ServeDueTimer() REQUIRES(mutex_);
  void Shutdown() EXCLUDES(mutex_);

  Mutex mutex_;
  ConditionVariable wake_;
  std::thread::id owner_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;
  bool quit_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
  uint64_t wakeups_ GUARDED_BY(mutex_) = 0;
  HWND nextWindow_ GUARDED_BY(mutex_) = 0x10000;
  std::map<HWND, IWindowProc*> windows_ GUARDED_BY(mutex_);
  std::deque<Posted> posted_ GUARDED_BY(mutex_);
  std::deque<std::shared_ptr<PendingCall>> calls_ GUARDED_BY(mutex_);
  std::vector<Timer> timers_ GUARDED_BY(mutex_);
};

// A thread that runs a message loop: one page. Stops (bounded by what its tasks do) when destroyed.
class PageThread {
 public:
  PageThread();
  ~PageThread();
  PageThread(const PageThread&) = delete;
  PageThread& operator=(const PageThread&) = delete;

  IApartment* Apartment() const { return loop_.Get(); }
  // Runs `task` on the page thread and waits for it.
  HRESULT Run(const std::function<void()>& task) { return loop_->Call(task); }
  void Stop();

 private:
  ComPtr<MessageLoop> loop_;
  std::thread thread_;
};

}  // namespace boundary
