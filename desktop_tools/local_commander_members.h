#pragma once
// The member table of LocalCommander: ILocalCommander (no events).
#include "boundary/objects/dispatch.h"

namespace sendaro {

// Members run on a CLocalCommander.
const boundary::InterfaceInfo& LocalCommanderDispatch();

}  // namespace sendaro
