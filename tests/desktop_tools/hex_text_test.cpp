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

// Long texts go through the codec's block paths: every character value as a high and as a low
// digit, and every byte, give what the plain rules give.
TEST(HexText, LongTextsFollowTheSameRules) {
  auto value = [](unsigned char c) { return c <= 64 ? c - 48 : c - 55; };
  std::string text;
  for (int high = 0; high < 256; ++high)
    for (int low = 0; low < 256; ++low) text += {static_cast<char>(high), static_cast<char>(low)};
  text += "7";  // an odd length and a tail shorter than a block
  std::string bytes = HexDecode(text);
  ASSERT_EQ(bytes.size(), 256u * 256u);
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto high = static_cast<unsigned char>(text[2 * i]),
         low = static_cast<unsigned char>(text[2 * i + 1]);
    ASSERT_EQ(static_cast<unsigned char>(bytes[i]), (16 * value(high) + value(low)) & 0xFF)
        << "pair " << int(high) << "," << int(low);
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded = HexEncode(bytes.substr(0, 256 * 3 + 5));
  for (size_t i = 0; i < encoded.size() / 2; ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    ASSERT_EQ(encoded.substr(2 * i, 2), std::string({kDigits[byte >> 4], kDigits[byte & 0xF]}))
        << "byte " << i;
  }
}

}  // namespace
