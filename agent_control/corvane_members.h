#pragma once
// The member tables of the agent control: _DCorvane and its event interface _DCorvaneEvents (the
// events are declared in corvane_events.h).
#include "boundary/objects/dispatch.h"
#include "corvane_ctrl.h"

namespace corvane {

// Members run on a CCorvaneCtrl.
const boundary::InterfaceInfo& CorvaneDispatch();
const boundary::InterfaceInfo& CorvaneEventsTable();

}  // namespace corvane
