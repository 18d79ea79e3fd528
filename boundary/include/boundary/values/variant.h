#pragma once
// The automation value that crosses the boundary, and automation's type coercion.
#include <cstdint>
#include <string>

#include "boundary/objects/com_ptr.h"
#include "boundary/values/bstr.h"
#include "boundary/values/hresult.h"
#include "boundary/values/types.h"

namespace boundary {

struct IUnknown;
struct IDispatch;

// Numbering follows automation's VARTYPE so that codes mean the same on both sides.
enum VARTYPE : uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_BOOL = 11,
  VT_VARIANT = 12,  // "any": parameters that take the value as it comes
  VT_UNKNOWN = 13,
  VT_BYREF = 0x4000,  // with VT_VARIANT: a reference to a caller's cell ([in,out])
};

class Variant {
 public:
  Variant() = default;  // VT_EMPTY
  static Variant MakeNull();
  Variant(VARIANT_BOOL value);
  Variant(bool) = delete;  // a bool would become I4 1; use MakeBool
  Variant(int16_t value);
  Variant(int32_t value);
  Variant(float value);
  Variant(double value);
  Variant(BStr value);
  Variant(const char16_t* value) : Variant(BStr(value)) {}
  Variant(std::u16string value) : Variant(BStr(std::move(value))) {}
  Variant(ComPtr<IDispatch> value);
  Variant(ComPtr<IUnknown> value);
  static Variant MakeBool(bool value) { return Variant(ToVariantBool(value)); }
  // A reference to a cell the caller owns; writes through it reach the caller.
  static Variant MakeRef(Variant* cell);

  VARTYPE Type() const { return type_; }
  bool IsByRef() const { return type_ == (VT_BYREF | VT_VARIANT); }
  // The value itself: a by-reference variant yields the referenced cell.
  const Variant& Deref() const { return IsByRef() ? *ref_ : *this; }
  Variant* RefCell() const { return IsByRef() ? ref_ : nullptr; }

  // Accessors for the stored type; callers check Type() first (or use ChangeType).
  VARIANT_BOOL Bool() const { return bool_; }
  int16_t I2() const { return i2_; }
  int32_t I4() const { return i4_; }
  float R4() const { return r4_; }
  double R8() const { return r8_; }
  const BStr& Str() const { return str_; }
  IDispatch* Dispatch() const;
  IUnknown* Unknown() const { return object_.Get(); }

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  VARTYPE type_ = VT_EMPTY;
  union {
    VARIANT_BOOL bool_;
    int16_t i2_;
    int32_t i4_;
    float r4_;
    double r8_;
    Variant* ref_;
  };
  BStr str_;
  ComPtr<IUnknown> object_;
};

// Automation's coercion of a value to another type, as an object's member table applies it to
// each argument. Numbers reach a string as their decimal text, strings reach a number when they
// read as one, booleans become -1 or 0, and so on. Failure is DISP_E_TYPEMISMATCH or
// DISP_E_OVERFLOW. A by-reference source is read through its reference.
HRESULT ChangeType(const Variant& source, VARTYPE target, Variant* result);

// Short readable form for logs and diagnostics ("I4 42", "BSTR \"x\"", "BSTR null").
std::string Describe(const Variant& value);

}  // namespace boundary
