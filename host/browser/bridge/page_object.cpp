/*
 * Lets a component call an object that lives in a page's script. A name is first turned into an
 * identifier, and Invoke turns that back into the name, converts the arguments to JSON and has the
 * document session ask the page. The page's answer then becomes either a result or a raised
 * exception. The name table is shared between threads under the mutex, while the conversion and
 * the call run on the page's thread.
 */
#include "page_object.h"

#include "boundary/apartments/apartment.h"
#include "boundary/values/codepage.h"
#include "bridge_limits.h"
#include "document_session.h"

namespace agentdesk::browser {

using namespace boundary;
using json = nlohmann::ordered_json;

namespace {

// Flags may be combined, and the first match wins: method and property get together (1 | 2) are
// sent as "call".
const char* KindOf(uint16_t flags) {
  if (flags & DISPATCH_METHOD) return "call";
  if (flags & DISPATCH_PROPERTYGET) return "get";
  if (flags & DISPATCH_PROPERTYPUTREF) return "putref";
  return "put";
}

}  // namespace

PageObject::PageObject(std::weak_ptr<DocumentSession> document, int64_t number)
    : document_(std::move(document)), number_(number) {}

HRESULT PageObject::GetIDsOfNames(std::u16string_view name, DISPID* id) {
  if (!id) return E_POINTER;
  if (name.empty()) {
    *id = 0;
    return S_OK;
  }
  boundary::MutexLock lock(mutex_);
  // An identifier is the name's position plus one, so entries must never be removed or reordered.
  // The first name asked for gets 1, the second 2, and asking again gives the same number.
  // Matching is exact, including case.
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) {
      *id = static_cast<DISPID>(i + 1);
      return S_OK;
    }
  }
  // Names already known still resolve when the table is full; only new ones are turned away.
  if (names_.size() >= limits::kMaxPageObjectNames) return DISP_E_UNKNOWNNAME;
  names_.emplace_back(name);
  *id = static_cast<DISPID>(names_.size());
  return S_OK;
}

std::optional<std::string> PageObject::NameOf(DISPID id) {
  if (id == 0) return std::string();
  boundary::MutexLock lock(mutex_);
  if (id < 0 || static_cast<size_t>(id) > names_.size()) return std::nullopt;
  return ToUtf8(names_[id - 1]);
}

HRESULT PageObject::Invoke(DISPID id, uint16_t flags, std::span<const Variant> args,
                           Variant* result, ExcepInfo* excep) {
  // The object does not keep its document alive, but this lock does for the length of the call.
  std::shared_ptr<DocumentSession> document = document_.lock();
  if (!document) return RPC_E_DISCONNECTED;
  if (document->OnPageThread()) return InvokeOnPage(*document, id, flags, args, result, excep);
  HRESULT hr = S_OK;
  // The lambda writes to hr and uses the caller's arguments by reference, so it must have finished
  // when Call returns. A failure to get across to the thread takes precedence over hr, which would
  // still be S_OK.
  HRESULT marshalled = document->Apartment()->Call(
      [&] { hr = InvokeOnPage(*document, id, flags, args, result, excep); });
  return Failed(marshalled) ? marshalled : hr;
}

HRESULT PageObject::InvokeOnPage(DocumentSession& document, DISPID id, uint16_t flags,
                                 std::span<const Variant> args, Variant* result, ExcepInfo* excep) {
  return CallGuarded(
      [&]() -> HRESULT {
        std::optional<std::string> name = NameOf(id);
        if (!name) return DISP_E_MEMBERNOTFOUND;
        json values = json::array();
        for (const Variant& arg : args) values.push_back(document.ValueToPage(arg));
        json answer = document.CallPage(
            {{"pageObject", number_}, {"kind", KindOf(flags)}, {"name", *name}, {"args", values}},
            limits::kPageCallTimeout);
        if (auto error = answer.find("error"); error != answer.end()) {
          HRESULT code = error->value("code", static_cast<int32_t>(E_FAIL));
          return RaiseException(excep, code, FromUtf8(error->value("message", std::string())));
        }
        // A function that returned nothing answers without a value: the empty variant.
        Variant value;
        // The value is converted even when the caller wants no result, so a bad value is still
        // reported. The caller's result is written only on success.
        if (auto ok = answer.find("ok"); ok != answer.end()) {
          HRESULT hr = document.ValueFromPage(*ok, &value);
          if (Failed(hr)) return hr;
        }
        if (result) *result = std::move(value);
        return S_OK;
      },
      excep);
}

}  // namespace agentdesk::browser
