// Code-page conversion both ways: any bytes and any UTF-16 units convert, and text that came from
// a conversion survives the way back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "boundary/values/codepage.h"

namespace {

const char* const kCodePages[] = {"CP936", "UTF-8", "CP1252", "CP950", "SHIFT_JIS", "ISO-8859-1"};

std::u16string Units(const uint8_t* data, size_t size) {
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2)
    units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string codePage = kCodePages[data[0] % std::size(kCodePages)];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // Narrow to UTF-16 and back: the narrow form of decoded text decodes to the same text.
  std::u16string wide = boundary::FromCodePage(bytes, codePage);
  if (wide.size() > bytes.size()) std::abort();  // never more units than bytes
  std::string narrow = boundary::ToCodePage(wide, codePage);
  if (boundary::FromCodePage(narrow, codePage) != wide) std::abort();

  // UTF-16 units to narrow text and back.
  std::u16string units = Units(data + 1, size - 1);
  std::string encoded = boundary::ToCodePage(units, codePage);
  std::u16string decoded = boundary::FromCodePage(encoded, codePage);
  if (boundary::ToCodePage(decoded, codePage) != encoded) std::abort();

  // The JSON transport's UTF-8 helpers.
  std::string utf8 = boundary::ToUtf8(units);
  if (boundary::ToUtf8(boundary::FromUtf8(utf8)) != utf8) std::abort();
  boundary::FromUtf8(bytes);

  // The process's own code page.
  boundary::FromAnsi(boundary::ToAnsi(units));
  return 0;
}
