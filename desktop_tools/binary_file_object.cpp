#include "binary_file_object.h"

#include "binary_file_members.h"
#include "boundary/values/codepage.h"
#include "sendaro_identities.h"

namespace sendaro {

using namespace boundary;

namespace {

// Invisible at run time (0x20591).
constexpr uint32_t kMiscStatus = 132497;

}  // namespace

BinaryFileObject::BinaryFileObject()
    : EmbeddedObject(Class(), &m_file, kMiscStatus), m_file(*this) {}

const ClassInfo& BinaryFileObject::Class() {
  static const ClassInfo info{kBinaryFile.name, kBinaryFile.clsid, &BinaryFileDispatch(), nullptr};
  return info;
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
