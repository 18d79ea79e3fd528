#pragma once
// The member tables of the agent control: _DCorvane and its event interface _DCorvaneEvents.
#include "boundary/dispatch.h"
#include "corvane_ctrl.h"

namespace corvane {

constexpr boundary::DISPID kOnLogon = 1;
constexpr boundary::DISPID kOnLogout = 2;
constexpr boundary::DISPID kOnPopupPage = 3;
constexpr boundary::DISPID kOnReceiveEvent = 4;
constexpr boundary::DISPID kOnAgentResChanged = 5;

// Members run on a CCorvaneCtrl.
const boundary::InterfaceInfo& CorvaneDispatch();
const boundary::InterfaceInfo& CorvaneEventsTable();

}  // namespace corvane
