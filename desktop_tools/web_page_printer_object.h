#pragma once
// WebPagePrinter as the page sees it: dispatch, an event interface without events, and embedding
// (invisible at run time) around CWebPagePrinter; the document it prints is its site's.
#include "boundary/controls/embedded_object.h"
#include "boundary/objects/object.h"
#include "web_page_printer.h"

namespace sendaro {

class WebPagePrinterObject final : public boundary::EmbeddedObject<>, private PrintedDocument {
 public:
  WebPagePrinterObject();

  static const boundary::ClassInfo& Class();

 private:
  boundary::ComPtr<boundary::IHostDocument> HostDocument() override;

  CWebPagePrinter m_printer;
};

}  // namespace sendaro
