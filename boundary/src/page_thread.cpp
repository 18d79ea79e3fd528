#include "boundary/apartments/page_thread.h"

#include <algorithm>
#include <thread>

#include "boundary/apartments/page_thread_checker.h"

namespace boundary {
namespace {

thread_local IApartment* t_apartment = nullptr;

class Runtime final : public IRuntime {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid == IUnknown::iid || iid == IRuntime::iid) {
      *object = static_cast<IRuntime*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  ComPtr<IApartment> CurrentApartment() override { return ComPtr<IApartment>(t_apartment); }
};

Runtime g_localRuntime;
std::atomic<IRuntime*> g_boundRuntime{nullptr};

}  // namespace

IRuntime* LocalRuntime() {
  return &g_localRuntime;
}

void BindRuntime(IRuntime* runtime) {
  if (runtime != &g_localRuntime) g_boundRuntime.store(runtime);
}

ComPtr<IApartment> CurrentApartment() {
  if (IRuntime* runtime = g_boundRuntime.load()) return runtime->CurrentApartment();
  return ComPtr<IApartment>(t_apartment);
}

bool WaitServingCalls(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (ComPtr<IApartment> here = CurrentApartment()) return here->ModalWait(done, timeout);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A call marshalled to the loop; its fields change under the loop's mutex.
struct MessageLoop::PendingCall {
  const std::function<void()>* task = nullptr;
  bool done = false;
  HRESULT result = S_OK;
  // The apartment of a caller that waits serving its own calls; woken when this one is over.
  ComPtr<IApartment> waiter;
};

ComPtr<MessageLoop> MessageLoop::Create() {
  return ComPtr<MessageLoop>(new MessageLoop());
}

MessageLoop::~MessageLoop() {
  Shutdown();
}

void MessageLoop::Run() {
  {
    MutexLock lock(mutex_);
    if (running_ || stopped_) return;
    running_ = true;
    owner_ = std::this_thread::get_id();
    IApartment* previous = t_apartment;
    t_apartment = this;
    while (!quit_) {
      if (ServeOneCall() || ServeOnePosted() || ServeDueTimer()) continue;
      auto next = Clock::time_point::max();
      for (const Timer& timer : timers_) next = std::min(next, timer.due);
      uint64_t seen = wakeups_;
      auto woken = [&]() REQUIRES(mutex_) {
        return quit_ || wakeups_ != seen || !calls_.empty() || !posted_.empty();
      };
      if (next == Clock::time_point::max())
        wake_.Wait(mutex_, woken);
      else
        wake_.WaitUntil(mutex_, next, woken);
    }
    t_apartment = previous;
    running_ = false;
  }
  Shutdown();
}

void MessageLoop::Quit() {
  MutexLock lock(mutex_);
  quit_ = true;
  wake_.NotifyAll();
}

// Fails every call still waiting and frees what queued messages carry; the loop takes no more.
void MessageLoop::Shutdown() {
  std::vector<ComPtr<IApartment>> waiters;
  std::deque<Posted> dropped;
  std::map<HWND, IWindowProc*> windows;
  {
    MutexLock lock(mutex_);
    stopped_ = true;
    for (auto& call : calls_) {
      call->done = true;
      call->result = RPC_E_DISCONNECTED;
      if (call->waiter) waiters.push_back(std::move(call->waiter));
    }
    calls_.clear();
    dropped.swap(posted_);
    windows.swap(windows_);
    timers_.clear();
    wake_.NotifyAll();
  }
  for (const ComPtr<IApartment>& waiter : waiters) waiter->Wake();
  for (Posted& item : dropped) {
    auto found = windows.find(item.window);
    if (found != windows.end())
      found->second->DiscardMessage(item.message, item.wParam, item.lParam);
  }
}

bool MessageLoop::OnLoopThread() const {
  return running_ && owner_ == std::this_thread::get_id();
}

bool MessageLoop::IsApartmentThread() {
  MutexLock lock(mutex_);
  return OnLoopThread();
}

HWND MessageLoop::CreateWindow(IWindowProc* proc) {
  if (!proc) return 0;
  MutexLock lock(mutex_);
  if constexpr (kPageThreadChecks)
    if (running_ && !OnLoopThread()) FailOffPageThread("CreateWindow");
  if (stopped_) return 0;
  HWND window = nextWindow_++;
  windows_[window] = proc;
  return window;
}

bool MessageLoop::DestroyWindow(HWND window) {
  IWindowProc* proc;
  std::vector<Posted> dropped;
  {
    MutexLock lock(mutex_);
    auto found = windows_.find(window);
    if (found == windows_.end()) return false;
    proc = found->second;
    windows_.erase(found);
    std::erase_if(timers_, [window](const Timer& timer) { return timer.window == window; });
    for (auto it = posted_.begin(); it != posted_.end();) {
      if (it->window == window) {
        dropped.push_back(std::move(*it));
        it = posted_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Posted& item : dropped) proc->DiscardMessage(item.message, item.wParam, item.lParam);
  return true;
}

bool MessageLoop::IsWindow(HWND window) {
  MutexLock lock(mutex_);
  return windows_.count(window) != 0;
}

// The loop is woken once the lock is let go: woken inside it, the loop would find the lock held
// and sleep again until the poster lets go, two wake-ups a message.
bool MessageLoop::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    MutexLock lock(mutex_);
    if (stopped_ || windows_.count(window) == 0) return false;
    posted_.push_back({window, message, wParam, lParam, {}});
  }
  wake_.NotifyAll();
  return true;
}

bool MessageLoop::SetTimer(HWND window, uintptr_t id, uint32_t intervalMs) {
  MutexLock lock(mutex_);
  if (windows_.count(window) == 0) return false;
  auto interval = std::chrono::milliseconds(std::max<uint32_t>(intervalMs, 1));
  auto due = Clock::now() + interval;
  auto found = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& timer) {
    return timer.window == window && timer.id == id;
  });
  if (found != timers_.end()) {
    found->interval = interval;
    found->due = due;
  } else {
    timers_.push_back({window, id, interval, due});
  }
  // The loop may be asleep without a deadline, or until a later one; make it look again.
  ++wakeups_;
  wake_.NotifyAll();
  return true;
}

bool MessageLoop::KillTimer(HWND window, uintptr_t id) {
  MutexLock lock(mutex_);
  return std::erase_if(timers_, [&](const Timer& timer) {
           return timer.window == window && timer.id == id;
         }) != 0;
}

HRESULT MessageLoop::Call(const std::function<void()>& task) {
  if (IsApartmentThread()) {
    task();
    return S_OK;
  }
  auto call = std::make_shared<PendingCall>();
  call->task = &task;
  // A caller that is itself an apartment keeps serving the calls marshalled to it while it waits:
  // two pages calling into each other at the same moment would otherwise wait on each other.
  ComPtr<IApartment> caller = CurrentApartment();
  if (caller && caller.Get() != this && caller->IsApartmentThread())
    call->waiter = caller;
  else
    caller = nullptr;
  auto finished = [&]() REQUIRES(mutex_) { return call->done; };
  {
    MutexLock lock(mutex_);
    if (stopped_) return RPC_E_DISCONNECTED;
    calls_.push_back(call);
    ++wakeups_;
    wake_.NotifyAll();
    // The wait ends when the task has run or when this apartment stops (RPC_E_DISCONNECTED).
    if (!caller) {
      wake_.Wait(mutex_, finished);
      return call->result;
    }
  }
  auto finishedUnlocked = [&]() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return finished();
  };
  while (!caller->ModalWait(finishedUnlocked, std::chrono::seconds(1))) {
  }
  MutexLock lock(mutex_);
  return call->result;
}

HRESULT MessageLoop::PostTask(Task task) {
  {
    MutexLock lock(mutex_);
    if (stopped_) return RPC_E_DISCONNECTED;
    posted_.push_back({0, 0, 0, 0, std::move(task)});
  }
  wake_.NotifyAll();
  return S_OK;
}

bool MessageLoop::ModalWait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  bool serving = IsApartmentThread();
  while (true) {
    if (done()) return true;
    MutexLock lock(mutex_);
    if (Clock::now() >= deadline) return false;
    if (serving && ServeOneCall()) continue;
    // Conditions outside the loop's knowledge are polled; Wake and new calls end the slice early.
    uint64_t seen = wakeups_;
    auto slice = std::min<Clock::time_point>(deadline, Clock::now() + std::chrono::milliseconds(5));
    wake_.WaitUntil(mutex_, slice, [&]() REQUIRES(mutex_) {
      return wakeups_ != seen || (serving && !calls_.empty());
    });
  }
}

void MessageLoop::Wake() {
  {
    MutexLock lock(mutex_);
    ++wakeups_;
  }
  wake_.NotifyAll();
}

bool MessageLoop::ServeOneCall() {
  if (calls_.empty()) return false;
  auto call = calls_.front();
  calls_.pop_front();
  mutex_.Unlock();
  (*call->task)();
  mutex_.Lock();
  call->done = true;
  ComPtr<IApartment> waiter = std::move(call->waiter);
  // The caller is woken outside the lock (it would wait for it), and so is the waiter's loop,
  // which takes its own.
  mutex_.Unlock();
  wake_.NotifyAll();
  if (waiter) waiter->Wake();
  mutex_.Lock();
  return true;
}

bool MessageLoop::ServeOnePosted() {
  if (posted_.empty()) return false;
  Posted item = std::move(posted_.front());
  posted_.pop_front();
  if (item.task) {
    mutex_.Unlock();
    item.task();
    item.task = nullptr;  // what it owns is let go before the loop goes on
    mutex_.Lock();
    return true;
  }
  auto found = windows_.find(item.window);
  if (found == windows_.end()) return true;
  IWindowProc* proc = found->second;
  mutex_.Unlock();
  proc->WindowProc(item.window, item.message, item.wParam, item.lParam);
  mutex_.Lock();
  return true;
}

bool MessageLoop::ServeDueTimer() {
  auto now = Clock::now();
  for (Timer& timer : timers_) {
    if (timer.due > now) continue;
    timer.due = now + timer.interval;
    HWND window = timer.window;
    uintptr_t id = timer.id;
    auto found = windows_.find(window);
    if (found == windows_.end()) return false;
    IWindowProc* proc = found->second;
    mutex_.Unlock();
    proc->WindowProc(window, WM_TIMER, id, 0);
    mutex_.Lock();
    return true;
  }
  return false;
}

PageThread::PageThread() : loop_(MessageLoop::Create()) {
  Mutex started;
  ConditionVariable ready;
  bool up = false;  // under `started`
  thread_ = std::thread([this, &started, &ready, &up] {
    loop_->PostTask([&] {
      MutexLock lock(started);
      up = true;
      ready.NotifyAll();
    });
    loop_->Run();
  });
  MutexLock lock(started);
  ready.Wait(started, [&] { return up; });
}

PageThread::~PageThread() {
  Stop();
}

void PageThread::Stop() {
  if (!thread_.joinable()) return;
  loop_->Quit();
  thread_.join();
}

}  // namespace boundary
