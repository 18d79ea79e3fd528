#include "thread_worker.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "boundary/apartments/mutex.h"

namespace sendaro {

using namespace boundary;

// What the threads share with the object; they hold it, so it outlives the object.
struct CThreadWorker::Shared {
  // Without a page there is no thread to hand events to.
  const bool hasPage = static_cast<bool>(CurrentApartment());
  // Used on the page's thread only; cleared when the object goes.
  ThreadWorkerEvents* events = nullptr;
};

struct CThreadWorker::Worker {
  explicit Worker(std::string key) : name(std::move(key)) {}

  const std::string name;
  std::string kind;            // page thread only
  const int32_t interval = 1;  // seconds between a timer's events
  // A stop moves it on; a thread runs while it still reads the value it was started with, so
  // every thread started before a stop ends, and none started after it is touched.
  std::atomic<uint32_t> generation{0};
  // Ends a timer's pause at once when the worker is stopped: a stop moves the generation on
  // under it, so a pause cannot begin in between and miss the wake.
  Mutex mutex;
  ConditionVariable wake;

  bool Running(uint32_t started) const { return generation.load() == started; }
};

CThreadWorker::CThreadWorker(ThreadWorkerEvents& events, std::chrono::milliseconds stopWait)
    : m_shared(std::make_shared<Shared>()), m_stopWait(stopWait) {
  m_shared->events = &events;
}

CThreadWorker::~CThreadWorker() {
  // Events still on their way find no object and are dropped.
  m_shared->events = nullptr;
  for (auto& [name, worker] : m_workers) Stop(*worker);
  Finish(nullptr);
  // Left only when the object is released from inside one of its own events: those runs end by
  // themselves once the handler returns.
}

int32_t CThreadWorker::StartTimer(NarrowText name) {
  return Start(name.value_or(""), true);
}

int32_t CThreadWorker::StartThread(NarrowText name) {
  return Start(name.value_or(""), false);
}

int32_t CThreadWorker::Start(const std::string& name, bool asTimer) {
  std::shared_ptr<Worker> worker;
  try {
    auto found = m_workers.find(name);
    if (found == m_workers.end())
      found = m_workers.emplace(name, std::make_shared<Worker>(name)).first;
    worker = found->second;
  } catch (const std::bad_alloc&) {
    return 1;
  }
  if (asTimer) worker->kind = kTimerKind;
  StartRun(worker);
  return 0;
}

void CThreadWorker::JoinEnded() {
  // Each of these has left its routine, so a join waits only for the thread's own exit.
  std::erase_if(m_runs, [](const Run& run) { return run.thread.Finished(); });
}

void CThreadWorker::StartRun(const std::shared_ptr<Worker>& worker) {
  // Ended runs of every worker are joined here: a page that gives each job a name of its own
  // would otherwise keep one ended thread (and its stack) per name.
  JoinEnded();
  // A thread that cannot be created is not reported: the worker simply raises nothing.
  try {
    PageWorker thread = PageWorker::Start(
        [shared = m_shared, worker, kind = worker->kind, generation = worker->generation.load()](
            WorkerLink& link) { Routine(link, *shared, *worker, kind, generation); });
    if (thread) m_runs.push_back({worker, std::move(thread)});
  } catch (const std::bad_alloc&) {
  }
}

int32_t CThreadWorker::StopTimer(NarrowText name) {
  JoinEnded();
  auto found = m_workers.find(name.value_or(""));
  if (found == m_workers.end()) return 1;
  Worker& worker = *found->second;
  Stop(worker);
  Finish(&worker);
  return 0;
}

void CThreadWorker::Stop(Worker& worker) {
  {
    MutexLock lock(worker.mutex);
    worker.generation.fetch_add(1);
  }
  worker.wake.NotifyAll();
}

void CThreadWorker::Finish(const Worker* worker) {
  // Taken out first: the wait may serve a handler that starts this worker again. A run whose event
  // the page is handling right now (a stop from inside that handler) waits for this very call to
  // return: waiting for it here could only run out, so it is joined later.
  std::vector<std::shared_ptr<WorkerLink>> waited;
  for (const Run& run : m_runs)
    if ((!worker || run.worker.get() == worker) && !run.thread.Link()->InEvent())
      waited.push_back(run.thread.Link());
  if (waited.empty()) return;
  // The wait serves the page's marshalled calls, so events already on their way are delivered
  // (and dropped, the worker being stopped) instead of holding their threads.
  WaitServingCalls(
      [&] {
        return std::all_of(waited.begin(), waited.end(),
                           [](const std::shared_ptr<WorkerLink>& run) { return run->Finished(); });
      },
      m_stopWait);
  // A thread cannot be ended safely from outside: one that has not ended in time is let go. It
  // holds only the shared state, never the object.
  std::erase_if(m_runs, [&](const Run& run) {
    return std::find(waited.begin(), waited.end(), run.thread.Link()) != waited.end();
  });
}

void CThreadWorker::Routine(WorkerLink& link, const Shared& shared, Worker& worker,
                            const std::string& kind, uint32_t generation) {
  // Hands the event to the page's thread and waits until its handlers have run; false when the
  // page's thread is gone.
  auto raise = [&] {
    if (!shared.hasPage) return false;
    return link.Raise([&] {
      ThreadWorkerEvents* events = shared.events;
      if (!events || !worker.Running(generation)) return;
      events->Raise(kOnRunThread, worker.name);  // may release the object: nothing of it after this
    });
  };
  if (kind == kTimerKind) {
    while (worker.Running(generation)) {
      if (!raise()) break;
      MutexLock lock(worker.mutex);
      worker.wake.WaitFor(worker.mutex, std::chrono::seconds(worker.interval),
                          [&] { return !worker.Running(generation); });
    }
  } else if (kind.empty()) {
    raise();
  }
}

}  // namespace sendaro
