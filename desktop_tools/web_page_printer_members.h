#pragma once
// The member tables of WebPagePrinter: IWebPagePrinter and its event interface, which has no
// events.
#include "boundary/objects/dispatch.h"

namespace sendaro {

// Members run on a CWebPagePrinter.
const boundary::InterfaceInfo& WebPagePrinterDispatch();
const boundary::InterfaceInfo& WebPagePrinterEventsTable();

}  // namespace sendaro
