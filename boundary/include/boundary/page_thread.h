#pragma once
// The concrete apartment: a message loop that a thread runs, and a thread that runs one.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "boundary/apartment.h"
#include "boundary/object.h"

namespace boundary {

class MessageLoop final : public ComObject<IApartment> {
 public:
  static ComPtr<MessageLoop> Create();

  // Serves the loop on the calling thread until Quit; the thread is the apartment's meanwhile.
  void Run();
  // From any thread. Run returns once the task it is serving is over.
  void Quit();

  bool IsApartmentThread() override;
  HWND CreateWindow(IWindowProc* proc) override;
  bool DestroyWindow(HWND window) override;
  bool IsWindow(HWND window) override;
  bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  bool SetTimer(HWND window, uintptr_t id, uint32_t intervalMs) override;
  bool KillTimer(HWND window, uintptr_t id) override;
  HRESULT Call(const std::function<void()>& task) override;
  HRESULT PostTask(std::function<void()> task) override;
  bool ModalWait(const std::function<bool()>& done, std::chrono::milliseconds timeout) override;
  void Wake() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct PendingCall;
  struct Posted {
    HWND window = 0;  // 0 for a task
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::function<void()> task;
  };
  struct Timer {
    HWND window;
    uintptr_t id;
    std::chrono::milliseconds interval;
    Clock::time_point due;
  };

  MessageLoop() = default;
  ~MessageLoop() override;

  bool ServeOneCall(std::unique_lock<std::mutex>& lock);
  bool ServeOnePosted(std::unique_lock<std::mutex>& lock);
  bool ServeDueTimer(std::unique_lock<std::mutex>& lock);
  void Shutdown();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread::id owner_;
  bool running_ = false;
  bool quit_ = false;
  bool stopped_ = false;
  uint64_t wakeups_ = 0;
  HWND nextWindow_ = 0x10000;
  std::map<HWND, IWindowProc*> windows_;
  std::deque<Posted> posted_;
  std::deque<std::shared_ptr<PendingCall>> calls_;
  std::vector<Timer> timers_;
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
