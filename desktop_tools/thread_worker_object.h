#pragma once
// ThreadWorker as the page sees it: dispatch and the OnRunThread connection point around
// CThreadWorker.
#include "boundary/objects/automation_object.h"
#include "boundary/objects/events.h"
#include "boundary/objects/object.h"
#include "thread_worker.h"

namespace sendaro {

class ThreadWorkerObject final : public boundary::AutomationObject<>, private ThreadWorkerEvents {
 public:
  explicit ThreadWorkerObject(std::chrono::milliseconds stopWait = CThreadWorker::kStopWait);
  ~ThreadWorkerObject() override;

  static const boundary::ClassInfo& Class();

 private:
  void Deliver(boundary::DISPID id, std::span<const boundary::Variant> args) override;

  CThreadWorker m_worker;  // stopped before the base's connections go
};

}  // namespace sendaro
