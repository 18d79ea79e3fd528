#include "thread_worker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace sendaro {

using namespace boundary;

// What the threads share with the object; they hold it, so it outlives the object.
struct CThreadWorker::Shared {
  ComPtr<IApartment> apartment;
  // Used on the page's thread only; cleared when the object goes.
  ThreadWorkerEvents* events = nullptr;
  // Runs whose routine has returned, with their worker, for the page's thread to join.
  std::mutex doneMutex;
  std::vector<std::pair<std::shared_ptr<Worker>, std::shared_ptr<Run>>> done;
};

struct CThreadWorker::Worker {
  explicit Worker(std::string key) : name(std::move(key)) {}

  const std::string name;
  std::string kind;            // page thread only
  const int32_t interval = 1;  // seconds between a timer's events
  // A stop moves it on; a thread runs while it still reads the value it was started with, so
  // every thread started before a stop ends, and none started after it is touched.
  std::atomic<uint32_t> generation{0};
  // Ends a timer's pause at once when the worker is stopped.
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::shared_ptr<Run>> runs;  // page thread only

  bool Running(uint32_t started) const { return generation.load() == started; }
};

struct CThreadWorker::Run {
  std::thread thread;
  std::atomic<bool> finished{false};
  bool inEvent = false;  // page thread only: the page is handling this run's event
};

CThreadWorker::CThreadWorker(ThreadWorkerEvents& events, std::chrono::milliseconds stopWait)
    : shared_(std::make_shared<Shared>()), stopWait_(stopWait) {
  shared_->apartment = CurrentApartment();
  shared_->events = &events;
}

CThreadWorker::~CThreadWorker() {
  // Events still on their way find no object and are dropped.
  shared_->events = nullptr;
  std::vector<std::shared_ptr<Run>> runs = std::move(m_ending);
  for (auto& [name, worker] : m_workers) {
    Stop(*worker);
    runs.insert(runs.end(), worker->runs.begin(), worker->runs.end());
    worker->runs.clear();
  }
  Finish(std::move(runs));
  // Left only when the object is released from inside one of its own events.
  for (auto& run : m_ending)
    if (run->thread.joinable()) run->thread.detach();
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
  std::vector<std::pair<std::shared_ptr<Worker>, std::shared_ptr<Run>>> done;
  {
    std::lock_guard lock(shared_->doneMutex);
    done.swap(shared_->done);
  }
  // Each of these has left its routine, so a join waits only for the thread's own exit.
  for (auto& [worker, run] : done) {
    if (run->thread.joinable()) run->thread.join();
    std::erase(worker->runs, run);
    std::erase(m_ending, run);
  }
}

void CThreadWorker::StartRun(const std::shared_ptr<Worker>& worker) {
  // Ended runs of every worker are joined here: a page that gives each job a name of its own
  // would otherwise keep one ended thread (and its stack) per name.
  JoinEnded();
  Finish({});
  // A thread that cannot be created is not reported: the worker simply raises nothing.
  try {
    auto run = std::make_shared<Run>();
    worker->runs.push_back(run);
    try {
      run->thread = std::thread(&CThreadWorker::Routine, shared_, worker, run, worker->kind,
                                worker->generation.load());
    } catch (const std::exception&) {
      worker->runs.pop_back();
    }
  } catch (const std::bad_alloc&) {
  }
}

int32_t CThreadWorker::StopTimer(NarrowText name) {
  JoinEnded();
  auto found = m_workers.find(name.value_or(""));
  if (found == m_workers.end()) return 1;
  Worker& worker = *found->second;
  Stop(worker);
  // Taken out first: the wait may serve a handler that starts this worker again.
  std::vector<std::shared_ptr<Run>> runs = std::move(worker.runs);
  worker.runs.clear();
  Finish(std::move(runs));
  return 0;
}

void CThreadWorker::Stop(Worker& worker) {
  {
    std::lock_guard lock(worker.mutex);
    worker.generation.fetch_add(1);
  }
  worker.wake.notify_all();
}

void CThreadWorker::Finish(std::vector<std::shared_ptr<Run>> runs) {
  runs.insert(runs.end(), m_ending.begin(), m_ending.end());
  m_ending.clear();
  // A run whose event the page is handling right now (a stop from inside that handler) waits for
  // this very call to return: waiting for it here could only run out, so it is joined later.
  std::vector<std::shared_ptr<Run>> waited;
  for (auto& run : runs) (run->inEvent ? m_ending : waited).push_back(run);
  auto ended = [&] {
    return std::all_of(waited.begin(), waited.end(),
                       [](const std::shared_ptr<Run>& run) { return run->finished.load(); });
  };
  // The wait serves the page's marshalled calls, so events already on their way are delivered
  // (and dropped, the worker being stopped) instead of holding their threads.
  if (!waited.empty()) WaitServingCalls(ended, stopWait_);
  for (auto& run : waited) {
    // A thread cannot be ended safely from outside: one that has not ended in time is let go. It
    // holds only the shared state, never the object.
    if (!run->thread.joinable()) continue;
    if (run->finished.load())
      run->thread.join();
    else
      run->thread.detach();
  }
}

void CThreadWorker::Routine(std::shared_ptr<Shared> shared, std::shared_ptr<Worker> worker,
                            std::shared_ptr<Run> run, std::string kind, uint32_t generation) {
  // Hands the event to the page's thread and waits until its handlers have run; false when the
  // page's thread is gone.
  auto raise = [&] {
    if (!shared->apartment) return false;
    HRESULT hr = shared->apartment->Call([&] {
      ThreadWorkerEvents* events = shared->events;
      if (!events || !worker->Running(generation)) return;
      run->inEvent = true;
      events->OnRunThread(worker->name);  // may release the object: nothing of it after this
      run->inEvent = false;
    });
    return Succeeded(hr);
  };
  if (kind == kTimerKind) {
    while (worker->Running(generation)) {
      if (!raise()) break;
      std::unique_lock lock(worker->mutex);
      worker->wake.wait_for(lock, std::chrono::seconds(worker->interval),
                            [&] { return !worker->Running(generation); });
    }
  } else if (kind.empty()) {
    raise();
  }
  run->finished = true;
  {
    std::lock_guard lock(shared->doneMutex);
    try {
      shared->done.emplace_back(worker, run);
    } catch (const std::bad_alloc&) {
      // Left to the next stop of its worker or to the release, which join it too.
    }
  }
  if (shared->apartment) shared->apartment->Wake();
}

}  // namespace sendaro
