#pragma once
// An object of a page's script handed to a component (a callback object): an automation object
// whose calls go back to that page. Names are given identifiers as they are asked for, as a
// script engine's objects do; identifier 0 is the object's own value (calling a function).
#include <memory>
#include <string>
#include <vector>

#include "boundary/apartments/mutex.h"
#include "boundary/objects/dispatch.h"
#include "boundary/objects/object.h"

namespace agentdesk::browser {

class DocumentSession;

class PageObject final : public boundary::ComObject<boundary::IDispatch> {
 public:
  PageObject(std::weak_ptr<DocumentSession> document, int64_t number);

  int64_t Number() const { return number_; }

  boundary::HRESULT GetIDsOfNames(std::u16string_view name, boundary::DISPID* id) override
      EXCLUDES(mutex_);
  // From any thread: the call runs on the page's thread. RPC_E_DISCONNECTED once the page ended.
  boundary::HRESULT Invoke(boundary::DISPID id, uint16_t flags,
                           std::span<const boundary::Variant> args, boundary::Variant* result,
                           boundary::ExcepInfo* excep) override;
  const boundary::InterfaceInfo* GetTypeInfo() override { return nullptr; }

 private:
  boundary::HRESULT InvokeOnPage(DocumentSession& document, boundary::DISPID id, uint16_t flags,
                                 std::span<const boundary::Variant> args, boundary::Variant* result,
                                 boundary::ExcepInfo* excep);
  std::optional<std::string> NameOf(boundary::DISPID id) EXCLUDES(mutex_);

  const std::weak_ptr<DocumentSession> document_;
  const int64_t number_;
  boundary::Mutex mutex_;
  std::vector<std::u16string> names_ GUARDED_BY(mutex_);  // identifier i + 1
};

}  // namespace agentdesk::browser
