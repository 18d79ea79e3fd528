#pragma once
// ThreadWorker as the page sees it: dispatch and the OnRunThread connection point around
// CThreadWorker.
#include "boundary/events.h"
#include "boundary/object.h"
#include "thread_worker.h"

namespace sendaro {

class ThreadWorkerObject final
    : public boundary::ComObject<boundary::IDispatch, boundary::IConnectionPointContainer,
                                 boundary::IProvideClassInfo>,
      private ThreadWorkerEvents {
 public:
  explicit ThreadWorkerObject(std::chrono::milliseconds stopWait = CThreadWorker::kStopWait);
  ~ThreadWorkerObject() override;

  static const boundary::ClassInfo& Class();

  // IDispatch
  boundary::HRESULT GetIDsOfNames(std::u16string_view name, boundary::DISPID* id) override;
  boundary::HRESULT Invoke(boundary::DISPID id, uint16_t flags,
                           std::span<const boundary::Variant> args, boundary::Variant* result,
                           boundary::ExcepInfo* excep) override;
  const boundary::InterfaceInfo* GetTypeInfo() override;
  // IConnectionPointContainer
  boundary::HRESULT FindConnectionPoint(const boundary::IID& iid,
                                        boundary::IConnectionPoint** point) override;
  std::vector<boundary::ComPtr<boundary::IConnectionPoint>> EnumConnectionPoints() override;
  // IProvideClassInfo
  const boundary::ClassInfo* GetClassInfo() override;

 protected:
  void* QueryExtra(const boundary::IID& iid) override;

 private:
  void OnRunThread(const std::string& name) override;

  boundary::ConnectionPoint m_events;
  CThreadWorker m_worker;  // after m_events: stopped before the connections go
};

}  // namespace sendaro
