#pragma once
// BinaryFile as the page sees it: dispatch and embedding (invisible at run time) around
// CBinaryFile; its folder picker is the site's.
#include "binary_file.h"
#include "boundary/controls/embedded_object.h"
#include "boundary/objects/object.h"

namespace sendaro {

class BinaryFileObject final : public boundary::EmbeddedObject<>, private FolderPicker {
 public:
  BinaryFileObject();

  static const boundary::ClassInfo& Class();

 private:
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& confirmLabel) override;

  CBinaryFile m_file;  // a file still open is closed with the object
};

}  // namespace sendaro
