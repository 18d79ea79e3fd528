#pragma once
// Events of a control driven directly, without a page: nothing is raised anywhere.
#include <string>

#include "corvane_ctrl.h"

namespace corvanetest {

class QuietEvents : public corvane::CorvaneEvents {
 public:
  void OnLogon() override {}
  void OnLogout() override {}
  void OnPopupPage(const boundary::NarrowText&) override {}
  void OnReceiveEvent(const boundary::NarrowText&, const boundary::NarrowText&) override {}
  void OnAgentResChanged(const boundary::NarrowText&, const boundary::NarrowText&) override {}
  boundary::ComPtr<boundary::IUnknown> KeepAlive() override { return {}; }
  void ReportError(const std::string&) override {}
};

}  // namespace corvanetest
