/*
 * Binds the names and numeric ids that a page's script uses to the methods of CWebPagePrinter, and
 * describes an event interface that carries nothing but its name and id.
 */
#include "web_page_printer_members.h"

#include "boundary/objects/binding.h"
#include "boundary/objects/event_declaration.h"
#include "sendaro_identities.h"
#include "web_page_printer.h"

namespace sendaro {

using namespace boundary;

const InterfaceInfo& WebPagePrinterDispatch() {
  using C = CWebPagePrinter;
  // Built on the first call and shared by later ones, so the returned reference stays valid.
  // TemplateUri's getter and setter share id 1, being one property.
  static const InterfaceInfo table{"IWebPagePrinter",
                                   kWebPagePrinter.dispatchIid,
                                   {
                                       PropertyGet<&C::GetTemplateUri>("TemplateUri", 1),
                                       PropertyPut<&C::PutTemplateUri>("TemplateUri", 1),
                                       Method<&C::Print>("Print", 2),
                                       Method<&C::PrintDirectly>("PrintDirectly", 3),
                                   }};
  return table;
}

const InterfaceInfo& WebPagePrinterEventsTable() {
  static const InterfaceInfo table =
      EventInterface("_IWebPagePrinterEvents", kWebPagePrinter.eventsIid);
  return table;
}

}  // namespace sendaro
