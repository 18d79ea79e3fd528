#pragma once
// Named timers and one-shot threads that call back into the page: each start runs a thread of its
// own, and its OnRunThread events are handed to the page's thread, where the handlers run.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boundary/apartments/page_worker.h"
#include "boundary/objects/binding.h"
#include "boundary/objects/event_declaration.h"

namespace sendaro {

using boundary::NarrowText;

// ThreadWorker's event (_IThreadWorkerEvents), declared once.
inline constexpr boundary::EventDeclaration<std::string> kOnRunThread{"OnRunThread", 1, {"name"}};

// Where the worker's events go (Raise); called on the page's thread only.
class ThreadWorkerEvents : public boundary::EventRaiser {
 protected:
  ~ThreadWorkerEvents() = default;
};

class CThreadWorker {
 public:
  static constexpr std::chrono::milliseconds kStopWait{10000};
  static constexpr char kTimerKind[] = "timer";

  // Made on the page's thread, whose apartment receives the events. Without an apartment there is
  // no thread to hand events to, and none are raised.
  explicit CThreadWorker(ThreadWorkerEvents& events,
                         std::chrono::milliseconds stopWait = kStopWait);
  // Stops every worker first: no event comes after the object is gone.
  ~CThreadWorker();
  CThreadWorker(const CThreadWorker&) = delete;
  CThreadWorker& operator=(const CThreadWorker&) = delete;

  // IThreadWorker
  int32_t StartTimer(NarrowText name);
  int32_t StartThread(NarrowText name);
  int32_t StopTimer(NarrowText name);
  int32_t StopThread(NarrowText name) { return StopTimer(std::move(name)); }

 private:
  struct Shared;
  struct Worker;
  struct Run {
    std::shared_ptr<Worker> worker;
    boundary::PageWorker thread;
  };

  int32_t Start(const std::string& name, bool asTimer);
  void StartRun(const std::shared_ptr<Worker>& worker);
  // Joins the runs whose routine has returned.
  void JoinEnded();
  void Stop(Worker& worker);
  // Waits (bounded) for the runs of `worker` (of every worker when null), joins those that ended
  // and lets go of the rest.
  void Finish(const Worker* worker);
  static void Routine(boundary::WorkerLink& link, const Shared& shared, Worker& worker,
                      const std::string& kind, uint32_t generation);

  std::shared_ptr<Shared> m_shared;
  std::chrono::milliseconds m_stopWait;
  // Keyed by the exact bytes of the name; entries live as long as the object.
  std::map<std::string, std::shared_ptr<Worker>> m_workers;
  // Every run not joined yet, also those stopped from inside their own event: they end once the
  // handler returns.
  std::vector<Run> m_runs;
};

}  // namespace sendaro
