#pragma once
// The member table of WindowHelper: IWindowHelper (no events).
#include "boundary/objects/dispatch.h"

namespace sendaro {

// Members run on a CWindowHelper.
const boundary::InterfaceInfo& WindowHelperDispatch();

}  // namespace sendaro
