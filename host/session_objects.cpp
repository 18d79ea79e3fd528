/*
 * Turns calls from the session's objects into protocol messages. Events have their arguments
 * converted and go through WriteEvent, where a hook may take them; dialog requests go straight to
 * Write as lines. Nothing here waits for the page: each dialog call returns a fixed answer at
 * once. Both classes keep a plain reference to the session, which must outlive them.
 */
#include "session_objects.h"

#include "boundary/values/codepage.h"
#include "script_session.h"

namespace agentdesk {

using namespace boundary;

EventSink::EventSink(ScriptSession& session, int64_t objectId, const InterfaceInfo& events)
    : session_(session), objectId_(objectId), events_(events) {}

HRESULT EventSink::GetIDsOfNames(std::u16string_view name, DISPID* id) {
  return GetIdOfName(events_, name, id);
}

HRESULT EventSink::Invoke(DISPID id, uint16_t, std::span<const Variant> args, Variant*,
                          ExcepInfo*) {
  const MemberInfo* event = nullptr;
  // With duplicate ids the last member wins. An id that is not listed is still reported, with its
  // decimal number as the event name.
  for (const MemberInfo& member : events_.members)
    if (member.id == id) event = &member;
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  // An object passed as an argument gets a protocol id here, so the page can call it afterwards.
  for (const Variant& arg : args) values.push_back(VariantToJson(arg, session_));
  session_.WriteEvent({{"event", event ? std::string(event->name) : std::to_string(id)},
                       {"object", objectId_},
                       {"args", values}});
  return S_OK;
}

int32_t HostSite::MessageBox(std::u16string_view text, std::u16string_view caption,
                             uint32_t style) {
  session_.Write({{"site", "MessageBox"},
                  {"object", objectId_},
                  {"text", ToUtf8(text)},
                  {"caption", ToUtf8(caption)},
                  {"style", style}});
  return 1;
}

HRESULT HostSite::ShowPropertyPages(IUnknown*, const std::vector<CLSID>& pages) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const CLSID& page : pages) list.push_back(ToString(page));
  session_.Write({{"site", "PropertyPages"}, {"object", objectId_}, {"pages", list}});
  return S_OK;
}

HRESULT HostSite::QueryService(const GUID&, const IID&, void** object) {
  // Cleared so that a caller ignoring the failure code does not use a stale pointer.
  if (object) *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT HostSite::BrowseForFolder(std::u16string_view title, std::u16string_view confirmLabel,
                                  std::u16string* folder) {
  session_.Write({{"site", "FolderDialog"},
                  {"object", objectId_},
                  {"title", ToUtf8(title)},
                  {"confirm", ToUtf8(confirmLabel)}});
  if (folder) folder->clear();
  // S_FALSE is a success code, so a caller testing only for failure must also notice the empty
  // folder.
  return S_FALSE;
}

}  // namespace agentdesk
