#include "hex_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace sendaro {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int DigitValue(unsigned char c) {
  return c <= 64 ? c - 48 : c - 55;
}

// Each byte's two digits as they lie in memory.
const struct Pairs {
  uint16_t of[256];
  Pairs() {
    for (int c = 0; c < 256; ++c) {
      char digits[2] = {kDigits[c >> 4], kDigits[c & 0x0F]};
      std::memcpy(&of[c], digits, 2);
    }
  }
} kPairs;

// Each character's digit value modulo 256; the byte is (16 × high + low) modulo 256, so only
// these low eight bits matter.
const struct Values {
  uint8_t of[256];
  Values() {
    for (int c = 0; c < 256; ++c)
      of[c] = static_cast<uint8_t>(DigitValue(static_cast<unsigned char>(c)));
  }
} kValues;

#ifdef __SSE2__
// 16 bytes to 32 digits: each nibble n becomes '0' + n, plus 7 more from 10 on ('A'..'F').
size_t EncodeBlocks(const unsigned char* bytes, size_t count, char* out) {
  const __m128i low = _mm_set1_epi8(0x0F), zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9),
                letters = _mm_set1_epi8(7);
  auto digits = [&](__m128i nibbles) {
    __m128i over = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letters);
    return _mm_add_epi8(_mm_add_epi8(nibbles, zero), over);
  };
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i high = digits(_mm_and_si128(_mm_srli_epi16(in, 4), low));
    __m128i lowDigits = digits(_mm_and_si128(in, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(high, lowDigits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16),
                     _mm_unpackhi_epi8(high, lowDigits));
  }
  return i;
}

// 32 characters to 16 bytes by the digit rule: c - 48, less 7 more where c > 64 (compared
// without sign), then (16 × high + low) modulo 256 in each 16-bit lane of a character pair.
size_t DecodeBlocks(const unsigned char* digits, size_t count, char* out) {
  const __m128i sign = _mm_set1_epi8(static_cast<char>(0x80)),
                limit = _mm_set1_epi8(static_cast<char>(64 ^ 0x80)), zero = _mm_set1_epi8(48),
                letters = _mm_set1_epi8(7), byte = _mm_set1_epi16(0x00FF);
  auto values = [&](__m128i chars) {
    __m128i over = _mm_and_si128(_mm_cmpgt_epi8(_mm_xor_si128(chars, sign), limit), letters);
    return _mm_sub_epi8(_mm_sub_epi8(chars, zero), over);
  };
  auto pairs = [&](__m128i v) {
    __m128i high = _mm_slli_epi16(_mm_and_si128(v, byte), 4);
    return _mm_and_si128(_mm_add_epi16(high, _mm_srli_epi16(v, 8)), byte);
  };
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i first = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 2 * i)));
    __m128i second = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 2 * i + 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(pairs(first), pairs(second)));
  }
  return i;
}

// 32 characters to 16 pairs' values (16-bit lanes) where the processor has AVX2: the same digit
// rule, and each pair's 16 × high + low in one multiply-add (at most 16 × 255 + 255, so it never
// saturates), modulo 256.
__attribute__((target("avx2"))) inline __m256i WidePairs(const unsigned char* at) {
  const __m256i sign = _mm256_set1_epi8(static_cast<char>(0x80)),
                limit = _mm256_set1_epi8(static_cast<char>(64 ^ 0x80)), zero = _mm256_set1_epi8(48),
                letters = _mm256_set1_epi8(7), weights = _mm256_set1_epi16(0x0110),
                byte = _mm256_set1_epi16(0x00FF);
  __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  __m256i over = _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_xor_si256(chars, sign), limit), letters);
  __m256i values = _mm256_sub_epi8(_mm256_sub_epi8(chars, zero), over);
  return _mm256_and_si256(_mm256_maddubs_epi16(values, weights), byte);
}

// 64 characters to 32 bytes. The pack works within each 128-bit half; the permute puts the four
// quarters in order.
__attribute__((target("avx2"))) size_t DecodeWideBlocks(const unsigned char* digits, size_t count,
                                                        char* out) {
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i packed = _mm256_packus_epi16(WidePairs(digits + 2 * i), WidePairs(digits + 2 * i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return i;
}

// Asked once, when the library loads (the features read first: this may run before the
// compiler's own start-up code has).
const bool kWideDecode = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#else
size_t EncodeBlocks(const unsigned char*, size_t, char*) {
  return 0;
}
size_t DecodeBlocks(const unsigned char*, size_t, char*) {
  return 0;
}
size_t DecodeWideBlocks(const unsigned char*, size_t, char*) {
  return 0;
}
constexpr bool kWideDecode = false;
#endif

}  // namespace

void HexEncodeTo(const unsigned char* bytes, size_t count, char* out) {
  for (size_t i = EncodeBlocks(bytes, count, out); i < count; ++i)
    std::memcpy(out + 2 * i, &kPairs.of[bytes[i]], 2);
}

std::string HexEncode(std::string_view bytes) {
  std::string text(bytes.size() * 2, '\0');
  HexEncodeTo(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text.data());
  return text;
}

void HexDecodeTo(std::string_view text, char* out) {
  const auto* digits = reinterpret_cast<const unsigned char*>(text.data());
  size_t count = text.size() / 2;
  // The wide blocks first, then the narrow ones and the plain rule for what is left.
  size_t i = kWideDecode ? DecodeWideBlocks(digits, count, out) : 0;
  i += DecodeBlocks(digits + 2 * i, count - i, out + i);
  for (; i < count; ++i)
    out[i] = static_cast<char>(static_cast<uint8_t>(kValues.of[digits[2 * i]] << 4) +
                               kValues.of[digits[2 * i + 1]]);
}

std::string HexDecode(std::string_view text) {
  std::string bytes(text.size() / 2, '\0');
  HexDecodeTo(text, bytes.data());
  return bytes;
}

}  // namespace sendaro
