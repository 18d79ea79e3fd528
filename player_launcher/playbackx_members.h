#pragma once
// The member tables of the player launcher: the dual interface IPlayBackX and its event interface
// _IPlayBackXEvents, which has no members.
#include "boundary/objects/dispatch.h"
#include "playbackx.h"

namespace ombrix {

// Members run on a CPlayBackX.
const boundary::InterfaceInfo& PlayBackXDispatch();
const boundary::InterfaceInfo& PlayBackXEventsTable();

}  // namespace ombrix
