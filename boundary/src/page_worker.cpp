#include "boundary/apartments/page_worker.h"

#include <cstdlib>
#include <map>
#include <system_error>
#include <vector>

#include "boundary/apartments/mutex.h"

namespace boundary {
namespace {

// The workers the process's exit ends and waits for.
class EndedAtExit {
 public:
  // Never destroyed. Its first use has the process's exit call EndAll; the objects made before
  // that are destroyed after it.
  static EndedAtExit& Instance() {
    static EndedAtExit* const workers = [] {
      auto* made = new EndedAtExit;
      std::atexit([] { Instance().EndAll(PageWorker::kExitWait); });
      return made;
    }();
    return *workers;
  }

  // A worker is about to start; the number is its own, for Leave. Once the exit has begun, a
  // worker is ended as it enters.
  uint64_t Enter(std::function<void()> end) EXCLUDES(mutex_) {
    uint64_t worker;
    bool ending;
    {
      MutexLock lock(mutex_);
      worker = next_++;
      workers_.emplace(worker, end);
      ending = ending_;
    }
    if (ending) end();
    return worker;
  }

  // The worker touches nothing of the module any more.
  void Leave(uint64_t worker) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    workers_.erase(worker);
    left_.NotifyAll();
  }

  // Ends every worker and waits until each has left, at most `bound`.
  void EndAll(std::chrono::milliseconds bound) EXCLUDES(mutex_) {
    std::vector<std::function<void()>> ends;
    {
      MutexLock lock(mutex_);
      ending_ = true;
      for (auto& [worker, end] : workers_) ends.push_back(end);
    }
    // Outside the lock: a worker that leaves meanwhile must not wait for it.
    for (const std::function<void()>& end : ends) end();
    MutexLock lock(mutex_);
    left_.WaitFor(mutex_, bound, [this]() REQUIRES(mutex_) { return workers_.empty(); });
  }

 private:
  EndedAtExit() = default;

  Mutex mutex_;
  ConditionVariable left_;
  std::map<uint64_t, std::function<void()>> workers_ GUARDED_BY(mutex_);
  uint64_t next_ GUARDED_BY(mutex_) = 1;
  bool ending_ GUARDED_BY(mutex_) = false;
};

}  // namespace

WorkerLink::WorkerLink() : page_(CurrentApartment()) {}

bool WorkerLink::Raise(const std::function<void()>& event) {
  auto deliver = [&] {
    struct Inside {
      explicit Inside(std::atomic<int>& count) : count(count) { ++count; }
      ~Inside() { --count; }
      std::atomic<int>& count;
    } inside(inEvent_);
    event();
  };
  if (!page_) {
    deliver();
    return true;
  }
  return Succeeded(page_->Call(deliver));
}

bool WorkerLink::WaitFinished(std::chrono::milliseconds timeout) const {
  pageThread_.CheckOnPageThread("PageWorker's wait");
  return WaitServingCalls([this] { return Finished(); }, timeout);
}

PageWorker PageWorker::Start(Body body, Options options) {
  auto link = std::shared_ptr<WorkerLink>(new WorkerLink);
  uint64_t ticket = options.endAtExit ? EndedAtExit::Instance().Enter(options.endAtExit) : 0;
  PageWorker worker;
  try {
    worker.thread_ =
        std::thread(&PageWorker::Run, link, std::move(body), std::move(options.after), ticket);
  } catch (const std::system_error&) {
    if (ticket) EndedAtExit::Instance().Leave(ticket);
    return {};
  } catch (...) {
    if (ticket) EndedAtExit::Instance().Leave(ticket);
    throw;
  }
  worker.link_ = std::move(link);
  return worker;
}

void PageWorker::Run(std::shared_ptr<WorkerLink> link, Body body, Task after, uint64_t exitTicket) {
  try {
    body(*link);
  } catch (...) {
    // No exception leaves a worker; what the body did stands as it left it.
  }
  body = nullptr;  // what the body holds goes before the page may take the worker for finished
  link->finished_ = true;
  if (link->page_) {
    link->page_->Wake();
    if (after) link->page_->PostTask(std::move(after));
  }
  after = nullptr;
  if (exitTicket) EndedAtExit::Instance().Leave(exitTicket);
}

PageWorker& PageWorker::operator=(PageWorker&& other) noexcept {
  if (this != &other) {
    LetGo();
    link_ = std::move(other.link_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void PageWorker::LetGo() {
  if (thread_.joinable()) {
    // A finished worker has only its own exit left, which needs nothing of the page.
    if (thread_.get_id() != std::this_thread::get_id() && link_->Finished())
      thread_.join();
    else
      thread_.detach();
  }
  link_.reset();
}

}  // namespace boundary
