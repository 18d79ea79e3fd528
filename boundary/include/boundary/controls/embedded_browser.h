#pragma once
// A second browser inside a control: the frame a container offers through the control's site, and
// the size the container gives the control it lays out.
//
// A control asks its site for it with QueryService(SID_SEmbeddedBrowser, IEmbeddedBrowser::iid)
// when it is sited. Each request makes a new frame, owned by the control that asked: its last
// Release removes the frame and lets go of every reference the frame's pages still hold (objects
// the control handed them among them). A site that offers no frame answers E_NOINTERFACE.
//
// Every operation is called on the control's page thread. Objects handed to a page, and those a
// page hands back, live on that thread: the page's calls on them are made there
// (IApartment::Call from whichever thread hears from the page).
#include <cstdint>
#include <string_view>

#include "boundary/objects/dispatch.h"

namespace boundary {

constexpr GUID SID_SEmbeddedBrowser = MakeGuid("{E2EA8522-C9C7-45DE-8710-308AE9E2B2CC}");

// What a script sees for an object that is not set; the browser's answer while it holds no
// document.
constexpr HRESULT BROWSER_E_NODOCUMENT = MakeCode(0x800A005B);

struct IEmbeddedBrowser : IUnknown {
  static constexpr IID iid = MakeGuid("{ED0A1DF7-6C08-457C-8D56-3AA6EB249804}");

  // Starts loading `url` and returns before the new document exists: until it does, the
  // previous document (or none) stays the current one. Fails only when loading cannot start.
  virtual HRESULT Navigate(std::u16string_view url) = 0;

  // The current document's window: calls and property reads by name on it reach the page's
  // global script names. BROWSER_E_NODOCUMENT while no document is loaded.
  virtual HRESULT DocumentWindow(ComPtr<IDispatch>* window) = 0;

  // Calls the current document's global function `name` with `argument` and hands back what it
  // returned. The page's script runs while the caller waits; the wait serves the calls marshalled
  // to the page thread (WaitServingCalls), so the page may call back into the objects it holds,
  // `argument` included, before it returns. Fails while there is no document or no function of
  // that name, when the function throws, and when the page does not answer within a bound.
  virtual HRESULT CallGlobal(std::u16string_view name, const Variant& argument,
                             Variant* result) = 0;

  // Places the frame within the control: twips from the control's top left corner (15 twips to
  // a CSS pixel).
  virtual HRESULT Place(int32_t left, int32_t top, int32_t width, int32_t height) = 0;
};

// The container's side of a control's size: the box the container lays the control out in, in
// twips. The control answers GetExtent with its default size until the container sets one, and
// resizes its face on every SetExtent.
struct IControlExtent : IUnknown {
  static constexpr IID iid = MakeGuid("{3C1801AE-1486-406E-8FA8-331C67B97A89}");
  virtual HRESULT SetExtent(int32_t width, int32_t height) = 0;
  virtual HRESULT GetExtent(int32_t* width, int32_t* height) = 0;
};

}  // namespace boundary
