#pragma once
// The member tables of ThreadWorker: IThreadWorker and its event interface.
#include "boundary/objects/dispatch.h"

namespace sendaro {

// Members run on a CThreadWorker.
const boundary::InterfaceInfo& ThreadWorkerDispatch();
const boundary::InterfaceInfo& ThreadWorkerEventsTable();

}  // namespace sendaro
