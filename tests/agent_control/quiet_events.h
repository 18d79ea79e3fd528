#pragma once
// Events of a control driven directly, without a page: nothing is raised anywhere.
#include <string>

#include "corvane_ctrl.h"

namespace corvanetest {

class QuietEvents : public corvane::CorvaneEvents {
 public:
  void Deliver(boundary::DISPID, std::span<const boundary::Variant>) override {}
  boundary::ComPtr<boundary::IUnknown> KeepAlive() override { return {}; }
  void ReportError(const std::string&) override {}
};

}  // namespace corvanetest
