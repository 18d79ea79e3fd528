#pragma once
// The member tables of FileTransformer: IFileTransformer and its event interface.
#include "boundary/objects/dispatch.h"

namespace sendaro {

// Members run on a CFileTransformer.
const boundary::InterfaceInfo& FileTransformerDispatch();
const boundary::InterfaceInfo& FileTransformerEventsTable();

}  // namespace sendaro
