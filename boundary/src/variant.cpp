/*
 * Converts tagged values from one type to another, compares them and renders them for people to
 * read. ChangeType is the entry point: it looks through one reference, picks a helper by target
 * type, and stores the result only on success. Text headed for a number is first parsed into an
 * exact Decimal, then rounded once into the integer or real wanted, so no precision is lost on the
 * way. Numbers headed for text go through FormatReal or std::to_string, and Describe shares that
 * formatting. Failures travel back as HRESULT codes: a type mismatch when no conversion exists, an
 * overflow when the value does not fit.
 */
#include "boundary/values/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "boundary/objects/dispatch.h"
#include "boundary/values/codepage.h"

namespace boundary {
namespace {

// The union holds only trivial members, so the implicit copy and move are right; vectors of
// arguments rely on the move not throwing.
static_assert(std::is_copy_constructible_v<Variant> &&
              std::is_nothrow_move_constructible_v<Variant>);

// A number read from text: (negative ? -1 : 1) * digits * 10^exponent.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; empty for zero
  int64_t exponent = 0;

  // How many digits come before the decimal point (may be zero or negative).
  int64_t Order() const { return static_cast<int64_t>(digits.size()) + exponent; }
};

// Only blanks and tabs are trimmed, so text with a line break at either end does not parse as a
// number.
bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t';
}
bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Spaces, optional sign, digits with an optional fraction, optional exponent, spaces.
std::optional<Decimal> ParseNumber(const BStr& source) {
  if (source.IsNull()) return std::nullopt;
  std::u16string_view text = Trim(source.Text());
  Decimal number;
  size_t at = 0;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
    number.negative = text[at] == u'-';
    ++at;
  }
  std::string digits;
  int64_t fractionDigits = 0;
  bool seenPoint = false;
  for (; at < text.size(); ++at) {
    if (IsDigit(text[at])) {
      digits.push_back(static_cast<char>(text[at]));
      if (seenPoint) ++fractionDigits;
    } else if (text[at] == u'.' && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, while "", "-" and "." do
  // not.
  if (digits.empty()) return std::nullopt;
  int64_t exponent = 0;
  if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
      negativeExponent = text[at] == u'-';
      ++at;
    }
    if (at == text.size() || !IsDigit(text[at])) return std::nullopt;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
      // Saturates: anything this large overflows or vanishes anyway.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[at] - u'0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (at != text.size()) return std::nullopt;

  // Strips zeros at both ends and moves the trailing ones into the exponent. For "12.50" the
  // digits "1250" have their last nonzero at index 2, so the exponent is 0 - 2 + (4 - 1 - 2) = -1.
  // DecimalToInteger relies on this: with no trailing zeros, any digit left over means a nonzero
  // remainder.
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return number;  // zero
  size_t last = digits.find_last_not_of('0');
  number.exponent = exponent - fractionDigits + static_cast<int64_t>(digits.size() - 1 - last);
  number.digits = digits.substr(first, last - first + 1);
  return number;
}

// Rounds half to even, as automation does when a fraction reaches an integer.
HRESULT DecimalToInteger(const Decimal& number, int64_t min, int64_t max, int64_t* out) {
  if (number.digits.empty()) {
    *out = 0;
    return S_OK;
  }
  int64_t order = number.Order();
  // At most 18 whole digits are accumulated, which keeps magnitude, even after rounding up, within
  // both uint64_t and int64_t.
  if (order > 18) return DISP_E_OVERFLOW;
  uint64_t magnitude = 0;
  // Reads the whole part and supplies zeros once the digits run out: "12e2" has digits "12" and
  // order 4, giving 1200. With an order of zero or less the loop does not run and magnitude stays
  // 0.
  for (int64_t i = 0; i < order; ++i) {
    size_t index = static_cast<size_t>(i);
    magnitude = magnitude * 10 + (index < number.digits.size() ? number.digits[index] - '0' : 0);
  }
  if (order < static_cast<int64_t>(number.digits.size())) {
    // A fraction remains. Its first digit, and whether anything follows it, decide the rounding.
    char firstFraction = order >= 0 ? number.digits[static_cast<size_t>(order)] : '0';
    bool moreFollow = order < 0 || static_cast<size_t>(order) + 1 < number.digits.size();
    // An exact half goes to the even neighbour: "2.5" stays 2, "3.5" becomes 4, and "2.51" becomes
    // 3 because a digit follows the 5. With a negative order, as in "0.05", the first fraction
    // digit is a zero, so the result is 0.
    bool roundUp = firstFraction > '5' || (firstFraction == '5' && moreFollow) ||
                   (firstFraction == '5' && !moreFollow && magnitude % 2 == 1);
    if (roundUp) ++magnitude;
  }
  if (number.negative) {
    // The limit is the size of min, computed as -(min + 1) + 1 because negating the lowest int64_t
    // directly would overflow. For a 16-bit target it is 32768, one more than the positive limit.
    // Both limits are tested after rounding, so "32767.5" becomes 32768 and overflows.
    if (magnitude > static_cast<uint64_t>(-(min + 1)) + 1) return DISP_E_OVERFLOW;
    *out = -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(max)) return DISP_E_OVERFLOW;
    *out = static_cast<int64_t>(magnitude);
  }
  return S_OK;
}

template <typename Real>
HRESULT DecimalToReal(const Decimal& number, Real* out) {
  if (number.digits.empty()) {
    *out = 0;
    return S_OK;
  }
  // Hands the exact digits to from_chars as, for example, "125e-1", and parses straight into Real.
  // Going through double for a float target could round twice.
  std::string text = number.digits + "e" + std::to_string(number.exponent);
  Real value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // from_chars reports too large and too small with the same error, so the order tells them
    // apart: "1e400" has order 401 and overflows, while "1e-400" has order -399 and becomes zero.
    if (number.Order() > 0) return DISP_E_OVERFLOW;
    value = 0;  // too small to represent
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return DISP_E_TYPEMISMATCH;
  }
  *out = number.negative ? -value : value;
  return S_OK;
}

// Rounds as DecimalToInteger does, so 2.5 gives the same integer whether it arrives as a real or
// as text.
HRESULT RealToInteger(double value, int64_t min, int64_t max, int64_t* out) {
  // NaN must be caught here: it compares false with both bounds below and would reach the cast to
  // int64_t, which is undefined for it. Infinities need no such test, since the bounds reject
  // them.
  if (std::isnan(value)) return DISP_E_OVERFLOW;
  double rounded = std::floor(value);
  double fraction = value - rounded;
  // Because floor rounds downwards, fraction is never negative, and one rule serves both signs.
  // For -2.5, rounded is -3 and fraction 0.5; -3 is odd, so the result is -2.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0)) rounded += 1;
  if (rounded < static_cast<double>(min) || rounded > static_cast<double>(max))
    return DISP_E_OVERFLOW;
  *out = static_cast<int64_t>(rounded);
  return S_OK;
}

HRESULT ToInteger(const Variant& value, int64_t min, int64_t max, int64_t* out) {
  int64_t wide = 0;
  switch (value.Type()) {
    case VT_EMPTY: break;
    case VT_I2: wide = value.I2(); break;
    case VT_I4: wide = value.I4(); break;
    // The Boolean is read as its signed 16-bit value, so true counts as -1, not 1; ToReal and
    // ToBstr follow the same convention.
    case VT_BOOL: wide = static_cast<int16_t>(value.Bool()); break;
    case VT_R4: return RealToInteger(value.R4(), min, max, out);
    case VT_R8: return RealToInteger(value.R8(), min, max, out);
    case VT_BSTR: {
      std::optional<Decimal> number = ParseNumber(value.Str());
      if (!number) return DISP_E_TYPEMISMATCH;
      return DecimalToInteger(*number, min, max, out);
    }
    default: return DISP_E_TYPEMISMATCH;
  }
  if (wide < min || wide > max) return DISP_E_OVERFLOW;
  *out = wide;
  return S_OK;
}

// Numeric sources pass through double, which holds each 16-bit and 32-bit integer exactly, before
// narrowing to Real. Text skips that step and goes to DecimalToReal.
template <typename Real>
HRESULT ToReal(const Variant& value, Real* out) {
  double wide = 0;
  switch (value.Type()) {
    case VT_EMPTY: break;
    case VT_I2: wide = value.I2(); break;
    case VT_I4: wide = value.I4(); break;
    case VT_BOOL: wide = static_cast<int16_t>(value.Bool()); break;
    case VT_R4: wide = value.R4(); break;
    case VT_R8: wide = value.R8(); break;
    case VT_BSTR: {
      std::optional<Decimal> number = ParseNumber(value.Str());
      if (!number) return DISP_E_TYPEMISMATCH;
      return DecimalToReal(*number, out);
    }
    default: return DISP_E_TYPEMISMATCH;
  }
  // Matters when Real is float: 1e300 fits a double but is refused for VT_R4. Infinities and NaN
  // skip the test and are passed on as they are.
  if (std::isfinite(wide) &&
      std::fabs(wide) > static_cast<double>(std::numeric_limits<Real>::max()))
    return DISP_E_OVERFLOW;
  *out = static_cast<Real>(wide);
  return S_OK;
}

// Only text is folded to lower case, so word must already be lower case ASCII.
bool EqualsAsciiIgnoreCase(std::u16string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(word[i])) return false;
  }
  return true;
}

HRESULT ToBool(const Variant& value, bool* out) {
  switch (value.Type()) {
    case VT_EMPTY: *out = false; return S_OK;
    case VT_I2: *out = value.I2() != 0; return S_OK;
    case VT_I4: *out = value.I4() != 0; return S_OK;
    case VT_R4: *out = value.R4() != 0; return S_OK;
    case VT_R8: *out = value.R8() != 0; return S_OK;
    case VT_BOOL: *out = value.Bool() != VARIANT_FALSE; return S_OK;
    case VT_BSTR: {
      std::u16string_view text = Trim(value.Str().Text());
      if (EqualsAsciiIgnoreCase(text, "true")) {
        *out = true;
        return S_OK;
      }
      if (EqualsAsciiIgnoreCase(text, "false")) {
        *out = false;
        return S_OK;
      }
      // Tried only after both words have failed. The test is on the parsed digits, with no
      // rounding to an integer first: "0.4" is true, and "0.000" is false because ParseNumber
      // leaves no digits for zero.
      std::optional<Decimal> number = ParseNumber(value.Str());
      if (!number) return DISP_E_TYPEMISMATCH;
      *out = !number->digits.empty();
      return S_OK;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Shortest digits that read back, placed as automation's %G-like text does: plain decimal for
// moderate exponents, "1.5E+20" / "1E-05" outside them.
template <typename Real>
std::string FormatReal(Real value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Also catches negative zero, which therefore prints without a sign.
  if (value == 0) return "0";
  constexpr int kPlainDigits = std::is_same_v<Real, float> ? 7 : 15;
  char buffer[64];
  // Without a precision argument, to_chars writes the shortest digits that read back to the same
  // value, in a form such as "1.5e+20". The code below splits that at the 'e': the digits without
  // their point, then the sign at e + 1 and the exponent from e + 2. NaN and infinity have no 'e',
  // so they must have returned already.
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  for (char c : text.substr(e + 2)) exponent = exponent * 10 + (c - '0');
  if (text[e + 1] == '-') exponent = -exponent;

  std::string out = negative ? "-" : "";
  // For a double, 1e14 is still written out in full while 1e15 becomes "1E+15"; for a float the
  // switch comes at 1e7. At the small end 0.0001 stays plain and 0.00001 becomes "1E-05".
  if (exponent < -4 || exponent >= kPlainDigits) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    char tail[16];
    std::snprintf(tail, sizeof(tail), "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += tail;
  } else if (exponent < 0) {
    // For 0.00015 the digits are "15" and the exponent -4, so three zeros go between the point and
    // the digits.
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    // The whole part has exponent + 1 digits. 1234.5 has digits "12345" and exponent 3, so the
    // point goes after four; 1500 has digits "15" and is padded with two zeros.
    size_t whole = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits + std::string(whole - digits.size(), '0');
    } else {
      out += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return out;
}

// Copies each char to one UTF-16 unit, which is correct only for ASCII, such as the number text
// that ToBstr passes in.
std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

HRESULT ToBstr(const Variant& value, BStr* out) {
  switch (value.Type()) {
    case VT_EMPTY: *out = BStr(u""); return S_OK;
    case VT_I2: *out = BStr(Widen(std::to_string(value.I2()))); return S_OK;
    case VT_I4: *out = BStr(Widen(std::to_string(value.I4()))); return S_OK;
    case VT_R4: *out = BStr(Widen(FormatReal(value.R4()))); return S_OK;
    case VT_R8: *out = BStr(Widen(FormatReal(value.R8()))); return S_OK;
    case VT_BOOL: *out = BStr(value.Bool() != VARIANT_FALSE ? u"-1" : u"0"); return S_OK;
    case VT_BSTR: *out = value.Str(); return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Quotes at most 64 UTF-16 units for display and marks a cut with dots after the closing quote.
// Quotes, backslashes and control characters are escaped so the result stays on one line.
std::string DescribeText(const BStr& text) {
  constexpr size_t kMaxUnits = 64;
  std::u16string_view shown = text.Text();
  bool cut = shown.size() > kMaxUnits;
  if (cut) {
    size_t keep = kMaxUnits;
    // Do not split a surrogate pair.
    if (shown[keep - 1] >= 0xD800 && shown[keep - 1] <= 0xDBFF) --keep;
    shown = shown.substr(0, keep);
  }
  std::string out = "\"";
  for (char c : ToUtf8(shown)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Control bytes become hex, a newline turning into \x0A. The unsigned cast in the test keeps
      // UTF-8 bytes of 0x80 and above out of this branch where char is signed.
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\x%02X", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  out += cut ? "\"..." : "\"";
  return out;
}

std::string DescribePointer(const void* pointer) {
  if (!pointer) return "null";
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%p", pointer);
  return buffer;
}

}  // namespace

Variant Variant::MakeNull() {
  Variant value;
  value.type_ = VT_NULL;
  value.r8_ = 0;
  return value;
}

Variant::Variant(VARIANT_BOOL value) : type_(VT_BOOL), bool_(value) {}
Variant::Variant(int16_t value) : type_(VT_I2), i2_(value) {}
Variant::Variant(int32_t value) : type_(VT_I4), i4_(value) {}
Variant::Variant(float value) : type_(VT_R4), r4_(value) {}
Variant::Variant(double value) : type_(VT_R8), r8_(value) {}
Variant::Variant(BStr value) : type_(VT_BSTR), r8_(0), str_(std::move(value)) {}
// The pointer is kept as its IUnknown base, and type_ records that Dispatch() may cast it back
// down.
Variant::Variant(ComPtr<IDispatch> value) : type_(VT_DISPATCH), r8_(0), object_(value) {}
Variant::Variant(ComPtr<IUnknown> value) : type_(VT_UNKNOWN), r8_(0), object_(std::move(value)) {}

// Refers to the cell without copying its value, so the cell has to outlive the reference. A null
// cell is accepted here and reported by ChangeType as E_POINTER.
Variant Variant::MakeRef(Variant* cell) {
  Variant value;
  value.type_ = static_cast<VARTYPE>(VT_BYREF | VT_VARIANT);
  value.ref_ = cell;
  return value;
}

IDispatch* Variant::Dispatch() const {
  // Only a VT_DISPATCH value was built from an IDispatch pointer.
  return type_ == VT_DISPATCH ? static_cast<IDispatch*>(object_.Get()) : nullptr;
}

// No conversion takes place: an I2 of 1 and an I4 of 1 differ. A NaN is unequal even to itself,
// and two references are equal when they name the same cell, whatever it holds.
bool operator==(const Variant& a, const Variant& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BOOL: return a.bool_ == b.bool_;
    case VT_I2: return a.i2_ == b.i2_;
    case VT_I4: return a.i4_ == b.i4_;
    case VT_R4: return a.r4_ == b.r4_;
    case VT_R8: return a.r8_ == b.r8_;
    case VT_BSTR: return a.str_ == b.str_;
    case VT_DISPATCH:
    case VT_UNKNOWN: return a.object_ == b.object_;
    default: return a.IsByRef() && a.ref_ == b.ref_;
  }
}

// VT_NULL converts to nothing except VT_VARIANT; every other target reports a mismatch. VT_EMPTY
// becomes zero, false, empty text or a null object, depending on the target.
HRESULT ChangeType(const Variant& source, VARTYPE target, Variant* result) {
  if (result == nullptr) return E_POINTER;
  if (source.IsByRef() && source.RefCell() == nullptr) return E_POINTER;
  const Variant& value = source.Deref();
  if (value.IsByRef()) return DISP_E_TYPEMISMATCH;  // a reference to a reference

  // Built aside so that `result` may be `source` and keeps its value on failure.
  Variant converted;
  HRESULT hr = S_OK;
  switch (target) {
    case VT_I2:
    case VT_I4: {
      int64_t number = 0;
      if (target == VT_I2) {
        // The limits passed here guarantee that the narrowing cast on success loses nothing.
        hr = ToInteger(value, INT16_MIN, INT16_MAX, &number);
        if (Succeeded(hr)) converted = Variant(static_cast<int16_t>(number));
      } else {
        hr = ToInteger(value, INT32_MIN, INT32_MAX, &number);
        if (Succeeded(hr)) converted = Variant(static_cast<int32_t>(number));
      }
      break;
    }
    case VT_R4: {
      float number = 0;
      hr = ToReal(value, &number);
      if (Succeeded(hr)) converted = Variant(number);
      break;
    }
    case VT_R8: {
      double number = 0;
      hr = ToReal(value, &number);
      if (Succeeded(hr)) converted = Variant(number);
      break;
    }
    case VT_BOOL: {
      bool flag = false;
      hr = ToBool(value, &flag);
      if (Succeeded(hr)) converted = Variant::MakeBool(flag);
      break;
    }
    case VT_BSTR: {
      BStr text;
      hr = ToBstr(value, &text);
      if (Succeeded(hr)) converted = Variant(std::move(text));
      break;
    }
    case VT_DISPATCH:
      if (value.Type() == VT_DISPATCH) {
        converted = value;
      } else if (value.Type() == VT_EMPTY) {
        converted = Variant(ComPtr<IDispatch>());
      } else if (value.Type() == VT_UNKNOWN) {
        ComPtr<IDispatch> dispatch = QueryAs<IDispatch>(value.Unknown());
        // A null VT_UNKNOWN becomes a null VT_DISPATCH; only a real object that does not offer
        // IDispatch is a mismatch.
        if (value.Unknown() != nullptr && !dispatch) {
          hr = DISP_E_TYPEMISMATCH;
        } else {
          converted = Variant(std::move(dispatch));
        }
      } else {
        hr = DISP_E_TYPEMISMATCH;
      }
      break;
    case VT_UNKNOWN:
      if (value.Type() == VT_UNKNOWN) {
        converted = value;
      } else if (value.Type() == VT_DISPATCH || value.Type() == VT_EMPTY) {
        converted = Variant(ComPtr<IUnknown>(value.Unknown()));
      } else {
        hr = DISP_E_TYPEMISMATCH;
      }
      break;
    // Copies the value with its own type, which in effect strips the reference from a by-reference
    // source.
    case VT_VARIANT: converted = value; break;
    default: hr = DISP_E_TYPEMISMATCH; break;
  }
  if (Succeeded(hr)) *result = std::move(converted);
  return hr;
}

// Unlike ToBstr, this has an answer for each type, including null strings, objects and references,
// and it names the type before the value: an I4 of 5 gives "I4 5".
std::string Describe(const Variant& value) {
  switch (value.Type()) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I2: return "I2 " + std::to_string(value.I2());
    case VT_I4: return "I4 " + std::to_string(value.I4());
    case VT_R4: return "R4 " + FormatReal(value.R4());
    case VT_R8: return "R8 " + FormatReal(value.R8());
    case VT_BOOL: return value.Bool() != VARIANT_FALSE ? "BOOL true" : "BOOL false";
    case VT_BSTR: return value.Str().IsNull() ? "BSTR null" : "BSTR " + DescribeText(value.Str());
    case VT_DISPATCH: return "DISPATCH " + DescribePointer(value.Unknown());
    case VT_UNKNOWN: return "UNKNOWN " + DescribePointer(value.Unknown());
    default: break;
  }
  if (value.IsByRef()) {
    Variant* cell = value.RefCell();
    if (cell == nullptr) return "BYREF null";
    // One level only: a reference to a reference could loop.
    return cell->IsByRef() ? "BYREF BYREF" : "BYREF " + Describe(*cell);
  }
  return "VT " + std::to_string(static_cast<unsigned>(value.Type()));
}

}  // namespace boundary
