#pragma once
// PlayBackX as the host sees it: dispatch, an event interface without events, and embedding (the
// control is invisible at run time) around CPlayBackX.
#include "boundary/automation_object.h"
#include "boundary/control.h"
#include "boundary/events.h"
#include "boundary/object.h"
#include "playbackx.h"

namespace ombrix {

class PlayBackXObject final : public boundary::AutomationObject<boundary::IOleObject> {
 public:
  PlayBackXObject();
  ~PlayBackXObject() override;

  static const boundary::ClassInfo& Class();

  // IOleObject
  boundary::HRESULT SetClientSite(boundary::ISite* site) override;
  boundary::HRESULT GetClientSite(boundary::ISite** site) override;
  boundary::HRESULT DoVerb(int32_t verb) override;
  boundary::HRESULT Close() override;
  boundary::HRESULT GetMiscStatus(uint32_t* status) override;

 private:
  CPlayBackX m_ctrl;

  boundary::ComPtr<boundary::ISite> m_site;
};

}  // namespace ombrix
