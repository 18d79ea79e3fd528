#pragma once
// Restoring, showing, resizing and raising the browser window that shows the control's page.
#include <cstdint>

#include "boundary/controls/host_frame.h"
#include "boundary/objects/binding.h"

namespace sendaro {

using boundary::NarrowText;

// Where the helper finds the browser's frame window.
class FrameFinder {
 public:
  // Empty when there is no frame: the control is not active in a page of the hosting browser.
  virtual boundary::ComPtr<boundary::IHostFrame> FindFrame() = 0;

 protected:
  ~FrameFinder() = default;
};

class CWindowHelper {
 public:
  explicit CWindowHelper(FrameFinder& finder) : finder_(finder) {}

  // IWindowHelper. Each answers -1 when there is no frame, otherwise 0 (what the browser makes of
  // the request is not looked at).
  // "restore" in any case brings the frame back to its normal state; any other text shows it in
  // the state it is in. Then the frame is raised.
  int32_t SetWindowState(NarrowText state);
  // Keeps the top-left corner and sets each dimension that is greater than 0; a frame that is not
  // in its normal state is restored first. Then the frame is raised.
  int32_t ResizeWindow(int32_t width, int32_t height);

 private:
  FrameFinder& finder_;
};

}  // namespace sendaro
