/*
 * Joins the printer to its embedding: the object hands itself to m_printer as the source of the
 * document, and looks that document up through its site at each request.
 */
#include "web_page_printer_object.h"

#include "sendaro_identities.h"
#include "site_service.h"
#include "web_page_printer_members.h"

namespace sendaro {

using namespace boundary;

namespace {

// Invisible at run time (0x20591).
constexpr uint32_t kMiscStatus = 132497;

}  // namespace

// The base is constructed before m_printer, so at that point &m_printer is only an address and
// must not be used yet.
WebPagePrinterObject::WebPagePrinterObject()
    : EmbeddedObject(Class(), &m_printer, kMiscStatus), m_printer(*this) {}

const ClassInfo& WebPagePrinterObject::Class() {
  static const ClassInfo info{kWebPagePrinter.name, kWebPagePrinter.clsid,
                              &WebPagePrinterDispatch(), &WebPagePrinterEventsTable()};
  return info;
}

ComPtr<IHostDocument> WebPagePrinterObject::HostDocument() {
  return SiteService<IHostDocument>(m_site, SID_HostDocument);
}

}  // namespace sendaro
