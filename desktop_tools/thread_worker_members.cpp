/*
 * Builds the call and event tables of ThreadWorker, which ThreadWorkerObject::Class combines into
 * its class description.
 */
#include "thread_worker_members.h"

#include "boundary/objects/binding.h"
#include "boundary/objects/event_declaration.h"
#include "sendaro_identities.h"
#include "thread_worker.h"

namespace sendaro {

using namespace boundary;

// StopTimer and StopThread keep separate numbers, yet StopThread forwards to StopTimer, so either
// one stops a timer or a thread of that name.
const InterfaceInfo& ThreadWorkerDispatch() {
  using C = CThreadWorker;
  static const InterfaceInfo table{"IThreadWorker",
                                   kThreadWorker.dispatchIid,
                                   {
                                       Method<&C::StartTimer>("StartTimer", 1, {"name"}),
                                       Method<&C::StartThread>("StartThread", 2, {"name"}),
                                       Method<&C::StopTimer>("StopTimer", 3, {"name"}),
                                       Method<&C::StopThread>("StopThread", 4, {"name"}),
                                   }};
  return table;
}

// Built from kOnRunThread, the declaration that Routine also raises, so the described event and
// the raised one cannot differ.
const InterfaceInfo& ThreadWorkerEventsTable() {
  static const InterfaceInfo table =
      EventInterface("_IThreadWorkerEvents", kThreadWorker.eventsIid, kOnRunThread);
  return table;
}

}  // namespace sendaro
