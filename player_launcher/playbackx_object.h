#pragma once
// PlayBackX as the host sees it: dispatch, an event interface without events, and embedding (the
// control is invisible at run time) around CPlayBackX.
#include "boundary/controls/embedded_object.h"
#include "boundary/objects/events.h"
#include "boundary/objects/object.h"
#include "playbackx.h"

namespace ombrix {

class PlayBackXObject final : public boundary::EmbeddedObject<> {
 public:
  PlayBackXObject();
  ~PlayBackXObject() override;

  static const boundary::ClassInfo& Class();

 private:
  CPlayBackX m_ctrl;
};

}  // namespace ombrix
