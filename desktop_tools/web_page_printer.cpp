#include "web_page_printer.h"

#include "boundary/values/codepage.h"

namespace sendaro {

int32_t CWebPagePrinter::Print() {
  return Exec(Command::kPreview);
}

int32_t CWebPagePrinter::PrintDirectly() {
  return Exec(Command::kPrint);
}

int32_t CWebPagePrinter::Exec(Command command) {
  if (m_sTemplateUri.empty()) return 1;
  std::u16string templateUri = boundary::FromAnsi(m_sTemplateUri);
  // Without the hosting browser's document there is nothing to print, and that is not reported.
  if (boundary::ComPtr<boundary::IHostDocument> document = m_document.HostDocument()) {
    if (command == Command::kPreview)
      document->PrintPreview(templateUri);
    else
      document->Print(templateUri);
  }
  return 0;
}

}  // namespace sendaro
