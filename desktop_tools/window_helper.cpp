#include "window_helper.h"

#include <string_view>

namespace sendaro {

using namespace boundary;

namespace {

// Compared byte by byte in ASCII, whatever the locale: a double-byte character never matches.
bool IsRestore(const NarrowText& state) {
  constexpr std::string_view kRestore = "restore";
  if (!state || state->size() != kRestore.size()) return false;
  for (size_t i = 0; i < kRestore.size(); ++i) {
    char c = (*state)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kRestore[i]) return false;
  }
  return true;
}

}  // namespace

int32_t CWindowHelper::SetWindowState(NarrowText state) {
  ComPtr<IHostFrame> frame = finder_.FindFrame();
  if (!frame) return -1;
  if (IsRestore(state))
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
