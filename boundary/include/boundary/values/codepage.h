#pragma once
// Conversion between boundary strings (UTF-16) and narrow text in the process's ANSI code page.
#include <optional>
#include <string>
#include <string_view>

#include "boundary/values/bstr.h"

namespace boundary {

// The code page used by the narrow-text components: AGENTDESK_CODEPAGE when it names a code page
// iconv knows, otherwise CP936. Read once per process.
const std::string& AnsiCodePage();

// Non-empty when AGENTDESK_CODEPAGE was set but unusable; says why and what is used instead.
const std::string& AnsiCodePageWarning();

// UTF-16 to the ANSI code page. Each unit that cannot be mapped (or an unpaired surrogate) becomes
// '?', and conversion goes on.
std::string ToAnsi(std::u16string_view text);

// The ANSI code page to UTF-16. Each byte that does not start a valid character becomes '?'.
std::u16string FromAnsi(std::string_view text);

// The same, with an explicit code page (tests, and the web bridge's UTF-8 paths).
std::string ToCodePage(std::u16string_view text, const std::string& codePage);
std::u16string FromCodePage(std::string_view text, const std::string& codePage);

// UTF-8 helpers for the host's JSON transport; invalid input becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Narrow text in the ANSI code page as the system takes names and command lines: UTF-8 (the way
// the Windows narrow calls converted to the system's Unicode form).
inline std::string AnsiToSystem(std::string_view ansi) {
  return ToUtf8(FromAnsi(ansi));
}

// A boundary string as a narrow-text component takes it: a null string stays null, and the text
// ends at its first zero character, as a narrow C string does.
inline std::optional<std::string> ToAnsi(const BStr& text) {
  if (text.IsNull()) return std::nullopt;
  std::u16string_view whole(text.Text());
  return ToAnsi(whole.substr(0, whole.find(u'\0')));
}
inline BStr FromAnsi(const std::optional<std::string>& text) {
  if (!text) return BStr::Null();
  return BStr(FromAnsi(std::string_view(*text)));
}

// Plain strings would otherwise be ambiguous between the view and the BStr/optional forms.
inline std::string ToAnsi(const std::u16string& text) {
  return ToAnsi(std::u16string_view(text));
}
inline std::string ToAnsi(const char16_t* text) {
  return ToAnsi(std::u16string_view(text));
}
inline std::u16string FromAnsi(const std::string& text) {
  return FromAnsi(std::string_view(text));
}
inline std::u16string FromAnsi(const char* text) {
  return FromAnsi(std::string_view(text));
}

}  // namespace boundary
