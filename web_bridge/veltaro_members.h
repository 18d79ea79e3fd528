#pragma once
// The member tables of the telephone web bridge: the dispatch interface _Veltaro and its event
// interface __Veltaro, which has no members.
#include "boundary/objects/dispatch.h"
#include "veltaro.h"

namespace veltaro {

// Members run on a Veltaro.
const boundary::InterfaceInfo& VeltaroDispatch();
const boundary::InterfaceInfo& VeltaroEventsTable();

}  // namespace veltaro
