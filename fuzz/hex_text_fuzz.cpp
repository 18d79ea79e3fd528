// Hex text: any text decodes by the digit rule and any bytes encode as "%02X" would (the block
// paths checked against the plain rule), and encoded bytes come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hex_text.h"

namespace {

int DigitValue(unsigned char c) {
  return c <= 64 ? c - 48 : c - 55;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string bytes = sendaro::HexDecode(text);
  if (bytes.size() != size / 2) std::abort();
  for (size_t i = 0; i < bytes.size(); ++i) {
    int value = 16 * DigitValue(data[2 * i]) + DigitValue(data[2 * i + 1]);
    if (static_cast<unsigned char>(bytes[i]) != static_cast<unsigned char>(value & 0xFF))
      std::abort();
  }
  std::string encoded = sendaro::HexEncode(text);
  if (encoded.size() != 2 * size || sendaro::HexDecode(encoded) != text) std::abort();
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < size; ++i)
    if (encoded[2 * i] != kDigits[data[i] >> 4] || encoded[2 * i + 1] != kDigits[data[i] & 0xF])
      std::abort();
  return 0;
}
