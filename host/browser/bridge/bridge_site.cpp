/*
 * Answers a control's requests by asking its page, the desktop or the hosting browser. The site
 * holds its document weakly and locks it for the length of one call, so a control may keep the
 * site after the document has gone and then gets a plain refusal. The two dialogs go through the
 * document's waiting calls, which belong to its page thread, so they check for that thread first.
 */
#include "bridge_site.h"

#include "boundary/values/codepage.h"
#include "bridge_limits.h"
#include "document_session.h"
#include "folder_chooser.h"

namespace agentdesk::browser {

using namespace boundary;

int32_t BridgeSite::MessageBox(std::u16string_view text, std::u16string_view caption,
                               uint32_t style) {
  std::shared_ptr<DocumentSession> document = document_.lock();
  // The calls below use state that the page thread alone may touch, so another thread gets 0
  // instead of a dialog.
  if (!document || !document->OnPageThread()) return 0;
  nlohmann::ordered_json answer = document->CallPage({{"dialog", "MessageBox"},
                                                      {"object", objectId_},
                                                      {"text", ToUtf8(text)},
                                                      {"caption", ToUtf8(caption)},
                                                      {"style", style}},
                                                     limits::kDialogTimeout);
  auto button = answer.find("ok");
  // An error or a timeout comes back without "ok" and ends as 0; {"ok":1} returns 1.
  if (button == answer.end() || !button->is_number_integer()) return 0;
  return button->get<int32_t>();
}

HRESULT BridgeSite::ShowPropertyPages(IUnknown*, const std::vector<CLSID>&) {
  return S_OK;
}

// The embedded browser is a new frame for each request, the asker's own; the other services are
// the hosting browser's for the document.
HRESULT BridgeSite::QueryService(const GUID& service, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (service == SID_SEmbeddedBrowser) {
    if (!frames_) return E_NOINTERFACE;
    // The factory gets the weak pointer, so this branch works without locking the document.
    ComPtr<IEmbeddedBrowser> frame = frames_->MakeFrame(document_, objectId_);
    return frame ? frame->QueryInterface(iid, object) : E_NOINTERFACE;
  }
  std::shared_ptr<DocumentSession> document = document_.lock();
  if (!document || !document->Services()) return E_NOINTERFACE;
  return document->Services()->QueryService(document->Id(), service, iid, object);
}

HRESULT BridgeSite::BrowseForFolder(std::u16string_view title, std::u16string_view,
                                    std::u16string* folder) {
  if (folder) folder->clear();
  std::shared_ptr<DocumentSession> document = document_.lock();
  if (!document || !document->OnPageThread()) return S_FALSE;
  std::unique_ptr<FolderChooser> chooser = FolderChooser::Open(ToUtf8(title));
  if (!chooser) return S_FALSE;
  // A chooser still open when the bound passes or the page goes is ended with it.
  document->WaitServing([&] { return chooser->Poll(); }, limits::kDialogTimeout);
  std::optional<std::string> chosen = chooser->Folder();
  // Cancelling, a timeout and a failed chooser look alike to the caller: S_FALSE and an empty
  // folder.
  if (!chosen) return S_FALSE;
  if (folder) *folder = FromUtf8(*chosen);
  return S_OK;
}

}  // namespace agentdesk::browser
