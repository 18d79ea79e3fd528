#pragma once
// The member table of BinaryFile: IBinaryFile (no events).
#include "boundary/objects/dispatch.h"

namespace sendaro {

// Members run on a CBinaryFile.
const boundary::InterfaceInfo& BinaryFileDispatch();

}  // namespace sendaro
