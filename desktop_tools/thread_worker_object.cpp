#include "thread_worker_object.h"

#include "boundary/codepage.h"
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

void ThreadWorkerObject::OnRunThread(const std::string& name) {
  // A handler may let go of the page's last reference; the object ends after the raise, not in it.
  ComPtr<IUnknown> alive(Identity());
  Variant args[] = {Variant(FromAnsi(name))};
  RaiseEvent(kOnRunThread, args);
}

}  // namespace sendaro
