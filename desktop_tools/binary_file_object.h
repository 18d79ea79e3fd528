#pragma once
// BinaryFile as the page sees it: dispatch and embedding (invisible at run time) around
// CBinaryFile; its folder picker is the site's.
#include "binary_file.h"
#include "boundary/automation_object.h"
#include "boundary/control.h"
#include "boundary/object.h"

namespace sendaro {

class BinaryFileObject final : public boundary::AutomationObject<boundary::IOleObject>,
                               private FolderPicker {
 public:
  BinaryFileObject() : AutomationObject(Class(), &m_file), m_file(*this) {}

  static const boundary::ClassInfo& Class();

  // IOleObject
  boundary::HRESULT SetClientSite(boundary::ISite* site) override;
  boundary::HRESULT GetClientSite(boundary::ISite** site) override;
  boundary::HRESULT DoVerb(int32_t verb) override;
  boundary::HRESULT Close() override;
  boundary::HRESULT GetMiscStatus(uint32_t* status) override;

 private:
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& confirmLabel) override;

  boundary::ComPtr<boundary::ISite> m_site;
  CBinaryFile m_file;  // a file still open is closed with the object
};

}  // namespace sendaro
