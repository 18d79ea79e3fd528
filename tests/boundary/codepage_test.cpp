#include "boundary/values/codepage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace boundary {
namespace {

// u"创建Socket失败！" in the GBK table.
const std::string kChineseGbk =
    "\xB4\xB4\xBD\xA8"
    "Socket"
    "\xCA\xA7\xB0\xDC\xA3\xA1";
const std::u16string kChinese = u"创建Socket失败！";

std::string Hex(std::string_view bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof(buffer), "%02X ", c);
    out += buffer;
  }
  return out;
}

std::string Hex(std::u16string_view units) {
  std::string out;
  char buffer[8];
  for (char16_t c : units) {
    std::snprintf(buffer, sizeof(buffer), "%04X ", static_cast<unsigned>(c));
    out += buffer;
  }
  return out;
}

struct RoundTripCase {
  std::string codePage;
  std::u16string text;
  std::string bytes;
};

// Text every code page can hold exactly, in both directions.
TEST(CodePageTest, ConvertsMappableTextExactlyBothWays) {
  const std::vector<RoundTripCase> cases = {
      {"CP936", kChinese, kChineseGbk},
      {"CP936", u"", ""},
      {"CP936", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"CP936", u"é", "\xA8\xA6"},  // pinyin letter, in GBK
      {"CP936", u"€x", "\x80x"},    // CP936's single byte (GB18030 would write A2 E3)
      {"CP936", u"Ω·", "\xA6\xB8\xA1\xA4"},
      {"CP1252", u"é€", "\xE9\x80"},
      {"UTF-8", u"é创😀", "\xC3\xA9\xE5\x88\x9B\xF0\x9F\x98\x80"},
      // Names in the forms AGENTDESK_CODEPAGE accepts.
      {"936", u"创€", "\xB4\xB4\x80"},
      {"cp936", u"创€", "\xB4\xB4\x80"},
      {" CP936 ", u"创€", "\xB4\xB4\x80"},
      {"1252", u"é", "\xE9"},
      {"utf8", u"é", "\xC3\xA9"},
      {"65001", u"é", "\xC3\xA9"},
      // ASCII must not take the byte-copy path when the code page does not keep ASCII as is.
      {"UTF-16BE", u"Az", std::string("\0A\0z", 4)},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.codePage + ": " + Hex(c.text));
    EXPECT_EQ(Hex(ToCodePage(c.text, c.codePage)), Hex(c.bytes));
    EXPECT_EQ(Hex(FromCodePage(c.bytes, c.codePage)), Hex(c.text));
  }
}

struct EncodeCase {
  std::string codePage;
  std::u16string text;
  std::string expected;
};

TEST(CodePageTest, EachUnmappableCodePointOrLoneSurrogateBecomesOneQuestionMark) {
  const std::vector<EncodeCase> cases = {
      {"CP936", u"创\u0E01建", "\xB4\xB4?\xBD\xA8"},  // Thai letter, not in GBK
      {"CP936", u"a😀b", "a?b"},                       // a pair is one code point
      {"CP936", u"😀😀", "??"},
      {"CP936", u"aäb", "a?b"},
      {"CP936",
       u"a\xD800"
       u"b",
       "a?b"},  // high surrogate without its low half
      {"CP936",
       u"a\xDC00"
       u"b",
       "a?b"},                                 // low surrogate alone
      {"CP936", u"\xDC00\xD800", "??"},        // halves in the wrong order
      {"CP936", u"\xD800\xD83D\xDE00", "??"},  // a lone high, then an unmappable pair
      {"CP936", u"创\xD800", "\xB4\xB4?"},     // high surrogate at the end
      {"CP936", u"\x0E01\x0E01\x0E01", "???"},
      {"CP1252", u"a创b", "a?b"},
      {"UTF-8",
       u"a\xD800"
       u"b",
       "a?b"},  // the code-page path uses '?', not U+FFFD
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.codePage + ": " + Hex(c.text));
    EXPECT_EQ(Hex(ToCodePage(c.text, c.codePage)), Hex(c.expected));
  }
}

struct DecodeCase {
  std::string codePage;
  std::string bytes;
  std::u16string expected;
};

TEST(CodePageTest, EachByteThatStartsNoCharacterBecomesOneQuestionMark) {
  const std::vector<DecodeCase> cases = {
      {"CP936",
       "a\xFF"
       "b",
       u"a?b"},
      {"CP936", "\xB4\xB4\xFF\xBD\xA8", u"创?建"},
      {"CP936", "\x81 x", u"? x"},  // a lead byte whose next byte cannot trail it
      {"CP936",
       "\x81\x7F"
       "A",
       u"?\x7F"
       u"A"},
      {"CP936", "\xFF\xFF", u"??"},
      {"CP936", "ab\xB4", u"ab?"},  // lead byte cut off at the end
      {"CP936", "\xB4\xB4\xB4", u"创?"},
      {"CP936", "\xB4", u"?"},
      {"CP1252",
       "a\x81"
       "b",
       u"a?b"},  // unassigned in CP1252
      {"UTF-8",
       "a\xFF"
       "b",
       u"a?b"},
      {"UTF-8", "a\xE5\x88", u"a?"},  // truncated sequence at the end
      {"UTF-8", "\xC3(", u"?("},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.codePage + ": " + Hex(c.bytes));
    EXPECT_EQ(Hex(FromCodePage(c.bytes, c.codePage)), Hex(c.expected));
  }
}

TEST(CodePageTest, UnknownCodePageNameFallsBackToCp936) {
  EXPECT_EQ(Hex(ToCodePage(kChinese, "NO-SUCH-CODEPAGE")), Hex(kChineseGbk));
  EXPECT_EQ(FromCodePage(kChineseGbk, "NO-SUCH-CODEPAGE"), kChinese);
}

TEST(CodePageTest, NullStaysNullAndEmptyStaysEmpty) {
  EXPECT_EQ(ToAnsi(BStr::Null()), std::nullopt);
  EXPECT_EQ(ToAnsi(BStr(u"")), std::optional<std::string>(""));
  EXPECT_EQ(ToAnsi(BStr(u"ok")), std::optional<std::string>("ok"));

  BStr null = FromAnsi(std::optional<std::string>());
  EXPECT_TRUE(null.IsNull());
  BStr empty = FromAnsi(std::optional<std::string>(""));
  EXPECT_FALSE(empty.IsNull());
  EXPECT_EQ(empty.Text(), u"");
}

TEST(CodePageTest, ProcessDefaultIsCp936) {
  if (std::getenv("AGENTDESK_CODEPAGE") != nullptr) GTEST_SKIP() << "AGENTDESK_CODEPAGE is set";
  EXPECT_EQ(AnsiCodePage(), "CP936");
  EXPECT_EQ(AnsiCodePageWarning(), "");
  EXPECT_EQ(Hex(ToAnsi(kChinese)), Hex(kChineseGbk));
  EXPECT_EQ(FromAnsi(kChineseGbk), kChinese);
  EXPECT_EQ(ToAnsi(u"a😀b"), "a?b");
}

struct OverrideCase {
  const char* value;
  std::string codePage;
  bool warns;
  std::string eAcute;  // u"é" in the chosen code page
};

// The variable is read once per process, so each case runs in a fresh child process.
TEST(AnsiCodePageDeathTest, OverrideVariableIsReadAndCheckedAtStartup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<OverrideCase> cases = {
      {"CP1252", "CP1252", false, "\xE9"},     {"1252", "CP1252", false, "\xE9"},
      {"936", "CP936", false, "\xA8\xA6"},     {"UTF-8", "UTF-8", false, "\xC3\xA9"},
      {"", "CP936", false, "\xA8\xA6"},        {"NO-SUCH-CODEPAGE", "CP936", true, "\xA8\xA6"},
      {"UTF-16BE", "CP936", true, "\xA8\xA6"},  // narrow text must keep ASCII
  };
  for (const OverrideCase& c : cases) {
    EXPECT_EXIT(
        {
          setenv("AGENTDESK_CODEPAGE", c.value, 1);
          const std::string& codePage = AnsiCodePage();
          const std::string& warning = AnsiCodePageWarning();
          bool ok = codePage == c.codePage && warning.empty() == !c.warns &&
                    ToAnsi(u"é") == c.eAcute && FromAnsi(c.eAcute) == u"é";
          std::fprintf(stderr, "code page %s, warning \"%s\"\n", codePage.c_str(), warning.c_str());
          std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << "AGENTDESK_CODEPAGE=\"" << c.value << '"';
  }
}

TEST(CodePageTest, ConvertsFromManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  const std::u16string mixed = kChinese + u"\u0E01é€";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Alternate code pages so that each thread keeps several converters busy.
        if (FromCodePage(ToCodePage(kChinese, "CP936"), "CP936") != kChinese) ++wrong;
        if (ToCodePage(mixed, "CP936") != kChineseGbk + "?\xA8\xA6\x80") ++wrong;
        if (FromCodePage(ToCodePage(mixed, "UTF-8"), "UTF-8") != mixed) ++wrong;
        if (ToCodePage(u"é€", (t + i) % 2 ? "CP1252" : "1252") != "\xE9\x80") ++wrong;
        if (FromCodePage("a\xFF"
                         "b\xB4",
                         "CP936") != u"a?b?")
          ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(CodePageTest, LongTextIsConvertedWhole) {
  // Longer than any first guess at the output size, in both directions.
  std::u16string text;
  std::string bytes;
  for (int i = 0; i < 5000; ++i) {
    text += u"创a\u0E01";
    bytes +=
        "\xB4\xB4"
        "a?";
  }
  EXPECT_EQ(ToCodePage(text, "CP936"), bytes);
  std::string utf8 = ToCodePage(text, "UTF-8");
  EXPECT_EQ(utf8.size(), 5000u * 7);
  EXPECT_EQ(FromCodePage(utf8, "UTF-8"), text);
}

struct Utf8Case {
  std::u16string text;
  std::string utf8;
};

TEST(Utf8Test, ConvertsValidTextExactlyBothWays) {
  const std::vector<Utf8Case> cases = {
      {u"", ""},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {kChinese,
       "\xE5\x88\x9B\xE5\xBB\xBA"
       "Socket"
       "\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x81"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    EXPECT_EQ(Hex(ToUtf8(c.text)), Hex(c.utf8));
    EXPECT_EQ(Hex(FromUtf8(c.utf8)), Hex(c.text));
  }
}

TEST(Utf8Test, LoneSurrogatesBecomeReplacementCharacters) {
  const std::vector<Utf8Case> cases = {
      {u"a\xD800"
       u"b",
       "a\xEF\xBF\xBD"
       "b"},
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"x\xD83D", "x\xEF\xBF\xBD"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    EXPECT_EQ(Hex(ToUtf8(c.text)), Hex(c.utf8));
  }
}

TEST(Utf8Test, EachIllFormedSequenceBecomesOneReplacementCharacter) {
  const std::vector<Utf8Case> cases = {
      {u"a\uFFFDb",
       "a\xFF"
       "b"},
      {u"\uFFFD", "\x80"},  // continuation byte alone
      {u"\uFFFDa",
       "\xE5\x88"
       "a"},                                              // truncated three-byte sequence
      {u"\uFFFD", "\xF0\x9F\x98"},                        // truncated at the end
      {u"\uFFFD\uFFFD", "\xC0\xAF"},                      // overlong '/'
      {u"\uFFFD\uFFFD\uFFFD", "\xE0\x80\xAF"},            // overlong three-byte form
      {u"\uFFFD\uFFFD\uFFFD", "\xED\xA0\x80"},            // encoded surrogate
      {u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xF4\x90\x80\x80"},  // above U+10FFFF
      {u"\uFFFD\uFFFD", "\xC3\xC3"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(Hex(c.utf8));
    EXPECT_EQ(Hex(FromUtf8(c.utf8)), Hex(c.text));
  }
}

}  // namespace
}  // namespace boundary
