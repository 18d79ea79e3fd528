#pragma once
// Printing or previewing the document that embeds the control, laid out by a print template.
#include <cstdint>
#include <string>

#include "boundary/controls/host_document.h"
#include "boundary/objects/binding.h"

namespace sendaro {

using boundary::NarrowText;

// Where the printer finds the hosting browser's document.
class PrintedDocument {
 public:
  // Empty when the printer is not embedded in a page of the hosting browser.
  virtual boundary::ComPtr<boundary::IHostDocument> HostDocument() = 0;

 protected:
  ~PrintedDocument() = default;
};

class CWebPagePrinter {
 public:
  explicit CWebPagePrinter(PrintedDocument& document) : m_document(document) {}

  // IWebPagePrinter
  std::string GetTemplateUri() { return m_sTemplateUri; }
  void PutTemplateUri(NarrowText value) { m_sTemplateUri = value.value_or(""); }
  // 1 while the template URI is empty; otherwise 0 as soon as the browser has been asked (the
  // preview, or printing on the default printer), whatever the browser makes of it.
  int32_t Print();
  int32_t PrintDirectly();

 private:
  enum class Command { kPreview, kPrint };
  int32_t Exec(Command command);

  PrintedDocument& m_document;
  std::string m_sTemplateUri;
};

}  // namespace sendaro
