#include "boundary/values/guid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace boundary {
namespace {

constexpr GUID kSample = MakeGuid("{00112233-4455-6677-8899-aabbccddeeff}");

TEST(GuidTest, ToStringIsBracedUpperCaseInFieldOrder) {
  EXPECT_EQ(ToString(kSample), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(ToString(GUID{}), "{00000000-0000-0000-0000-000000000000}");
  // Leading zeros of every field are kept.
  GUID small{0x1, 0x2, 0x3, {0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB}};
  EXPECT_EQ(ToString(small), "{00000001-0002-0003-0405-060708090A0B}");
}

TEST(GuidTest, ParseReadsEveryFieldInEitherCase) {
  for (const char* text :
       {"{00112233-4455-6677-8899-AABBCCDDEEFF}", "{00112233-4455-6677-8899-aabbccddeeff}",
        "{00112233-4455-6677-8899-AaBbCcDdEeFf}"}) {
    SCOPED_TRACE(text);
    std::optional<GUID> parsed = ParseGuid(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->data1, 0x00112233u);
    EXPECT_EQ(parsed->data2, 0x4455);
    EXPECT_EQ(parsed->data3, 0x6677);
    EXPECT_EQ(parsed->data4,
              (std::array<uint8_t, 8>{0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  }
}

TEST(GuidTest, RoundTripsThroughText) {
  for (GUID guid : {kSample, GUID{}, MakeGuid("{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"),
                    MakeGuid("{00020400-0000-0000-C000-000000000046}")}) {
    EXPECT_EQ(ParseGuid(ToString(guid)), guid) << ToString(guid);
  }
}

TEST(GuidTest, ParseRejectsMalformedText) {
  const std::vector<std::string> rejected = {
      "",
      "00112233-4455-6677-8899-AABBCCDDEEFF",     // no braces
      "(00112233-4455-6677-8899-AABBCCDDEEFF)",   // wrong brackets
      "{00112233-4455-6677-8899-AABBCCDDEEFF",    // missing closing brace
      "{00112233-4455-6677-8899-AABBCCDDEEFF}x",  // trailing text
      " {00112233-4455-6677-8899-AABBCCDDEEFF}",  // leading space
      "{0112233-4455-6677-8899-AABBCCDDEEFF}",    // short first field
      "{00112233-4455-6677-8899-AABBCCDDEEFF0}",  // long last field
      "{001122334-455-6677-8899-AABBCCDDEEFF}",   // hyphen moved
      "{00112233-4455-6677-8899_AABBCCDDEEFF}",   // wrong separator
      "{00112233-4455-6677-88994AABBCCDDEEFF}",   // separator replaced by a digit
      "{0011223G-4455-6677-8899-AABBCCDDEEFF}",   // not a hex digit
      "{+0112233-4455-6677-8899-AABBCCDDEEFF}",   // sign a number parser would take
      "{ 0112233-4455-6677-8899-AABBCCDDEEFF}",   // space a number parser would skip
      "{0x112233-4455-6677-8899-AABBCCDDEEFF}",   // hex prefix
      "{00112233-4455-6677-8899-AABBCCDDEE-F}",   // hyphen inside a field
      std::string("{00112233-4455-6677-8899-AABBCCDDEE\0F}", 38),
  };
  for (const std::string& text : rejected) {
    EXPECT_EQ(ParseGuid(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace boundary
