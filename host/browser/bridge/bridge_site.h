#pragma once
// The site of a control embedded in a bridged document: its message box is a dialog in that
// page which the agent answers, its folder picker the desktop's folder chooser, its services the
// hosting browser's for that document (host_services.h), and its property pages show nothing.
// The component's call waits for the answer while the page thread keeps serving the page's calls.
#include <memory>

#include "boundary/controls/control.h"
#include "boundary/objects/object.h"
#include "control_frames.h"

namespace agentdesk::browser {

class DocumentSession;

class BridgeSite final : public boundary::ComObject<boundary::ISite> {
 public:
  BridgeSite(std::weak_ptr<DocumentSession> document, int64_t objectId,
             std::shared_ptr<ControlFrameFactory> frames = nullptr)
      : document_(std::move(document)), objectId_(objectId), frames_(std::move(frames)) {}

  // The button the agent pressed; 0 when the page could not be asked.
  int32_t MessageBox(std::u16string_view text, std::u16string_view caption,
                     uint32_t style) override;
  boundary::HRESULT ShowPropertyPages(boundary::IUnknown* object,
                                      const std::vector<boundary::CLSID>& pages) override;
  boundary::HRESULT QueryService(const boundary::GUID& service, const boundary::IID& iid,
                                 void** object) override;
  boundary::HRESULT BrowseForFolder(std::u16string_view title, std::u16string_view confirmLabel,
                                    std::u16string* folder) override;

 private:
  const std::weak_ptr<DocumentSession> document_;
  const int64_t objectId_;
  const std::shared_ptr<ControlFrameFactory> frames_;
};

}  // namespace agentdesk::browser
