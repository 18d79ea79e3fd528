#pragma once
// What the hosting browser offers a control about the document that embeds it: printing that
// document. A control's site hands it out through
// ISite::QueryService(SID_HostDocument, IHostDocument::iid, ...); a site that is not the
// hosting browser's (a script object has none, `agentdesk script` offers none) answers
// E_NOINTERFACE, and then there is no document to print.
//
// The page thread calls these. Neither waits for the printing: each asks the browser for it and
// returns. The caller does not look at the result; the browser reports its own failures on
// standard error, never to the page.
//
// The template URI names a print template: what it lays out (the pages' header and footer, say)
// and how it is loaded are the browser's to decide. A template that cannot be loaded prints the
// document without it.
#include <string_view>

#include "boundary/objects/com_ptr.h"

namespace boundary {

constexpr GUID SID_HostDocument = MakeGuid("{65D416A2-2D4B-4AAE-83E4-1AD643F3A861}");

struct IHostDocument : IUnknown {
  static constexpr IID iid = MakeGuid("{61971AE1-E731-4683-9667-B74FFB23EEFF}");

  // Opens the browser's print preview of the document, laid out by the template at
  // `templateUri` (never empty).
  virtual HRESULT PrintPreview(std::u16string_view templateUri) = 0;
  // Prints the document, laid out by the template, on the user's default printer without a
  // dialog.
  virtual HRESULT Print(std::u16string_view templateUri) = 0;

 protected:
  ~IHostDocument() = default;
};

}  // namespace boundary
