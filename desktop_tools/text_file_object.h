#pragma once
// TextFile as the page sees it: dispatch around CTextFile.
#include "boundary/objects/automation_object.h"
#include "boundary/objects/dispatch.h"
#include "boundary/objects/object.h"
#include "text_file.h"

namespace sendaro {

class TextFileObject final : public boundary::AutomationObject<> {
 public:
  TextFileObject() : AutomationObject(Class(), &m_file) {}
  static const boundary::ClassInfo& Class();

 private:
  CTextFile m_file;  // a file still open is closed with the object
};

}  // namespace sendaro
