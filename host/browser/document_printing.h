#pragma once
// Printing a document of the hosting browser, with its print template.
//
// The template URI names a print stylesheet. It is resolved against the document's address and
// loaded by the document itself (a <link rel="stylesheet" media="print">, so under the page's own
// rules), and applies only while printing: its @page rules and their margin boxes (@top-center,
// @bottom-right, counter(page)...) lay out every printed page's header and footer, its other rules
// what the document looks like on paper. A stylesheet that does not load within a bound prints
// the document plainly and says so on standard error.
//
// A print goes to the user's default CUPS destination: Page.printToPDF renders the window's top
// document (the one the control's window shows, as the page's own print would) and
// platform::PrintPdf hands the PDF over as one job. A preview is the browser's own print preview
// of that document (window.print()), with the template in place until the preview closes.
// Failures go to standard error, one line each, never to the page.
#include <memory>
#include <string>

#include "boundary/controls/host_document.h"
#include "boundary/objects/object.h"
#include "devtools_client.h"
#include "page_services.h"
#include "page_targets.h"

namespace agentdesk::browser {

// The document a control is embedded in: what it asks is queued for the printing thread.
class HostDocument final : public boundary::ComObject<boundary::IHostDocument> {
 public:
  HostDocument(std::weak_ptr<BrowserServices> services, std::string documentId)
      : services_(std::move(services)), documentId_(std::move(documentId)) {}

  boundary::HRESULT PrintPreview(std::u16string_view templateUri) override;
  boundary::HRESULT Print(std::u16string_view templateUri) override;

 private:
  boundary::HRESULT Queue(std::u16string_view templateUri, bool preview);

  const std::weak_ptr<BrowserServices> services_;
  const std::string documentId_;
};

// Runs one print on the printing thread, bounded in each step.
void PrintDocument(DevToolsClient& client, const DocumentPage& page, const PrintRequest& request);

}  // namespace agentdesk::browser
