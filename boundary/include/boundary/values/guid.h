#pragma once
// Class, interface and library identifiers.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace boundary {

struct GUID {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as the registry writes it.
std::string ToString(const GUID& guid);

// Accepts the braced form above in either case; nullopt for anything else.
std::optional<GUID> ParseGuid(std::string_view text);

// Compile-time parse of a braced GUID literal; malformed input fails to compile.
consteval GUID MakeGuid(const char (&text)[39]) {
  auto hex = [](char c) -> uint32_t {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    throw "bad hex digit in GUID literal";
  };
  auto field = [&](int from, int digits) {
    uint32_t value = 0;
    for (int i = 0; i < digits; ++i) value = value * 16 + hex(text[from + i]);
    return value;
  };
  if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
      text[37] != '}')
    throw "bad GUID literal";
  GUID guid;
  guid.data1 = field(1, 8);
  guid.data2 = static_cast<uint16_t>(field(10, 4));
  guid.data3 = static_cast<uint16_t>(field(15, 4));
  guid.data4[0] = static_cast<uint8_t>(field(20, 2));
  guid.data4[1] = static_cast<uint8_t>(field(22, 2));
  for (int i = 0; i < 6; ++i) guid.data4[2 + i] = static_cast<uint8_t>(field(25 + 2 * i, 2));
  return guid;
}

}  // namespace boundary
