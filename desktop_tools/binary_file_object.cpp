#include "binary_file_object.h"

#include "binary_file_members.h"
#include "boundary/class_identities.h"
#include "boundary/codepage.h"

namespace sendaro {

using namespace boundary;

namespace {

// Invisible at run time (0x20591).
constexpr uint32_t kMiscStatus = 132497;

}  // namespace

const ClassInfo& BinaryFileObject::Class() {
  static const ClassInfo info{kBinaryFile.name, kBinaryFile.clsid, &BinaryFileDispatch(), nullptr};
  return info;
}

HRESULT BinaryFileObject::SetClientSite(ISite* site) {
  m_site = ComPtr<ISite>(site);
  return S_OK;
}

HRESULT BinaryFileObject::GetClientSite(ISite** site) {
  if (!site) return E_POINTER;
  *site = ComPtr<ISite>(m_site).Detach();
  return S_OK;
}

// Activation needs nothing of the control: it has no window and no property pages.
HRESULT BinaryFileObject::DoVerb(int32_t verb) {
  if (verb > 0 || verb < OLEIVERB_INPLACEACTIVATE) return E_NOTIMPL;
  return S_OK;
}

HRESULT BinaryFileObject::Close() {
  return S_OK;
}

HRESULT BinaryFileObject::GetMiscStatus(uint32_t* status) {
  if (!status) return E_POINTER;
  *status = kMiscStatus;
  return S_OK;
}

std::optional<std::string> BinaryFileObject::PickFolder(const std::string& title,
                                                        const std::string& confirmLabel) {
  // Without a site there is no page to show a dialog in: that counts as cancelled.
  ComPtr<ISite> site = m_site;
  if (!site) return std::nullopt;
  std::u16string folder;
  if (site->BrowseForFolder(FromUtf8(title), FromUtf8(confirmLabel), &folder) != S_OK ||
      folder.empty())
    return std::nullopt;
  return ToAnsi(folder);
}

}  // namespace sendaro
