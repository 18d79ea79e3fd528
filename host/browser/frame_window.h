#pragma once
// The window that shows a control's document: the browser window of its page, or the popup
// window the page runs in. Over Browser.getWindowForTarget and Browser.setWindowBounds, raised
// with Page.bringToFront. The window manager carries a change out after the browser has asked for
// it, so each change waits (bounded) until the window shows it.
#include <memory>
#include <optional>
#include <string>

#include "boundary/controls/host_frame.h"
#include "boundary/objects/object.h"
#include "page_services.h"

namespace agentdesk::browser {

class FrameWindow final : public boundary::ComObject<boundary::IHostFrame> {
 public:
  FrameWindow(std::weak_ptr<BrowserServices> services, std::string documentId)
      : services_(std::move(services)), documentId_(std::move(documentId)) {}

  boundary::HRESULT GetState(boundary::FrameState* state) override;
  boundary::HRESULT Restore() override;
  boundary::HRESULT Show() override;
  boundary::HRESULT GetBounds(boundary::FrameBounds* bounds) override;
  boundary::HRESULT SetBounds(const boundary::FrameBounds& bounds) override;
  boundary::HRESULT Raise() override;

 private:
  struct Window {
    int64_t id = 0;
    boundary::FrameState state = boundary::FrameState::Normal;
    boundary::FrameBounds bounds;
    std::string pageSession;
  };
  // The window as the browser has it now; nullopt when the document or the browser has gone.
  std::optional<Window> Look(DevToolsClient& client, const PageTargets& targets);
  // The window as it is now, outside the browser's services; nullopt when it has gone.
  std::optional<Window> Current();
  // Asks for `bounds` and waits until `shown` answers true of the window, or the bound passes.
  template <typename Shown>
  boundary::HRESULT Change(const nlohmann::json& bounds, Shown shown);

  const std::weak_ptr<BrowserServices> services_;
  const std::string documentId_;
};

}  // namespace agentdesk::browser
