#pragma once
// The member table of TextFile: ITextFile (no events).
#include "boundary/objects/dispatch.h"

namespace sendaro {

// Members run on a CTextFile.
const boundary::InterfaceInfo& TextFileDispatch();

}  // namespace sendaro
