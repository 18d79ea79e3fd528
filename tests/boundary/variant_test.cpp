/*
 * Checks how Variant values convert, copy, compare and print, with ChangeType taking most of the
 * cases. The conversion tests are tables of source, target type, expected code and expected value,
 * which ExpectCoercions runs one row at a time, so a new rule is usually one more row. Expected
 * values are compared with Variant equality, which a later test pins down as needing the same type
 * as well as the same value. Object handling is checked with two stack-allocated fakes whose
 * public reference counts must be back at 1 once the variants holding them are gone.
 */
#include "boundary/values/variant.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "boundary/objects/dispatch.h"

namespace boundary {

// Failure messages show values the way logs do.
void PrintTo(const Variant& value, std::ostream* out) {
  *out << Describe(value);
}

namespace {

// An object that supports nothing beyond IUnknown, so asking it for IDispatch fails. Release just
// lowers the count and does not delete at zero, which lets a test keep the fake on the stack and
// read the count after the variants have let go.
class FakeUnknown : public IUnknown {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid == IUnknown::iid) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }

  // Starts at 1, so a final value of 1 means that whatever was added has been released. A higher
  // value would be a leak, and a lower one a release too many.
  uint32_t references = 1;  // the test's own
};

// Answers for both IUnknown and IDispatch with the same pointer, so a value held as VT_UNKNOWN can
// be turned back into VT_DISPATCH for the same object. Names and members are refused, which is
// enough here because conversions are expected to stop at a type mismatch without asking the
// object for a value.
class FakeDispatch : public IDispatch {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid == IUnknown::iid || iid == IDispatch::iid) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  HRESULT GetIDsOfNames(std::u16string_view, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, uint16_t, std::span<const Variant>, Variant*, ExcepInfo*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  const InterfaceInfo* GetTypeInfo() override { return nullptr; }

  uint32_t references = 1;
};

// The parameter type of these helpers decides the type of the variant. I2(-12) narrows the int
// literal to int16_t first and so builds a VT_I2, where a bare Variant(-12) would be given an int.
Variant I2(int16_t value) {
  return Variant(value);
}
Variant I4(int32_t value) {
  return Variant(value);
}
Variant R4(float value) {
  return Variant(value);
}
Variant R8(double value) {
  return Variant(value);
}
Variant Str(const char16_t* text) {
  return Variant(BStr(text));
}
Variant Bool(bool value) {
  return Variant::MakeBool(value);
}
const Variant kEmpty{};
const Variant kNull = Variant::MakeNull();
// A null string is a VT_BSTR without text. It is kept apart from Str(u"") because the two compare
// unequal and are described differently.
const Variant kNullStr = Variant(BStr::Null());

// One row of a conversion table. Failing rows write {} for the expected value, which is just an
// empty Variant to fill the slot.
struct Coercion {
  Variant source;
  VARTYPE target;
  HRESULT hr;
  Variant expected;  // ignored on failure
};

// Runs each case, checking that a failure leaves the result as it was.
void ExpectCoercions(const std::vector<Coercion>& cases) {
  // No row expects this text, so it serves both outcomes: on failure it must still be there, and
  // on success a conversion that returned S_OK without storing anything would fail the comparison.
  const Variant untouched = Str(u"untouched");
  for (const Coercion& c : cases) {
    // Names the source and the numeric target type in a failure message, since rows share the same
    // EXPECT lines and could not be told apart otherwise.
    SCOPED_TRACE(Describe(c.source) + " to VT " + std::to_string(c.target));
    Variant result = untouched;
    HRESULT hr = ChangeType(c.source, c.target, &result);
    EXPECT_EQ(hr, c.hr);
    // Branches on the expected code, not the returned one, so a conversion that wrongly succeeds
    // is still checked against the rule for failures.
    if (Succeeded(c.hr)) {
      EXPECT_EQ(result, c.expected);
    } else {
      EXPECT_EQ(result, untouched);
    }
  }
}

// Pins the point where reals switch to an exponent. An R8 stays plain up to 15 integer digits, so
// 123456789012345 is written out while 1e15 becomes 1E+15; an R4 switches after 7, so 1e7 becomes
// 1E+07. On the small side 0.0001 is plain and 0.00001 is not. Exponents have a sign and at least
// two digits, and negative zero loses its sign.
TEST(VariantChangeTypeTest, ToString) {
  ExpectCoercions({
      {I2(-12), VT_BSTR, S_OK, Str(u"-12")},
      {I4(INT32_MIN), VT_BSTR, S_OK, Str(u"-2147483648")},
      {I4(0), VT_BSTR, S_OK, Str(u"0")},
      {R8(1.5), VT_BSTR, S_OK, Str(u"1.5")},
      {R8(100), VT_BSTR, S_OK, Str(u"100")},
      {R8(-0.0), VT_BSTR, S_OK, Str(u"0")},
      {R8(0.1), VT_BSTR, S_OK, Str(u"0.1")},
      {R8(0.0001), VT_BSTR, S_OK, Str(u"0.0001")},
      {R8(-0.00001), VT_BSTR, S_OK, Str(u"-1E-05")},
      {R8(1.25e-7), VT_BSTR, S_OK, Str(u"1.25E-07")},
      {R8(123456789012345.0), VT_BSTR, S_OK, Str(u"123456789012345")},
      {R8(1e15), VT_BSTR, S_OK, Str(u"1E+15")},
      {R8(1e20), VT_BSTR, S_OK, Str(u"1E+20")},
      {R8(-2.5e100), VT_BSTR, S_OK, Str(u"-2.5E+100")},
      {R8(0.1 + 0.2), VT_BSTR, S_OK, Str(u"0.30000000000000004")},  // shortest that reads back
      {R4(1.1f), VT_BSTR, S_OK, Str(u"1.1")},  // the float's own digits, not the double's
      {R4(1234567.0f), VT_BSTR, S_OK, Str(u"1234567")},
      {R4(1e7f), VT_BSTR, S_OK, Str(u"1E+07")},
      {Bool(true), VT_BSTR, S_OK, Str(u"-1")},
      {Bool(false), VT_BSTR, S_OK, Str(u"0")},
      {kEmpty, VT_BSTR, S_OK, Str(u"")},  // empty, not null
      {kNullStr, VT_BSTR, S_OK, kNullStr},
      {Str(u"创建"), VT_BSTR, S_OK, Str(u"创建")},
      {kNull, VT_BSTR, DISP_E_TYPEMISMATCH, {}},
  });
}

// Text made from a real must give back exactly the same real, with no tolerance. The values
// include the extremes of the range, subnormals such as 5e-324, and 9007199254740993.0, which a
// double cannot hold and which is already 9007199254740992 before the conversion starts.
TEST(VariantChangeTypeTest, RealsReadBackFromTheirText) {
  for (double value : {0.1, 1.0 / 3, -123.456, 1e300, 5e-324, DBL_MAX, DBL_MIN, 9007199254740993.0,
                       2147483647.5, 1e-5, 123456.789e10}) {
    Variant text;
    // ASSERT rather than EXPECT, because reading back means nothing if no text was produced.
    ASSERT_EQ(ChangeType(R8(value), VT_BSTR, &text), S_OK);
    Variant back;
    ASSERT_EQ(ChangeType(text, VT_R8, &back), S_OK) << Describe(text);
    EXPECT_EQ(back, R8(value)) << Describe(text);
  }
  // Floats are read back as VT_R4, since their text carries just enough digits to identify a
  // float. The text "0.1" made from 0.1f would give a different number if read as a double and
  // compared with the widened float.
  for (float value : {0.1f, 1.0f / 3, FLT_MAX, 16777217.0f, 3.4e-40f}) {
    Variant text;
    ASSERT_EQ(ChangeType(R4(value), VT_BSTR, &text), S_OK);
    Variant back;
    ASSERT_EQ(ChangeType(text, VT_R4, &back), S_OK) << Describe(text);
    EXPECT_EQ(back, R4(value)) << Describe(text);
  }
}

// Rounding has to be judged on the decimal digits, not on a double. "2.50000000000000000001" is
// above the half and gives 3, but as a double it would be exactly 2.5 and round to the even 2.
// Range is judged after rounding: "2147483647.5" goes to 2147483648 and overflows, while
// "-2147483648.5" goes to the even -2147483648 and fits. Exponents too large for 32 bits must
// still end as an overflow or a zero. Well-formed numbers out of range give DISP_E_OVERFLOW;
// malformed text gives DISP_E_TYPEMISMATCH.
TEST(VariantChangeTypeTest, StringToI4) {
  ExpectCoercions({
      {Str(u"42"), VT_I4, S_OK, I4(42)},
      {Str(u"  -17  "), VT_I4, S_OK, I4(-17)},
      {Str(u"+5"), VT_I4, S_OK, I4(5)},
      {Str(u"000000000000000000000042"), VT_I4, S_OK, I4(42)},
      {Str(u"-0"), VT_I4, S_OK, I4(0)},
      // A fraction rounds half to even.
      {Str(u"2.5"), VT_I4, S_OK, I4(2)},
      {Str(u"3.5"), VT_I4, S_OK, I4(4)},
      {Str(u"-2.5"), VT_I4, S_OK, I4(-2)},
      {Str(u"0.5"), VT_I4, S_OK, I4(0)},
      {Str(u"2.50000000000000000001"), VT_I4, S_OK, I4(3)},
      {Str(u"2.4999"), VT_I4, S_OK, I4(2)},
      {Str(u"2.6"), VT_I4, S_OK, I4(3)},
      {Str(u".5"), VT_I4, S_OK, I4(0)},
      {Str(u"7."), VT_I4, S_OK, I4(7)},
      {Str(u"0.05"), VT_I4, S_OK, I4(0)},
      {Str(u"1e3"), VT_I4, S_OK, I4(1000)},
      {Str(u"25E-1"), VT_I4, S_OK, I4(2)},
      // Range.
      {Str(u"2147483647"), VT_I4, S_OK, I4(INT32_MAX)},
      {Str(u"-2147483648"), VT_I4, S_OK, I4(INT32_MIN)},
      {Str(u"2147483648"), VT_I4, DISP_E_OVERFLOW, {}},
      {Str(u"-2147483649"), VT_I4, DISP_E_OVERFLOW, {}},
      {Str(u"2147483646.5"), VT_I4, S_OK, I4(2147483646)},
      {Str(u"2147483647.5"), VT_I4, DISP_E_OVERFLOW, {}},  // rounds up past the maximum
      {Str(u"-2147483648.5"), VT_I4, S_OK, I4(INT32_MIN)},
      {Str(u"99999999999999999999999999"), VT_I4, DISP_E_OVERFLOW, {}},
      {Str(u"1e999999999999"), VT_I4, DISP_E_OVERFLOW, {}},
      {Str(u"1e-999999999999"), VT_I4, S_OK, I4(0)},
      // Not a number.
      {Str(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {kNullStr, VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"   "), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"1 2"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"--1"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"- 1"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"."), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"1.2.3"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"1e"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"&H1F"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"0x1F"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"True"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"４２"), VT_I4, DISP_E_TYPEMISMATCH, {}},  // full-width digits
  });
}

TEST(VariantChangeTypeTest, NumbersAndOthersToI4) {
  ExpectCoercions({
      {R8(2.5), VT_I4, S_OK, I4(2)},
      {R8(3.5), VT_I4, S_OK, I4(4)},
      {R8(-2.5), VT_I4, S_OK, I4(-2)},
      {R8(-3.5), VT_I4, S_OK, I4(-4)},
      {R8(-0.5), VT_I4, S_OK, I4(0)},
      {R8(2.4999999), VT_I4, S_OK, I4(2)},
      {R8(2.5000001), VT_I4, S_OK, I4(3)},
      {R4(2.5f), VT_I4, S_OK, I4(2)},
      {R4(-1.5f), VT_I4, S_OK, I4(-2)},
      {R8(2147483647.4), VT_I4, S_OK, I4(INT32_MAX)},
      {R8(2147483647.5), VT_I4, DISP_E_OVERFLOW, {}},
      {R8(-2147483648.5), VT_I4, S_OK, I4(INT32_MIN)},
      {R8(-2147483649.0), VT_I4, DISP_E_OVERFLOW, {}},
      {R8(1e300), VT_I4, DISP_E_OVERFLOW, {}},
      {R8(std::numeric_limits<double>::infinity()), VT_I4, DISP_E_OVERFLOW, {}},
      {R8(std::nan("")), VT_I4, DISP_E_OVERFLOW, {}},
      {I2(-7), VT_I4, S_OK, I4(-7)},
      {Bool(true), VT_I4, S_OK, I4(-1)},
      {Bool(false), VT_I4, S_OK, I4(0)},
      {kEmpty, VT_I4, S_OK, I4(0)},
      {kNull, VT_I4, DISP_E_TYPEMISMATCH, {}},
  });
}

// The narrower target has its own limits, so "40000" overflows here although it would fit an I4.
// Rounding still comes before the range check: 32766.5 goes to the even 32766, while 32767.5 goes
// to 32768 and overflows.
TEST(VariantChangeTypeTest, ToI2) {
  ExpectCoercions({
      {I4(32767), VT_I2, S_OK, I2(32767)},
      {I4(-32768), VT_I2, S_OK, I2(-32768)},
      {I4(32768), VT_I2, DISP_E_OVERFLOW, {}},
      {I4(-32769), VT_I2, DISP_E_OVERFLOW, {}},
      {I4(65536), VT_I2, DISP_E_OVERFLOW, {}},  // would wrap to 0 if truncated
      {Str(u"-123"), VT_I2, S_OK, I2(-123)},
      {Str(u"40000"), VT_I2, DISP_E_OVERFLOW, {}},
      {Str(u"x"), VT_I2, DISP_E_TYPEMISMATCH, {}},
      {R8(32766.5), VT_I2, S_OK, I2(32766)},
      {R8(32767.5), VT_I2, DISP_E_OVERFLOW, {}},
      {R8(-32768.5), VT_I2, S_OK, I2(-32768)},
      {Bool(true), VT_I2, S_OK, I2(-1)},
      {kEmpty, VT_I2, S_OK, I2(0)},
      {kNull, VT_I2, DISP_E_TYPEMISMATCH, {}},
  });
}

// Truth must be decided on the source itself and not through another numeric type. By way of I4,
// "0.4" would round to 0 and turn false; by way of R8, "1e-400" would underflow to 0 and do the
// same. The words true and false are accepted in any letter case and with spaces around them, but
// empty text is a mismatch even though an empty value is false.
TEST(VariantChangeTypeTest, ToBool) {
  ExpectCoercions({
      {I4(0), VT_BOOL, S_OK, Bool(false)},
      {I4(2), VT_BOOL, S_OK, Bool(true)},
      {I2(-1), VT_BOOL, S_OK, Bool(true)},
      {R8(0.0), VT_BOOL, S_OK, Bool(false)},
      {R8(-0.0), VT_BOOL, S_OK, Bool(false)},
      {R8(0.1), VT_BOOL, S_OK, Bool(true)},
      {R4(-3.0f), VT_BOOL, S_OK, Bool(true)},
      {Bool(true), VT_BOOL, S_OK, Bool(true)},
      {Str(u"True"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"FALSE"), VT_BOOL, S_OK, Bool(false)},
      {Str(u"tRuE"), VT_BOOL, S_OK, Bool(true)},
      {Str(u" true "), VT_BOOL, S_OK, Bool(true)},
      {Str(u"0"), VT_BOOL, S_OK, Bool(false)},
      {Str(u"-0.00"), VT_BOOL, S_OK, Bool(false)},
      {Str(u"1"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"-1"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"0.4"), VT_BOOL, S_OK, Bool(true)},  // non-zero, however small
      {Str(u"1e-400"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {Str(u"truex"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {Str(u""), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {kNullStr, VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {kEmpty, VT_BOOL, S_OK, Bool(false)},
      {kNull, VT_BOOL, DISP_E_TYPEMISMATCH, {}},
  });
}

// Too large and too small are treated differently: "1e400" overflows, while "1e-400" succeeds as
// 0. Lost precision is not an error either, so the integer 16777217, which a float cannot hold,
// becomes 16777216. The words inf and nan are refused, although the C library's number parsers
// would accept them.
TEST(VariantChangeTypeTest, ToReal) {
  ExpectCoercions({
      {Str(u"1.5"), VT_R8, S_OK, R8(1.5)},
      {Str(u" -2.25e2 "), VT_R8, S_OK, R8(-225)},
      {Str(u"1E+20"), VT_R8, S_OK, R8(1e20)},
      {Str(u".5"), VT_R8, S_OK, R8(0.5)},
      {Str(u"0.1"), VT_R8, S_OK, R8(0.1)},
      {Str(u"1e400"), VT_R8, DISP_E_OVERFLOW, {}},
      {Str(u"1e-400"), VT_R8, S_OK, R8(0)},
      {Str(u"abc"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Str(u"inf"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Str(u"nan"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Str(u""), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {I4(7), VT_R8, S_OK, R8(7)},
      {I2(-3), VT_R8, S_OK, R8(-3)},
      {R4(1.5f), VT_R8, S_OK, R8(1.5)},
      {Bool(true), VT_R8, S_OK, R8(-1)},
      {kEmpty, VT_R8, S_OK, R8(0)},
      {kNull, VT_R8, DISP_E_TYPEMISMATCH, {}},
      {R8(1.5), VT_R4, S_OK, R4(1.5f)},
      {R8(1e39), VT_R4, DISP_E_OVERFLOW, {}},
      {R8(-1e39), VT_R4, DISP_E_OVERFLOW, {}},
      {Str(u"3.4e38"), VT_R4, S_OK, R4(3.4e38f)},
      {Str(u"1e39"), VT_R4, DISP_E_OVERFLOW, {}},
      {Str(u"0.1"), VT_R4, S_OK, R4(0.1f)},
      {I4(16777217), VT_R4, S_OK, R4(16777216.0f)},
      {kEmpty, VT_R4, S_OK, R4(0)},
  });
}

// VT_VARIANT means "any type", so the value comes through with its own type, nulls included.
// VT_EMPTY and VT_NULL describe a lack of value and are refused as targets, as is a reference
// type.
TEST(VariantChangeTypeTest, ToVariantCopiesAndOtherTargetsAreRefused) {
  ExpectCoercions({
      {I4(5), VT_VARIANT, S_OK, I4(5)},
      {kNull, VT_VARIANT, S_OK, kNull},
      {kEmpty, VT_VARIANT, S_OK, kEmpty},
      {kNullStr, VT_VARIANT, S_OK, kNullStr},
      {I4(5), VT_EMPTY, DISP_E_TYPEMISMATCH, {}},
      {I4(5), VT_NULL, DISP_E_TYPEMISMATCH, {}},
      {I4(5), static_cast<VARTYPE>(VT_BYREF | VT_VARIANT), DISP_E_TYPEMISMATCH, {}},
  });
}

// References are followed for one level: a reference to a reference is a type mismatch. The
// references hold the address of a local cell, so the cells have to outlive the rows that use
// them.
TEST(VariantChangeTypeTest, ReadsThroughAReference) {
  Variant cell = Str(u"42");
  Variant ref = Variant::MakeRef(&cell);
  Variant empty;
  Variant refToEmpty = Variant::MakeRef(&empty);
  ExpectCoercions({
      {ref, VT_I4, S_OK, I4(42)},
      {ref, VT_BOOL, S_OK, Bool(true)},
      {ref, VT_VARIANT, S_OK, Str(u"42")},  // the value, not the reference
      {refToEmpty, VT_BSTR, S_OK, Str(u"")},
      {Variant::MakeRef(&ref), VT_I4, DISP_E_TYPEMISMATCH, {}},
  });

  // The result may be the referenced cell itself, or the source.
  EXPECT_EQ(ChangeType(ref, VT_I4, &cell), S_OK);
  // Source and result were the same storage here, so the text "42" had to be read before the cell
  // was overwritten with the number.
  EXPECT_EQ(cell, I4(42));
  Variant value = Str(u"7");
  EXPECT_EQ(ChangeType(value, VT_I4, &value), S_OK);
  EXPECT_EQ(value, I4(7));

  // A reference without a cell and a missing result both give E_POINTER, and neither may be
  // dereferenced on the way.
  Variant result;
  EXPECT_EQ(ChangeType(Variant::MakeRef(nullptr), VT_I4, &result), E_POINTER);
  EXPECT_EQ(ChangeType(I4(1), VT_I4, nullptr), E_POINTER);
}

// Covers moves between the two object types, which depend on what the object answers to
// QueryInterface, and the refusal to turn objects into plain values. An empty value becomes a null
// object of the requested type, but VT_NULL, the integer 0 and empty text do not.
TEST(VariantChangeTypeTest, Objects) {
  FakeDispatch dispatch;
  FakeUnknown unknown;
  {
    // These variants live in an inner block so that their references are released before the
    // counts are read at the end of the test.
    const Variant dispatchValue(ComPtr<IDispatch>{&dispatch});
    // The same object as dispatchValue, but stored as VT_UNKNOWN. The two are unequal as variants,
    // so the rows below can tell whether a conversion really changed the type.
    const Variant dispatchAsUnknown(ComPtr<IUnknown>(static_cast<IUnknown*>(&dispatch)));
    const Variant unknownValue(ComPtr<IUnknown>{&unknown});
    const Variant nullDispatch(ComPtr<IDispatch>{});
    const Variant nullUnknown(ComPtr<IUnknown>{});
    ExpectCoercions({
        {dispatchValue, VT_DISPATCH, S_OK, dispatchValue},
        {dispatchValue, VT_UNKNOWN, S_OK, dispatchAsUnknown},
        {dispatchAsUnknown, VT_DISPATCH, S_OK, dispatchValue},  // found by QueryInterface
        {unknownValue, VT_UNKNOWN, S_OK, unknownValue},
        {unknownValue, VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
        {nullUnknown, VT_DISPATCH, S_OK, nullDispatch},
        {kEmpty, VT_DISPATCH, S_OK, nullDispatch},
        {kEmpty, VT_UNKNOWN, S_OK, nullUnknown},
        {kNull, VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
        {I4(0), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
        {Str(u""), VT_UNKNOWN, DISP_E_TYPEMISMATCH, {}},
        // No default member is looked up.
        {dispatchValue, VT_BSTR, DISP_E_TYPEMISMATCH, {}},
        {dispatchValue, VT_I4, DISP_E_TYPEMISMATCH, {}},
        {dispatchValue, VT_BOOL, DISP_E_TYPEMISMATCH, {}},
        {unknownValue, VT_R8, DISP_E_TYPEMISMATCH, {}},
        {nullDispatch, VT_BSTR, DISP_E_TYPEMISMATCH, {}},
    });

    // Looks at the type and pointer directly, so this check does not lean on Variant equality as
    // the table does.
    Variant converted;
    ASSERT_EQ(ChangeType(dispatchAsUnknown, VT_DISPATCH, &converted), S_OK);
    EXPECT_EQ(converted.Type(), VT_DISPATCH);
    EXPECT_EQ(converted.Dispatch(), static_cast<IDispatch*>(&dispatch));
    EXPECT_EQ(dispatchAsUnknown.Dispatch(), nullptr);  // only a VT_DISPATCH value is one
  }
  // Every reference taken on the way was given back.
  EXPECT_EQ(dispatch.references, 1u);
  EXPECT_EQ(unknown.references, 1u);
}

// Follows the count of a single object: 1 for the test, 2 with the original, 3 with a copy. A move
// hands the reference over, so the count stays at 3, and the end of the block must bring it back
// to 1.
TEST(VariantTest, CopiesAndMovesKeepValuesAndReferences) {
  FakeDispatch dispatch;
  {
    Variant original(ComPtr<IDispatch>{&dispatch});
    EXPECT_EQ(dispatch.references, 2u);
    Variant copy = original;
    EXPECT_EQ(dispatch.references, 3u);
    Variant moved = std::move(copy);
    EXPECT_EQ(dispatch.references, 3u);
    EXPECT_EQ(moved, original);
    moved = I4(3);  // assigning another value gives the reference back
    EXPECT_EQ(dispatch.references, 2u);
    // Assigning a value to itself through an alias must leave both the value and the count as they
    // were.
    Variant& same = original;
    original = same;
    EXPECT_EQ(dispatch.references, 2u);
  }
  EXPECT_EQ(dispatch.references, 1u);

  // A copy must keep its text after the source has been given another type, so the source may not
  // take the text with it when it changes.
  Variant text = Str(u"创建");
  Variant copy = text;
  text = I4(1);
  EXPECT_EQ(copy, Str(u"创建"));
  Variant real = R8(-2.75);
  Variant realCopy = real;
  EXPECT_EQ(realCopy, R8(-2.75));
}

// No conversion happens in a comparison: I4 1 and I2 1 differ, and so do I2 -1 and true, although
// true converts to -1. Objects are compared by identity, and text with regard to case.
TEST(VariantTest, EqualityNeedsTheSameTypeAndValue) {
  FakeDispatch first;
  FakeDispatch second;
  Variant cell = I4(1);
  // Holds the same value as the first cell, so the two references below differ by address alone.
  Variant otherCell = I4(1);
  const Variant a(ComPtr<IDispatch>{&first});
  const Variant b(ComPtr<IDispatch>{&second});
  struct Pair {
    Variant left;
    Variant right;
    bool equal;
  };
  const std::vector<Pair> pairs = {
      {kEmpty, Variant(), true},
      {kNull, Variant::MakeNull(), true},
      {kEmpty, kNull, false},
      {I4(1), I4(1), true},
      {I4(1), I4(2), false},
      {I4(1), I2(1), false},
      {I2(-1), Bool(true), false},
      {R8(1), R4(1), false},
      {R8(0.5), R8(0.5), true},
      {Str(u"a"), Str(u"a"), true},
      {Str(u"a"), Str(u"A"), false},
      {Str(u""), kNullStr, false},
      {kNullStr, Variant(BStr::Null()), true},
      {kEmpty, Str(u""), false},
      {a, a, true},
      {a, b, false},
      {Variant::MakeRef(&cell), Variant::MakeRef(&cell), true},
      {Variant::MakeRef(&cell), Variant::MakeRef(&otherCell), false},  // the cell, not its value
      {Variant::MakeRef(&cell), cell, false},
  };
  for (const Pair& pair : pairs) {
    // Compares the outcome of == with the expected bool, since the table holds unequal pairs too;
    // the message then adds both values, which a bare true or false would not show.
    EXPECT_EQ(pair.left == pair.right, pair.equal)
        << Describe(pair.left) << " vs " << Describe(pair.right);
  }
}

TEST(VariantTest, ConstructorsSetTypeAndValue) {
  Variant cell = I4(5);
  Variant ref = Variant::MakeRef(&cell);
  EXPECT_TRUE(ref.IsByRef());
  EXPECT_EQ(ref.RefCell(), &cell);
  // Deref gives the cell for a reference and the value itself otherwise, so calling code can use
  // it without testing IsByRef first. RefCell returns null for a value that is not a reference.
  EXPECT_EQ(&ref.Deref(), &cell);
  EXPECT_EQ(cell.RefCell(), nullptr);
  EXPECT_EQ(&cell.Deref(), &cell);

  // The constant has to select the Boolean constructor and not the one for int16_t, which would
  // give VT_I2.
  EXPECT_EQ(Variant(VARIANT_TRUE).Type(), VT_BOOL);
  EXPECT_EQ(Variant::MakeBool(true).Bool(), VARIANT_TRUE);
  EXPECT_EQ(Variant(u"x").Type(), VT_BSTR);
  EXPECT_EQ(Variant(std::u16string(u"x")).Str(), BStr(u"x"));
  // A null character pointer makes a null string, not an empty one.
  EXPECT_TRUE(Variant(static_cast<const char16_t*>(nullptr)).Str().IsNull());
  EXPECT_EQ(kNull.Type(), VT_NULL);
  EXPECT_EQ(kEmpty.Type(), VT_EMPTY);
}

// Pins the exact log text. Strings come out quoted and in UTF-8, with quotes escaped by a
// backslash and the newline shown as \x0A, so a value stays on one line. Null and empty strings
// remain distinguishable, and a reference is shown with the value of its cell.
TEST(VariantTest, DescribeIsShortAndReadable) {
  Variant cell = I4(42);
  struct Case {
    Variant value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {kEmpty, "EMPTY"},
      {kNull, "NULL"},
      {I2(-3), "I2 -3"},
      {I4(42), "I4 42"},
      {R4(0.1f), "R4 0.1"},
      {R8(1.5), "R8 1.5"},
      {Bool(true), "BOOL true"},
      {Bool(false), "BOOL false"},
      {Str(u"x"), "BSTR \"x\""},
      {Str(u""), "BSTR \"\""},
      {kNullStr, "BSTR null"},
      {Str(u"创建"), "BSTR \"\xE5\x88\x9B\xE5\xBB\xBA\""},
      {Str(u"say \"hi\"\n"), "BSTR \"say \\\"hi\\\"\\x0A\""},
      {Variant(ComPtr<IDispatch>{}), "DISPATCH null"},
      {Variant(ComPtr<IUnknown>{}), "UNKNOWN null"},
      {Variant::MakeRef(&cell), "BYREF I4 42"},
      {Variant::MakeRef(nullptr), "BYREF null"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(c.value), c.text);

  // Ten thousand characters must be cut to a description under 200 bytes. The first seven
  // characters, BSTR, a space, the opening quote and one z, show that the type and the start of
  // the text survive the cut.
  std::string longText = Describe(Variant(std::u16string(10000, u'z')));
  EXPECT_LT(longText.size(), 200u);
  EXPECT_EQ(longText.substr(0, 7), "BSTR \"z");
}

}  // namespace
}  // namespace boundary
