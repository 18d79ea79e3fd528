#pragma once
// The member tables of the terminal client address control: the dispatch interface _DPellum and
// its event interface _DPellumEvents, which has no members.
#include "boundary/objects/dispatch.h"
#include "pellum_ctrl.h"

namespace pellum {

constexpr boundary::DISPID DISPID_ABOUTBOX = -552;

// Members run on a CPellumCtrl.
const boundary::InterfaceInfo& PellumDispatch();
const boundary::InterfaceInfo& PellumEventsTable();

}  // namespace pellum
