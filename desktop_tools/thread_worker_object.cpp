#include "thread_worker_object.h"

#include "boundary/class_identities.h"
#include "boundary/codepage.h"
#include "thread_worker_members.h"

namespace sendaro {

using namespace boundary;

ThreadWorkerObject::ThreadWorkerObject(std::chrono::milliseconds stopWait)
    : m_events(*Identity(), ThreadWorkerEventsTable()), m_worker(*this, stopWait) {}

ThreadWorkerObject::~ThreadWorkerObject() {
  m_events.UnadviseAll();
}

const ClassInfo& ThreadWorkerObject::Class() {
  static const ClassInfo info{kThreadWorker.name, kThreadWorker.clsid, &ThreadWorkerDispatch(),
                              &ThreadWorkerEventsTable()};
  return info;
}

void* ThreadWorkerObject::QueryExtra(const IID& iid) {
  if (iid == kThreadWorker.dispatchIid) return static_cast<IDispatch*>(this);
  return nullptr;
}

HRESULT ThreadWorkerObject::GetIDsOfNames(std::u16string_view name, DISPID* id) {
  return GetIdOfName(ThreadWorkerDispatch(), name, id);
}

HRESULT ThreadWorkerObject::Invoke(DISPID id, uint16_t flags, std::span<const Variant> args,
                                   Variant* result, ExcepInfo* excep) {
  ComPtr<IUnknown> alive(Identity());
  return InvokeMember(ThreadWorkerDispatch(), &m_worker, id, flags, args, result, excep);
}

const InterfaceInfo* ThreadWorkerObject::GetTypeInfo() {
  return &ThreadWorkerDispatch();
}

HRESULT ThreadWorkerObject::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != kThreadWorker.eventsIid) return CONNECT_E_NOCONNECTION;
  m_events.AddRef();
  *point = &m_events;
  return S_OK;
}

std::vector<ComPtr<IConnectionPoint>> ThreadWorkerObject::EnumConnectionPoints() {
  return {ComPtr<IConnectionPoint>(&m_events)};
}

const ClassInfo* ThreadWorkerObject::GetClassInfo() {
  return &Class();
}

void ThreadWorkerObject::OnRunThread(const std::string& name) {
  // A handler may let go of the page's last reference; the object ends after the raise, not in it.
  ComPtr<IUnknown> alive(Identity());
  Variant args[] = {Variant(FromAnsi(name))};
  m_events.Raise(kOnRunThread, args);
}

}  // namespace sendaro
