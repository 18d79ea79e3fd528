/*
 * Converts GUIDs to and from their braced text form. Printing uses upper case, while parsing takes
 * either case but insists on the exact length, braces and dashes.
 */
#include "boundary/values/guid.h"

#include <cstdio>

namespace boundary {
namespace {

// Two braces, four dashes and 32 hex digits; the ending NUL is not counted.
constexpr size_t kGuidTextLength = 38;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `from`; false when any is not a hex digit.
bool ReadHex(std::string_view text, size_t from, int digits, uint32_t* value) {
  // At most eight digits fit in the 32 bits. "1F" gives 1 * 16 + 15 = 31.
  uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    int digit = HexValue(text[from + i]);
    if (digit < 0) return false;
    result = result * 16 + static_cast<uint32_t>(digit);
  }
  *value = result;
  return true;
}

}  // namespace

std::string ToString(const GUID& guid) {
  char buffer[kGuidTextLength + 1];
  std::snprintf(buffer, sizeof(buffer), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                guid.data1, guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2],
                guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return std::string(buffer, kGuidTextLength);
}

std::optional<GUID> ParseGuid(std::string_view text) {
  // Comes first because the fixed positions read below rely on this length.
  if (text.size() != kGuidTextLength) return std::nullopt;
  if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
      text[37] != '}')
    return std::nullopt;
  GUID guid;
  uint32_t value = 0;
  if (!ReadHex(text, 1, 8, &value)) return std::nullopt;
  guid.data1 = value;
  if (!ReadHex(text, 10, 4, &value)) return std::nullopt;
  guid.data2 = static_cast<uint16_t>(value);
  if (!ReadHex(text, 15, 4, &value)) return std::nullopt;
  guid.data3 = static_cast<uint16_t>(value);
  // Where each byte's two digits start. The step from 22 to 25 passes over the dash at 24.
  static constexpr size_t kByteOffsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(text, kByteOffsets[i], 2, &value)) return std::nullopt;
    guid.data4[i] = static_cast<uint8_t>(value);
  }
  return guid;
}

}  // namespace boundary
