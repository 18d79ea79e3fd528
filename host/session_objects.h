#pragma once
// What the session gives the objects it holds: an event sink per advised object, and a site for
// embedded controls.
#include "boundary/controls/control.h"
#include "boundary/objects/object.h"

namespace agentdesk {

class ScriptSession;

// Writes each event it receives as {"event":name,"object":n,"args":[...]}.
class EventSink final : public boundary::ComObject<boundary::IDispatch> {
 public:
  EventSink(ScriptSession& session, int64_t objectId, const boundary::InterfaceInfo& events);

  boundary::HRESULT GetIDsOfNames(std::u16string_view name, boundary::DISPID* id) override;
  boundary::HRESULT Invoke(boundary::DISPID id, uint16_t flags,
                           std::span<const boundary::Variant> args, boundary::Variant* result,
                           boundary::ExcepInfo* excep) override;
  const boundary::InterfaceInfo* GetTypeInfo() override { return &events_; }

 private:
  ScriptSession& session_;
  int64_t objectId_;
  const boundary::InterfaceInfo& events_;
};

// The page side of an embedded control. Dialogs become protocol messages: the page sees what was
// asked and the control gets the answer of a user who pressed OK.
class HostSite final : public boundary::ComObject<boundary::ISite> {
 public:
  HostSite(ScriptSession& session, int64_t objectId) : session_(session), objectId_(objectId) {}

  int32_t MessageBox(std::u16string_view text, std::u16string_view caption,
                     uint32_t style) override;
  boundary::HRESULT ShowPropertyPages(boundary::IUnknown* object,
                                      const std::vector<boundary::CLSID>& pages) override;
  boundary::HRESULT QueryService(const boundary::GUID& service, const boundary::IID& iid,
                                 void** object) override;
  // Written as a protocol message; answered as a user who cancels (no folder is chosen for the
  // page without a person to choose it).
  boundary::HRESULT BrowseForFolder(std::u16string_view title, std::u16string_view confirmLabel,
                                    std::u16string* folder) override;

 private:
  ScriptSession& session_;
  int64_t objectId_;
};

}  // namespace agentdesk
