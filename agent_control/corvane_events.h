#pragma once
// The agent control's events (_DCorvaneEvents), each declared once: the event table, the
// identifiers and the values of each raise follow from these declarations.
#include <string>

#include "boundary/objects/event_declaration.h"

namespace corvane {

using boundary::NarrowText;

inline constexpr boundary::EventDeclaration<> kOnLogon{"OnLogon", 1};
inline constexpr boundary::EventDeclaration<> kOnLogout{"OnLogout", 2};
inline constexpr boundary::EventDeclaration<NarrowText> kOnPopupPage{"OnPopupPage", 3, {"sPage"}};
inline constexpr boundary::EventDeclaration<NarrowText, NarrowText> kOnReceiveEvent{
    "OnReceiveEvent", 4, {"sReaction", "sEvent"}};
inline constexpr boundary::EventDeclaration<NarrowText, NarrowText> kOnAgentResChanged{
    "OnAgentResChanged", 5, {"sAction", "sAgentRes"}};

// Where the control's events go (Raise); called on the page's thread only.
class CorvaneEvents : public boundary::EventRaiser {
 public:
  // A reference that keeps the control alive while the bridge raises events: a sink may release
  // the page's last reference from inside one.
  virtual boundary::ComPtr<boundary::IUnknown> KeepAlive() = 0;
  // Shows a failure to the user (the one failure that is shown: a form POST that failed).
  virtual void ReportError(const std::string& text) = 0;

 protected:
  ~CorvaneEvents() = default;
};

}  // namespace corvane
