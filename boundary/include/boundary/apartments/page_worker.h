#pragma once
// A worker thread of an object on a page. What it raises runs on the page thread while it waits;
// the page waits for it within a bound, serving the calls it makes meanwhile; what it must let go
// on the page thread goes there when it has finished; and either side may go first: the thread
// holds only what it shares with the page (and what the object gives it), and a handle let go
// while the thread still runs leaves it to end by itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "boundary/apartments/apartment.h"
#include "boundary/apartments/page_thread_checker.h"
#include "boundary/apartments/task.h"

namespace boundary {

// What a page and one of its workers share.
class WorkerLink {
 public:
  // On the worker: runs `event` on the page thread and waits until it has returned; without a
  // page (the worker was started where no apartment runs), on the worker itself. False when the
  // page has stopped, and `event` did not run.
  bool Raise(const std::function<void()>& event);

  // The worker's body has returned; from any thread.
  bool Finished() const { return finished_.load(); }
  // On the page thread: the page is inside an event this worker raised, so the worker is waiting
  // for whatever the page does now (waiting for the worker could only run out).
  bool InEvent() const { return inEvent_.load() > 0; }
  // On the page thread: waits at most `timeout` for the worker to finish, serving the page's
  // marshalled calls meanwhile, so that its events on the way are delivered. True when finished.
  bool WaitFinished(std::chrono::milliseconds timeout) const;

 private:
  friend class PageWorker;
  WorkerLink();

  const ComPtr<IApartment> page_;
  const PageThreadChecker pageThread_;
  std::atomic<bool> finished_{false};
  std::atomic<int> inEvent_{0};
};

// The page's handle of one worker thread: made, asked and let go on the page thread.
class PageWorker {
 public:
  using Body = UniqueFunction<void(WorkerLink&)>;
  struct Options {
    // Posted to the page thread once the body has returned, and let go there: a reference that
    // kept the object alive for the worker is released where the object lives. When the page has
    // stopped it is let go, unrun, on the worker.
    Task after;
    // Makes the body return soon; called from any thread, also once the worker has finished. The
    // process's exit calls it for every worker still running and waits for them, at most
    // kExitWait, so that none runs on while the process's static objects are destroyed.
    std::function<void()> endAtExit;
  };
  // Only a worker stuck where nothing can end it (a file read that hangs) makes the exit wait so
  // long.
  static constexpr std::chrono::milliseconds kExitWait{10000};

  // Starts `body` on a thread of its own; empty when no thread can be made (then `body` and
  // `after` are let go here).
  static PageWorker Start(Body body, Options options = {});

  PageWorker() = default;
  PageWorker(PageWorker&& other) noexcept = default;
  PageWorker& operator=(PageWorker&& other) noexcept;
  // Lets go of the thread: joined when it has finished, else (or when this is the worker's own
  // thread, its object released there) left to end by itself.
  ~PageWorker() { LetGo(); }

  explicit operator bool() const { return link_ != nullptr; }
  // Not empty.
  const std::shared_ptr<WorkerLink>& Link() const { return link_; }
  bool Finished() const { return link_->Finished(); }

 private:
  static void Run(std::shared_ptr<WorkerLink> link, Body body, Task after, uint64_t exitTicket);
  void LetGo();

  std::shared_ptr<WorkerLink> link_;
  std::thread thread_;
};

}  // namespace boundary
