#pragma once
// A page of the hosting browser as a control reaches it through its site: a document that keeps
// what it was asked to print, and a frame window with a state and bounds that behaves as the
// browser's does (bounds are taken only in the normal state; restoring brings back the normal
// bounds). The browser itself is not part of these tests; these stand in for it.
#include <ostream>
#include <string>
#include <vector>

#include "boundary/controls/control.h"
#include "boundary/controls/host_document.h"
#include "boundary/controls/host_frame.h"
#include "boundary/objects/object.h"
#include "boundary/values/codepage.h"

namespace boundary {
// Readable bounds in test failures.
inline void PrintTo(const FrameBounds& b, std::ostream* out) {
  *out << "(" << b.left << "," << b.top << " " << b.width << "x" << b.height << ")";
}
}  // namespace boundary

namespace testsupport {

using boundary::FrameBounds;
using boundary::FrameState;

class FakeDocument final : public boundary::ComObject<boundary::IHostDocument> {
 public:
  boundary::HRESULT PrintPreview(std::u16string_view templateUri) override {
    calls.push_back("PrintPreview " + boundary::ToUtf8(templateUri));
    return answer;
  }
  boundary::HRESULT Print(std::u16string_view templateUri) override {
    calls.push_back("Print " + boundary::ToUtf8(templateUri));
    return answer;
  }

  boundary::HRESULT answer = boundary::S_OK;
  std::vector<std::string> calls;
};

class FakeFrame final : public boundary::ComObject<boundary::IHostFrame> {
 public:
  static constexpr FrameBounds kScreen{0, 0, 1920, 1080};
  static constexpr FrameBounds kMinimized{-32000, -32000, 160, 28};

  boundary::HRESULT GetState(FrameState* out) override {
    calls.push_back("GetState");
    *out = state;
    return boundary::S_OK;
  }
  boundary::HRESULT Restore() override {
    calls.push_back("Restore");
    state = FrameState::Normal;
    return boundary::S_OK;
  }
  boundary::HRESULT Show() override {
    calls.push_back("Show");
    return boundary::S_OK;
  }
  boundary::HRESULT GetBounds(FrameBounds* out) override {
    calls.push_back("GetBounds");
    *out = Bounds();
    return boundary::S_OK;
  }
  boundary::HRESULT SetBounds(const FrameBounds& bounds) override {
    if (state != FrameState::Normal) {
      calls.push_back("SetBounds refused");
      return boundary::E_FAIL;
    }
    calls.push_back("SetBounds");
    normal = bounds;
    return boundary::S_OK;
  }
  boundary::HRESULT Raise() override {
    calls.push_back("Raise");
    return boundary::S_OK;
  }

  // What the window looks like on the screen now.
  FrameBounds Bounds() const {
    if (state == FrameState::Normal) return normal;
    return state == FrameState::Minimized ? kMinimized : kScreen;
  }

  FrameState state = FrameState::Normal;
  FrameBounds normal{100, 50, 1024, 700};
  std::vector<std::string> calls;
};

// The site the hosting browser gives a control; either service may be missing, as from a site
// that is not the browser's.
class FakeHostSite final : public boundary::ComObject<boundary::ISite> {
 public:
  FakeHostSite(boundary::ComPtr<FakeDocument> document, boundary::ComPtr<FakeFrame> frame)
      : document_(std::move(document)), frame_(std::move(frame)) {}

  int32_t MessageBox(std::u16string_view, std::u16string_view, uint32_t) override {
    ++dialogs;
    return 1;
  }
  boundary::HRESULT ShowPropertyPages(boundary::IUnknown*,
                                      const std::vector<boundary::CLSID>&) override {
    ++dialogs;
    return boundary::S_OK;
  }
  boundary::HRESULT QueryService(const boundary::GUID& service, const boundary::IID& iid,
                                 void** object) override {
    *object = nullptr;
    if (service == boundary::SID_HostDocument && document_)
      return document_->QueryInterface(iid, object);
    if (service == boundary::SID_HostFrame && frame_) return frame_->QueryInterface(iid, object);
    return boundary::E_NOINTERFACE;
  }
  boundary::HRESULT BrowseForFolder(std::u16string_view, std::u16string_view,
                                    std::u16string*) override {
    ++dialogs;
    return boundary::S_FALSE;
  }

  int dialogs = 0;  // no control here ever shows one

 private:
  boundary::ComPtr<FakeDocument> document_;
  boundary::ComPtr<FakeFrame> frame_;
};

}  // namespace testsupport
