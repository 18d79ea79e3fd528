#include "hex_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace sendaro {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int DigitValue(unsigned char c) {
  return c <= 64 ? c - 48 : c - 55;
}

}  // namespace

void HexEncodeTo(const unsigned char* bytes, size_t count, char* out) {
  // Each byte's two digits as they lie in memory, so that four bytes become one 8-byte store:
  // a transfer encodes every byte of its file.
  static const struct Pairs {
    uint16_t of[256];
    Pairs() {
      for (int c = 0; c < 256; ++c) {
        char digits[2] = {kDigits[c >> 4], kDigits[c & 0x0F]};
        std::memcpy(&of[c], digits, 2);
      }
    }
  } kPairs;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= count; i += 4) {
      uint64_t text = uint64_t{kPairs.of[bytes[i]]} | uint64_t{kPairs.of[bytes[i + 1]]} << 16 |
                      uint64_t{kPairs.of[bytes[i + 2]]} << 32 |
                      uint64_t{kPairs.of[bytes[i + 3]]} << 48;
      std::memcpy(out + 2 * i, &text, sizeof text);
    }
  }
  for (; i < count; ++i) std::memcpy(out + 2 * i, &kPairs.of[bytes[i]], 2);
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
