/*
 * Prints the hosting browser's document, or opens its preview, with a print stylesheet put in
 * place for the occasion. HostDocument turns a control's request into a queued PrintRequest;
 * PrintDocument later carries it out in steps: insert the template link, have the browser render a
 * PDF, remove the link, decode the PDF and pass it to the platform's printer. A template that
 * fails is reported and the print goes on without it, while a failed rendering ends it.
 */
#include "document_printing.h"

#include <atomic>
#include <boost/beast/core/detail/base64.hpp>
#include <iostream>

#include "boundary/values/codepage.h"
#include "platform/printer.h"

namespace agentdesk::browser {
namespace {

using namespace boundary;
using nlohmann::json;
using std::chrono::milliseconds;

constexpr milliseconds kTemplateBound{10000};
// Longer than the template's bound, so the page's own timer fires first and its answer can say
// that the stylesheet was late.
constexpr milliseconds kEvaluateBound = kTemplateBound + milliseconds(5000);
constexpr milliseconds kRenderBound{60000};
constexpr size_t kMaxTitle = 200;
constexpr size_t kMaxLogged = 300;

// Puts the template in place in the document and waits for it; answers what failed ("" when it
// loaded), the document's title and address. With `preview`, the preview opens once this has
// answered, and the template goes when it closes.
constexpr char kPlaceTemplate[] = R"((async (uri, marker, preview, bound) => {
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.media = "print";
  link.setAttribute("data-agentdesk-print", marker);
  let failure = "";
  try {
    link.href = new URL(uri, document.baseURI).href;
    failure = await new Promise((resolve) => {
      link.onload = () => resolve("");
      link.onerror = () => resolve("it cannot be loaded");
      setTimeout(() => resolve("it did not load within " + bound + " ms"), bound);
      (document.head || document.documentElement).appendChild(link);
    });
  } catch (error) {
    failure = String(error);
  }
  if (failure) link.remove();
  if (preview) setTimeout(() => { try { window.print(); } finally { link.remove(); } }, 0);
  return {failure, title: document.title, url: location.href};
}))";

// Text from the page or the browser, made fit for one line of standard error.
std::string OneLine(std::string text) {
  // Cuts by bytes, so the result has at most 303 with the dots. Control characters, newlines among
  // them, become '?' below and cannot break the message into several lines.
  if (text.size() > kMaxLogged) text = text.substr(0, kMaxLogged) + "...";
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

std::optional<std::string> Base64Decoded(const std::string& encoded) {
  std::string bytes(boost::beast::detail::base64::decoded_size(encoded.size()), '\0');
  auto [written, read] =
      boost::beast::detail::base64::decode(bytes.data(), encoded.data(), encoded.size());
  // The decoder stops at the first character outside the alphabet; just padding may follow it.
  // "QUI=" gives "AB" with 3 characters read and '=' left, while "QU!I" is refused.
  if (encoded.find_first_not_of('=', read) != std::string::npos) return std::nullopt;
  bytes.resize(written);
  return bytes;
}

}  // namespace

HRESULT HostDocument::PrintPreview(std::u16string_view templateUri) {
  return Queue(templateUri, true);
}

HRESULT HostDocument::Print(std::u16string_view templateUri) {
  return Queue(templateUri, false);
}

// S_OK means that the request was queued, not that it printed. E_FAIL comes back when the services
// have gone or do not take the request.
HRESULT HostDocument::Queue(std::u16string_view templateUri, bool preview) {
  std::shared_ptr<BrowserServices> services = services_.lock();
  if (!services) return E_FAIL;
  return services->QueuePrint({documentId_, ToUtf8(templateUri), preview}) ? S_OK : E_FAIL;
}

void PrintDocument(DevToolsClient& client, const DocumentPage& page, const PrintRequest& request) {
  static std::atomic<uint64_t> prints{0};
  // A number of its own for each print, so the cleanup below removes this print's link and leaves
  // one that belongs to an open preview.
  std::string marker = std::to_string(++prints);
  const char* what = request.preview ? "the print preview" : "printing";

  // The arguments are written as JSON literals, which keeps quotes in the address from ending the
  // script's string. The expression ends like ("a.css", "7", false, 10000).
  std::string expression =
      std::string(kPlaceTemplate) + "(" +
      json(request.templateUri).dump(-1, ' ', false, json::error_handler_t::replace) + ", " +
      json(marker).dump() + ", " + (request.preview ? "true" : "false") + ", " +
      std::to_string(kTemplateBound.count()) + ")";
  DevToolsReply placed = client.Call("Runtime.evaluate",
                                     {{"expression", expression},
                                      {"awaitPromise", true},
                                      {"returnByValue", true},
                                      {"userGesture", true}},
                                     page.sessionId, kEvaluateBound);
  // Null when the call failed or the script gave no value; the checks for an object below rest on
  // that.
  json answer =
      placed.ok ? placed.result.value("result", json::object()).value("value", json()) : json();
  std::string url = answer.is_object() ? Text(answer, "url") : "";
  std::string where = url.empty() ? "" : " of " + OneLine(url);
  std::string templateUri = OneLine(request.templateUri);
  if (!answer.is_object()) {
    std::cerr << "agentdesk: " << what << where << ": the print template " << templateUri
              << " could not be put in place ("
              << (placed.ok ? "the document did not answer" : OneLine(placed.error))
              << "); the document prints without it\n";
  } else if (std::string failure = Text(answer, "failure"); !failure.empty()) {
    std::cerr << "agentdesk: " << what << where << ": the print template " << templateUri
              << " is left out: " << OneLine(failure) << "\n";
  }
  if (request.preview) {
    // The script has already scheduled the preview when it answered, so print() is asked for here
    // just when it did not. Send does not wait for the reply.
    if (!answer.is_object())
      client.Send("Runtime.evaluate", {{"expression", "window.print()"}, {"userGesture", true}},
                  page.sessionId);
    return;
  }

  DevToolsReply rendered =
      client.Call("Page.printToPDF", {{"printBackground", true}, {"preferCSSPageSize", true}},
                  page.sessionId, kRenderBound);
  // Sent before the result is looked at, so the link goes after a failed rendering too.
  client.Send("Runtime.evaluate",
              {{"expression", "document.querySelectorAll('link[data-agentdesk-print=\"" + marker +
                                  "\"]').forEach((link) => link.remove())"}},
              page.sessionId);
  if (!rendered.ok) {
    std::cerr << "agentdesk: printing" << where << " failed: the browser did not render it ("
              << OneLine(rendered.error) << ")\n";
    return;
  }
  std::optional<std::string> pdf = Base64Decoded(Text(rendered.result, "data"));
  // A reply without data decodes to an empty string, which is refused here as well.
  if (!pdf || pdf->empty()) {
    std::cerr << "agentdesk: printing" << where << " failed: the browser's PDF is not base64\n";
    return;
  }
  std::string title = answer.is_object() ? Text(answer, "title") : "";
  if (title.empty()) title = url.empty() ? "agentdesk" : url;
  if (title.size() > kMaxTitle) {
    // Steps back from byte 200 while it is a continuation byte. If a three-byte character fills
    // bytes 199 to 201, the cut moves to 199 and drops it whole.
    size_t end = kMaxTitle;
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
    title.resize(end);  // whole UTF-8 characters only
  }
  platform::PrintOutcome outcome = platform::PrintPdf(*pdf, title);
  if (!outcome.printed)
    std::cerr << "agentdesk: printing" << where << " failed: " << OneLine(outcome.error) << "\n";
}

}  // namespace agentdesk::browser
