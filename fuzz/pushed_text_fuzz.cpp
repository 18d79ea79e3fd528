// Pushed texts from the CTI server, through the dispatcher into a control with a window on a page
// thread, so the bridge raises the events and frees the text blocks as it does for the page.
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>

#include "boundary/apartments/page_thread.h"
#include "corvane_ctrl.h"

namespace {

class QuietEvents : public corvane::CorvaneEvents {
 public:
  void Deliver(boundary::DISPID, std::span<const boundary::Variant>) override {}
  boundary::ComPtr<boundary::IUnknown> KeepAlive() override { return {}; }
  void ReportError(const std::string&) override {}
};

struct Fixture {
  QuietEvents events;
  boundary::PageThread page;
  std::unique_ptr<corvane::CCorvaneCtrl> ctrl;
  Fixture() {
    page.Run([this] {
      ctrl = std::make_unique<corvane::CCorvaneCtrl>(events);
      if (!ctrl->CreateControlWindow(page.Apartment())) std::abort();
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* f = new Fixture;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Texts are cut at NUL bytes, as several arrive one after another on one connection.
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    f->ctrl->HandlePushedText(input.substr(start, end - start));
    start = end + 1;
  }
  // Posted after the texts' messages, so they have all been raised once it has run.
  std::promise<void> served;
  f->page.Apartment()->PostTask([&] { served.set_value(); });
  served.get_future().wait();
  // The fields the texts changed read back consistently on the page thread.
  f->page.Run([&] {
    f->ctrl->GetsCPID();
    f->ctrl->GetCalledAddress();
    f->ctrl->GetCallingAddress();
    f->ctrl->GetUUIData();
    f->ctrl->GetCallType();
    f->ctrl->GetCurrentStatus();
    f->ctrl->GetAgentResStatus();
  });
  return 0;
}
