#pragma once
// What the hosting browser offers a control about the window that shows its document: the
// browser window of the page, or the popup window when the page runs in one. A control's site
// hands it out through ISite::QueryService(SID_HostFrame, IHostFrame::iid, ...); a site that is
// not the hosting browser's (a script object has none, `agentdesk script` offers none) answers
// E_NOINTERFACE, and then the control has no frame.
//
// The page thread calls these; each returns once the browser has done what it asks (or failed).
// Bounds are the outer window's, in screen pixels, as the page's window.screenX, screenY,
// outerWidth and outerHeight give them.
#include <cstdint>

#include "boundary/objects/com_ptr.h"

namespace boundary {

constexpr GUID SID_HostFrame = MakeGuid("{2E3238F2-A90A-4FF4-B7C0-30DD555A9D5A}");

enum class FrameState : int32_t { Normal, Maximized, Minimized, FullScreen };

struct FrameBounds {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;

  friend bool operator==(const FrameBounds&, const FrameBounds&) = default;
};

struct IHostFrame : IUnknown {
  static constexpr IID iid = MakeGuid("{2D048321-80F5-4D94-9FDB-0806CD9F1C78}");

  virtual HRESULT GetState(FrameState* state) = 0;
  // Back to the normal state, from maximized, minimized or full screen alike.
  virtual HRESULT Restore() = 0;
  // Shows the window in the state it is in: a minimized window stays minimized, a maximized one
  // maximized.
  virtual HRESULT Show() = 0;
  virtual HRESULT GetBounds(FrameBounds* bounds) = 0;
  // Moves and sizes the window. Only a window in the normal state takes bounds: callers restore
  // first.
  virtual HRESULT SetBounds(const FrameBounds& bounds) = 0;
  // Raises the window above the others.
  virtual HRESULT Raise() = 0;

 protected:
  ~IHostFrame() = default;
};

}  // namespace boundary
