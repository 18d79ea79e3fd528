#pragma once
// The member tables of FileTransformer: IFileTransformer and its event interface.
#include "boundary/dispatch.h"

namespace sendaro {

constexpr boundary::DISPID kOnSendFile = 1;

// Members run on a CFileTransformer.
const boundary::InterfaceInfo& FileTransformerDispatch();
const boundary::InterfaceInfo& FileTransformerEventsTable();

}  // namespace sendaro
