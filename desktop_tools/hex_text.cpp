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
  // Each character's digit value modulo 256; the byte is (16 × high + low) modulo 256, so only
  // these low eight bits matter.
  static const struct Values {
    uint8_t of[256];
    Values() {
      for (int c = 0; c < 256; ++c)
        of[c] = static_cast<uint8_t>(DigitValue(static_cast<unsigned char>(c)));
    }
  } kValues;
  const auto* digits = reinterpret_cast<const unsigned char*>(text.data());
  std::string bytes(text.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(static_cast<uint8_t>(kValues.of[digits[2 * i]] << 4) +
                                 kValues.of[digits[2 * i + 1]]);
  }
  return bytes;
}

}  // namespace sendaro
