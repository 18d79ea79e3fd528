#include "thread_worker_object.h"

#include "sendaro_identities.h"
#include "thread_worker_members.h"

namespace sendaro {

using namespace boundary;

ThreadWorkerObject::ThreadWorkerObject(std::chrono::milliseconds stopWait)
    : AutomationObject(Class(), &m_worker), m_worker(*this, stopWait) {}

ThreadWorkerObject::~ThreadWorkerObject() {
  DisconnectSinks();
}

const ClassInfo& ThreadWorkerObject::Class() {
  static const ClassInfo info{kThreadWorker.name, kThreadWorker.clsid, &ThreadWorkerDispatch(),
                              &ThreadWorkerEventsTable()};
  return info;
}

void ThreadWorkerObject::Deliver(DISPID id, std::span<const Variant> args) {
  // A handler may let go of the page's last reference; the object ends after the raise, not in it.
  ComPtr<IUnknown> alive(Identity());
  RaiseEvent(id, args);
}

}  // namespace sendaro
