#include "hex_text.h"

namespace sendaro {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int DigitValue(unsigned char c) {
  return c <= 64 ? c - 48 : c - 55;
}

}  // namespace

void HexEncodeTo(const unsigned char* bytes, size_t count, char* out) {
  for (size_t i = 0; i < count; ++i) {
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 0x0F];
  }
}

std::string HexEncode(std::string_view bytes) {
  std::string text(bytes.size() * 2, '\0');
  HexEncodeTo(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text.data());
  return text;
}

std::string HexDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = DigitValue(static_cast<unsigned char>(text[i]));
    int low = DigitValue(static_cast<unsigned char>(text[i + 1]));
    // Digits outside 0-9A-F give values outside 0-15; the sum is taken modulo 256.
    bytes += static_cast<char>(static_cast<unsigned>(16 * high + low) & 0xFFu);
  }
  return bytes;
}

}  // namespace sendaro
