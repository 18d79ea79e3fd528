#pragma once
// Bytes carried as text: two upper-case hexadecimal digits a byte, most significant first. Shared
// by the classes of this library that carry bytes in strings.
#include <cstddef>
#include <string>
#include <string_view>

namespace sendaro {

// 2n characters for n bytes.
std::string HexEncode(std::string_view bytes);
// Writes 2 × `count` characters to `out` (no terminator).
void HexEncodeTo(const unsigned char* bytes, size_t count, char* out);

// Never fails: characters are taken in pairs, the first as the high digit; a character c is worth
// c - 48 when its code is at most 64, else c - 55, and the byte is (16 × high + low) mod 256. A
// last character without a partner is dropped.
std::string HexDecode(std::string_view text);
// Writes `text.size() / 2` bytes to `out`.
void HexDecodeTo(std::string_view text, char* out);

}  // namespace sendaro
