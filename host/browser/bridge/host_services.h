#pragma once
// What the hosting browser offers the controls embedded in one of its documents as services of
// their site (printing the document, the window that shows it), found by the document's id.
#include <string>

#include "boundary/objects/com_ptr.h"

namespace agentdesk::browser {

class HostServices {
 public:
  virtual ~HostServices() = default;
  // E_NOINTERFACE when the browser offers no such service for the document (not one of its
  // documents, or gone).
  virtual boundary::HRESULT QueryService(const std::string& documentId,
                                         const boundary::GUID& service, const boundary::IID& iid,
                                         void** object) = 0;
};

}  // namespace agentdesk::browser
