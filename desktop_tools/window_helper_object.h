#pragma once
// WindowHelper as the page sees it: dispatch and embedding around CWindowHelper. It is visible at
// run time: activation gives it a window of its own in the page, and only while it has that window
// does it look for the browser's frame, which its site offers.
#include "boundary/apartments/apartment.h"
#include "boundary/controls/embedded_object.h"
#include "boundary/objects/object.h"
#include "window_helper.h"

namespace sendaro {

class WindowHelperObject final : public boundary::EmbeddedObject<boundary::IOleWindow>,
                                 private FrameFinder,
                                 private boundary::IWindowProc {
 public:
  WindowHelperObject();
  ~WindowHelperObject() override;

  static const boundary::ClassInfo& Class();

  // IOleObject
  boundary::HRESULT DoVerb(int32_t verb) override;
  boundary::HRESULT Close() override;
  // IOleWindow
  boundary::HRESULT GetWindow(boundary::HWND* window) override;

 private:
  boundary::ComPtr<boundary::IHostFrame> FindFrame() override;
  // The window draws nothing here and handles no message.
  boundary::LRESULT WindowProc(boundary::HWND, boundary::UINT, boundary::WPARAM,
                               boundary::LPARAM) override {
    return 0;
  }
  void DestroyControlWindow();

  CWindowHelper m_helper;
  boundary::HWND m_hWnd = 0;
  boundary::ComPtr<boundary::IApartment> m_apartment;  // the one m_hWnd belongs to
};

}  // namespace sendaro
