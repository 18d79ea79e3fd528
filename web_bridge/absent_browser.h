#pragma once
// The browser of a control whose site offers none (a script host, or no site at all): loading
// starts and never ends, so no document ever appears and the frame has nowhere to be placed.
#include "boundary/controls/embedded_browser.h"

namespace veltaro {

// One shared, stateless instance; its references count nothing.
boundary::IEmbeddedBrowser* AbsentBrowser();

}  // namespace veltaro
