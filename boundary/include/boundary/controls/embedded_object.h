#pragma once
// A component object that a page embeds: it keeps the site the page gives it, answers its misc
// status, and activates without a window of its own. A class that does more on a verb or on
// Close overrides DoVerb or Close and calls these for the rest.
#include "boundary/controls/control.h"
#include "boundary/objects/automation_object.h"

namespace boundary {

template <typename... Extra>
class EmbeddedObject : public AutomationObject<IOleObject, Extra...> {
 public:
  EmbeddedObject(const ClassInfo& info, void* target, uint32_t miscStatus)
      : AutomationObject<IOleObject, Extra...>(info, target), miscStatus_(miscStatus) {}

  HRESULT SetClientSite(ISite* site) override {
    m_site = ComPtr<ISite>(site);
    return S_OK;
  }
  HRESULT GetClientSite(ISite** site) override {
    if (!site) return E_POINTER;
    *site = ComPtr<ISite>(m_site).Detach();
    return S_OK;
  }
  // The standard activation verbs need nothing; other verbs are not offered.
  HRESULT DoVerb(int32_t verb) override {
    if (verb > 0 || verb < OLEIVERB_INPLACEACTIVATE) return E_NOTIMPL;
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }
  HRESULT GetMiscStatus(uint32_t* status) override {
    if (!status) return E_POINTER;
    *status = miscStatus_;
    return S_OK;
  }

 protected:
  ComPtr<ISite> m_site;

 private:
  uint32_t miscStatus_;
};

}  // namespace boundary
