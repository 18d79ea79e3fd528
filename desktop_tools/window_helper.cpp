#include "window_helper.h"

#include <strings.h>

namespace sendaro {

using namespace boundary;

int32_t CWindowHelper::SetWindowState(NarrowText state) {
  ComPtr<IHostFrame> frame = finder_.FindFrame();
  if (!frame) return -1;
  if (state && strcasecmp(state->c_str(), "restore") == 0)
    frame->Restore();
  else
    frame->Show();
  frame->Raise();
  return 0;
}

int32_t CWindowHelper::ResizeWindow(int32_t width, int32_t height) {
  ComPtr<IHostFrame> frame = finder_.FindFrame();
  if (!frame) return -1;
  // The browser takes bounds only in the normal state, and the corner to keep is that state's.
  FrameState state = FrameState::Normal;
  if (Succeeded(frame->GetState(&state)) && state != FrameState::Normal) frame->Restore();
  FrameBounds bounds;
  if (Succeeded(frame->GetBounds(&bounds))) {
    if (width > 0) bounds.width = width;
    if (height > 0) bounds.height = height;
    frame->SetBounds(bounds);
  }
  frame->Raise();
  return 0;
}

}  // namespace sendaro
