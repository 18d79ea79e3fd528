#pragma once
// What makes the embedded browser that a control on a bridged document asks its site for
// (SID_SEmbeddedBrowser): the hosting browser supplies it once it runs.
#include <cstdint>
#include <memory>

#include "boundary/controls/embedded_browser.h"

namespace agentdesk::browser {

class DocumentSession;

class ControlFrameFactory {
 public:
  virtual ~ControlFrameFactory() = default;
  // On the document's page thread, for the control `objectId` of `document`; nullptr when there
  // is no browser to make a frame in.
  virtual boundary::ComPtr<boundary::IEmbeddedBrowser> MakeFrame(
      std::weak_ptr<DocumentSession> document, int64_t objectId) = 0;
};

}  // namespace agentdesk::browser
