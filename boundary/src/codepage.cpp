/*
 * Converts text between UTF-16 and a named code page, the process-wide code page or UTF-8. Code
 * page text goes through iconv: a per-thread cache hands out a converter whose two descriptors
 * carry state, so they are reset before each conversion. The process-wide page is read from the
 * environment once and probed, with CP936 as the fallback, and the ASCII shortcuts rest on that
 * probe. The UTF-8 functions at the end are written by hand and use no iconv. Malformed text is
 * replaced rather than reported: by '?' on the code page path, by U+FFFD on the UTF-8 path.
 */
#include "boundary/values/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace boundary {
namespace {

// iconv reads char16_t memory as "UTF-16LE".
static_assert(std::endian::native == std::endian::little, "UTF-16LE buffers assume little endian");

constexpr char kDefaultCodePage[] = "CP936";
constexpr char kWide[] = "UTF-16LE";
constexpr char16_t kReplacement = u'\uFFFD';

// iconv_open reports failure with this value, not with a null pointer, so it also marks a
// descriptor that must not be closed.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr size_t kIconvFailed = static_cast<size_t>(-1);

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The cast matters where char is signed: byte 0x80 would be -128 there and pass as less than 0x80.
// Empty text counts as ASCII.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
bool IsAscii(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// "936" and "cp936" mean CP936; "UTF8" and 65001 mean UTF-8; other names go to iconv as written.
std::string NormalizeCodePage(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  // Names that match no rule below still come back trimmed and in upper case: " gbk " gives "GBK".
  // Only a-z is folded, by hand, so the result does not depend on the locale.
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  bool allDigits = !upper.empty() && std::all_of(upper.begin(), upper.end(),
                                                 [](char c) { return c >= '0' && c <= '9'; });
  // "65001" becomes "CP65001" here and then "UTF-8" on the next line, so this step has to come
  // first.
  if (allDigits) upper = "CP" + upper;
  if (upper == "UTF8" || upper == "CP65001") return "UTF-8";
  return upper;
}

// One pair of iconv descriptors. Not thread-safe: each thread keeps its own.
class Converter {
 public:
  // Either open may fail without an exception; callers must test Valid() before they call Encode
  // or Decode. The ASCII check runs real conversions, hence the test here, and an invalid
  // converter keeps asciiCompatible_ false.
  explicit Converter(const std::string& codePage)
      : toNarrow_(iconv_open(codePage.c_str(), kWide)),
        toWide_(iconv_open(kWide, codePage.c_str())) {
    if (Valid()) asciiCompatible_ = CheckAsciiCompatible();
  }
  ~Converter() {
    if (toNarrow_ != kNoConverter) iconv_close(toNarrow_);
    if (toWide_ != kNoConverter) iconv_close(toWide_);
  }
  // A copy would close the same descriptors a second time in its destructor.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Valid() const { return toNarrow_ != kNoConverter && toWide_ != kNoConverter; }
  bool AsciiCompatible() const { return asciiCompatible_; }

  // Converts in a loop: iconv advances `in` and the output position as far as it can, and each
  // pass deals with the reason it stopped. Once the input is used up, one more pass flushes, and
  // that pass ends the loop. An unpaired surrogate between "A" and "B" gives "A?B".
  std::string Encode(std::u16string_view text) {
    // A first guess at the size, not a limit: the buffer doubles when iconv runs out of room. The
    // extra 8 keeps it from being empty for empty text, where doubling would get nowhere.
    std::string out(text.size() * 2 + 8, '\0');
    size_t used = 0;
    const char* in = reinterpret_cast<const char*>(text.data());
    size_t inLeft = text.size() * sizeof(char16_t);
    // The descriptor is reused from call to call, so it is put back in its initial state before
    // new text.
    iconv(toNarrow_, nullptr, nullptr, nullptr, nullptr);
    while (true) {
      // Worked out again on every pass, because a resize may have moved the buffer.
      char* outPtr = out.data() + used;
      size_t outLeft = out.size() - used;
      bool flushing = inLeft == 0;
      // With a null input iconv writes whatever closing sequence a stateful encoding needs. That
      // can run out of room too, so the flush shares the E2BIG handling below.
      size_t rc = flushing ? iconv(toNarrow_, nullptr, nullptr, &outPtr, &outLeft)
                           : iconv(toNarrow_, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
      // Read at once, before another library call can change errno.
      int error = errno;
      used = out.size() - outLeft;
      if (rc != kIconvFailed) {
        if (flushing) break;
        continue;
      }
      // What did fit is already counted in `used`, and `in` points past the converted input, so
      // the next pass resumes there.
      if (error == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      if (error != EILSEQ && error != EINVAL) break;
      // An unmappable code point, or an unpaired surrogate: one '?' each.
      char16_t units[2] = {0, 0};
      // Copied out with memcpy, with zeros for units beyond the end, so that looking at a possible
      // pair never reads past the input.
      std::memcpy(units, in, std::min<size_t>(inLeft, sizeof(units)));
      size_t skip = sizeof(char16_t);
      // A valid pair is one character, so both units go and leave a single '?'. Skipping one unit
      // would leave a lone low surrogate that gives a second '?'.
      if (inLeft >= 2 * sizeof(char16_t) && IsHighSurrogate(units[0]) && IsLowSurrogate(units[1]))
        skip = 2 * sizeof(char16_t);
      skip = std::min(skip, inLeft);
      in += skip;
      inLeft -= skip;
      if (used == out.size()) out.resize(out.size() * 2);
      out[used++] = '?';
      iconv(toNarrow_, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
  }

  // The same loop as Encode in the other direction. Positions are counted in bytes, as iconv
  // counts them, while `out` is sized in char16_t units, hence the factors of two.
  std::u16string Decode(std::string_view text) {
    std::u16string out(text.size() + 8, u'\0');
    size_t usedBytes = 0;
    const char* in = text.data();
    size_t inLeft = text.size();
    iconv(toWide_, nullptr, nullptr, nullptr, nullptr);
    while (true) {
      char* base = reinterpret_cast<char*>(out.data());
      size_t capacityBytes = out.size() * sizeof(char16_t);
      char* outPtr = base + usedBytes;
      size_t outLeft = capacityBytes - usedBytes;
      bool flushing = inLeft == 0;
      size_t rc = flushing ? iconv(toWide_, nullptr, nullptr, &outPtr, &outLeft)
                           : iconv(toWide_, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
      int error = errno;
      usedBytes = capacityBytes - outLeft;
      if (rc != kIconvFailed) {
        if (flushing) break;
        continue;
      }
      if (error == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      if (error != EILSEQ && error != EINVAL) break;
      // Makes room for one more unit: with 8 units and usedBytes 16, 16 + 2 > 16, so the buffer
      // doubles to 16 units.
      if (usedBytes + sizeof(char16_t) > out.size() * sizeof(char16_t)) out.resize(out.size() * 2);
      out[usedBytes / sizeof(char16_t)] = u'?';
      usedBytes += sizeof(char16_t);
      if (error == EINVAL) {
        // A multi-byte character cut off by the end of the text.
        inLeft = 0;
      } else {
        // Drops one byte and tries again from the next, so that a valid character right after a
        // bad byte is still found.
        ++in;
        --inLeft;
      }
      iconv(toWide_, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(usedBytes / sizeof(char16_t));
    return out;
  }

 private:
  // The ASCII fast path is only right when bytes 0..127 map to themselves both ways.
  bool CheckAsciiCompatible() {
    std::string narrow;
    std::u16string wide;
    for (int c = 0; c < 0x80; ++c) {
      narrow.push_back(static_cast<char>(c));
      wide.push_back(static_cast<char16_t>(c));
    }
    return Decode(narrow) == wide && Encode(wide) == narrow;
  }

  iconv_t toNarrow_;
  iconv_t toWide_;
  bool asciiCompatible_ = false;
};

// A usable converter for `codePage` on this thread; CP936 when iconv cannot open that name.
Converter& ConverterFor(const std::string& codePage) {
  // The key is the name as the caller wrote it, so "936" and "CP936" get separate converters.
  // Names that fail to open are cached too, so iconv_open is not retried for them. The unique_ptr
  // keeps a returned reference good when the map grows.
  thread_local std::unordered_map<std::string, std::unique_ptr<Converter>> cache;
  auto found = cache.find(codePage);
  if (found == cache.end()) {
    auto converter = std::make_unique<Converter>(NormalizeCodePage(codePage));
    found = cache.emplace(codePage, std::move(converter)).first;
  }
  if (found->second->Valid()) return *found->second;
  // Ends the recursion: when CP936 itself cannot be opened, the invalid converter is returned and
  // the callers must check Valid().
  if (codePage == kDefaultCodePage) return *found->second;
  return ConverterFor(kDefaultCodePage);
}

struct CodePageSetting {
  std::string codePage = kDefaultCodePage;
  std::string warning;
};

// A rejected name leaves codePage at the default and fills in only the warning, which quotes the
// variable as it was set. An unset or blank variable gives the default with no warning.
CodePageSetting ReadCodePageSetting() {
  CodePageSetting setting;
  const char* raw = std::getenv("AGENTDESK_CODEPAGE");
  if (raw == nullptr) return setting;
  std::string name = NormalizeCodePage(raw);
  if (name.empty()) return setting;
  Converter probe(name);
  if (!probe.Valid()) {
    setting.warning = "AGENTDESK_CODEPAGE=\"" + std::string(raw) +
                      "\" is not a code page iconv can open; using " + kDefaultCodePage;
  } else if (!probe.AsciiCompatible()) {
    setting.warning = "AGENTDESK_CODEPAGE=\"" + std::string(raw) +
                      "\" does not keep ASCII as is; using " + kDefaultCodePage;
  } else {
    setting.codePage = name;
  }
  return setting;
}

// The static is initialised once, even with several threads racing here, so later changes to the
// environment have no effect.
const CodePageSetting& ProcessCodePage() {
  static const CodePageSetting setting = ReadCodePageSetting();
  return setting;
}

// Expects a code point that is not a surrogate, as it does not check. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// U+1F600 less 0x10000 is 0xF600; its top ten bits give D83D and its low ten bits DE00.
void AppendUtf16(std::u16string* out, char32_t cp) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

const std::string& AnsiCodePage() {
  return ProcessCodePage().codePage;
}

const std::string& AnsiCodePageWarning() {
  return ProcessCodePage().warning;
}

std::string ToCodePage(std::u16string_view text, const std::string& codePage) {
  Converter& converter = ConverterFor(codePage);
  if (converter.AsciiCompatible() && IsAscii(text)) return std::string(text.begin(), text.end());
  // Reached only when CP936 could not be opened either. ASCII still gets through, and every other
  // unit becomes '?', so a surrogate pair gives two here where Encode gives one.
  if (!converter.Valid()) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  return converter.Encode(text);
}

std::u16string FromCodePage(std::string_view text, const std::string& codePage) {
  Converter& converter = ConverterFor(codePage);
  if (converter.AsciiCompatible() && IsAscii(text)) return std::u16string(text.begin(), text.end());
  if (!converter.Valid()) {
    std::u16string out;
    for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : u'?');
    return out;
  }
  return converter.Decode(text);
}

// The process's code page keeps ASCII as is (CP936 does; another setting is refused unless it
// does), so ASCII text needs no converter: a thread that only sees ASCII never loads one.
std::string ToAnsi(std::u16string_view text) {
  if (IsAscii(text)) return std::string(text.begin(), text.end());
  return ToCodePage(text, AnsiCodePage());
}

std::u16string FromAnsi(std::string_view text) {
  if (IsAscii(text)) return std::u16string(text.begin(), text.end());
  return FromCodePage(text, AnsiCodePage());
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The test above makes sure there
      // is a next unit, and the extra ++i steps over it.
      char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                    (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      AppendUtf8(&out, cp);
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(&out, kReplacement);
    } else {
      AppendUtf8(&out, unit);
    }
  }
  return out;
}

// Each maximal ill-formed subsequence becomes one U+FFFD, as Unicode recommends.
std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(byte);
      ++i;
      continue;
    }
    int trailing = 0;
    char32_t cp = 0;
    // The range allowed for the next trailing byte. Some lead bytes narrow it for the first
    // trailing byte, which rejects bad sequences without a check on the finished code point.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      trailing = 1;
      cp = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      trailing = 2;
      cp = byte & 0x0F;
      if (byte == 0xE0) low = 0xA0;   // overlong
      if (byte == 0xED) high = 0x9F;  // surrogates
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      trailing = 3;
      cp = byte & 0x07;
      if (byte == 0xF0) low = 0x90;   // overlong
      if (byte == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      // Bytes that can never start a character: a stray trailing byte, C0, C1, or F5 and above.
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t next = i + 1;
    bool complete = true;
    for (int k = 0; k < trailing; ++k, ++next) {
      if (next >= text.size()) {
        complete = false;
        break;
      }
      auto trail = static_cast<unsigned char>(text[next]);
      if (trail < low || trail > high) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (trail & 0x3F);
      // The narrowed range holds for the first trailing byte alone; later ones may be anything
      // from 80 to BF.
      low = 0x80;
      high = 0xBF;
    }
    if (complete) {
      AppendUtf16(&out, cp);
    } else {
      out.push_back(kReplacement);
    }
    // `next` stops at the byte that did not fit, which is then read again as a possible start: E2
    // 82 41 gives one U+FFFD and then 'A'.
    i = next;
  }
  return out;
}

}  // namespace boundary
