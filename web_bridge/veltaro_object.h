#pragma once
// Veltaro as the host sees it: dispatch, an event interface without events, embedding (a visible
// control the container sizes) around the Veltaro logic, and the browser its site offers.
#include "boundary/controls/embedded_browser.h"
#include "boundary/controls/embedded_object.h"
#include "veltaro.h"

namespace veltaro {

class VeltaroObject final : public boundary::EmbeddedObject<boundary::IControlExtent> {
 public:
  VeltaroObject();
  ~VeltaroObject() override;

  static const boundary::ClassInfo& Class();

  // The site's embedded browser becomes the control's `web`.
  boundary::HRESULT SetClientSite(boundary::ISite* site) override;
  boundary::HRESULT Close() override;

  boundary::HRESULT SetExtent(int32_t width, int32_t height) override;
  boundary::HRESULT GetExtent(int32_t* width, int32_t* height) override;

 private:
  Veltaro m_ctrl;
};

}  // namespace veltaro
