// The hex text codec shared by the library's classes.
#include "hex_text.h"

#include <gtest/gtest.h>

namespace {

using sendaro::HexDecode;
using sendaro::HexEncode;

TEST(HexText, EncodesTwoUpperCaseDigitsPerByte) {
  EXPECT_EQ(HexEncode(std::string("\x41\x00\xFF", 3)), "4100FF");
  EXPECT_EQ(HexEncode("\xAB\xcd\x0f"), "ABCD0F");
  EXPECT_EQ(HexEncode("\x01\x23\x45\x67\x89\xAB\xCD"), "0123456789ABCD");
  EXPECT_EQ(HexEncode(""), "");
}

TEST(HexText, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(HexEncode(all).size(), 512u);
  EXPECT_EQ(HexDecode(HexEncode(all)), all);
}

TEST(HexText, DecodingNeverFailsAndFollowsTheDigitRule) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"4F4B", "OK"},
      {"00", std::string(1, '\0')},
      // Lower-case letters are worth their code - 55: 'f' 47, 'b' 43, 'o' 56, 'k' 52.
      {"6f6b", "\x8F\x8B"},
      {"ok", std::string(1, static_cast<char>((16 * 56 + 52) % 256))},
      {"G0", std::string(1, static_cast<char>(16 * 16))},  // 'G' is 16: 256 mod 256
      {"!!", std::string(1, static_cast<char>((16 * -15 - 15) & 0xFF))},
      {"\xFF\xFF", std::string(1, static_cast<char>((16 * 200 + 200) & 0xFF))},
      {"414", "A"},  // the last character has no partner
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HexDecode(c.text), c.bytes) << c.text;
}

}  // namespace
