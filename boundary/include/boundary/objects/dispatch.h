#pragma once
// Calling members by name or identifier, and the member tables that describe them.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/objects/com_ptr.h"
#include "boundary/values/variant.h"

namespace boundary {

enum InvokeFlags : uint16_t {
  DISPATCH_METHOD = 1,
  DISPATCH_PROPERTYGET = 2,
  DISPATCH_PROPERTYPUT = 4,
  DISPATCH_PROPERTYPUTREF = 8,
};

// What a failing call tells the script besides its code.
struct ExcepInfo {
  HRESULT scode = S_OK;
  std::u16string description;
};

enum class MemberKind : uint8_t { Method, PropertyGet, PropertyPut, PropertyPutRef };
enum class ParamDir : uint8_t { In, InOut };

struct ParamInfo {
  std::string_view name;
  VARTYPE type = VT_VARIANT;
  ParamDir dir = ParamDir::In;
};

struct MemberInfo;
// Runs one member on `self` with arguments already counted; coerces them itself.
using MemberThunk = HRESULT (*)(void* self, const MemberInfo& member, std::span<const Variant> args,
                                Variant* result, ExcepInfo* excep);

struct MemberInfo {
  std::string_view name;
  DISPID id = 0;
  MemberKind kind = MemberKind::Method;
  std::vector<ParamInfo> params;
  VARTYPE result = VT_EMPTY;
  // Null for a member that the interface declares but the object does not serve.
  MemberThunk thunk = nullptr;
};

// One interface's members (or, for an event interface, its events).
struct InterfaceInfo {
  std::string_view name;
  IID iid;
  std::vector<MemberInfo> members;

  // Case-insensitive name lookup; nullptr when unknown.
  const MemberInfo* FindByName(std::u16string_view memberName) const;
  const MemberInfo* FindByName(std::string_view memberName) const;
  // The entry of `id` that serves one of `flags`; nullptr when none does.
  const MemberInfo* FindForInvoke(DISPID id, uint16_t flags) const;
};

struct ClassInfo {
  std::string_view name;
  CLSID clsid;
  const InterfaceInfo* dispatch = nullptr;
  const InterfaceInfo* events = nullptr;  // nullptr when the class raises none
};

struct IDispatch : IUnknown {
  static constexpr IID iid = MakeGuid("{00020400-0000-0000-C000-000000000046}");
  // DISP_E_UNKNOWNNAME when the interface has no member of that name.
  virtual HRESULT GetIDsOfNames(std::u16string_view name, DISPID* id) = 0;
  // Arguments in call order; a put's value is the last argument. On DISP_E_EXCEPTION `excep`
  // carries the code the script sees.
  virtual HRESULT Invoke(DISPID id, uint16_t flags, std::span<const Variant> args, Variant* result,
                         ExcepInfo* excep) = 0;
  // The member table behind this interface; nullptr when the object has none to show.
  virtual const InterfaceInfo* GetTypeInfo() = 0;
};

struct IProvideClassInfo : IUnknown {
  static constexpr IID iid = MakeGuid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
  virtual const ClassInfo* GetClassInfo() = 0;
};

// Runs a member of a table: finds the entry, checks the argument count, and calls its thunk.
HRESULT InvokeMember(const InterfaceInfo& table, void* self, DISPID id, uint16_t flags,
                     std::span<const Variant> args, Variant* result, ExcepInfo* excep);

// The identifier of a member of a table; DISP_E_UNKNOWNNAME when there is none of that name.
inline HRESULT GetIdOfName(const InterfaceInfo& table, std::u16string_view name, DISPID* id) {
  const MemberInfo* member = table.FindByName(name);
  if (!member) return DISP_E_UNKNOWNNAME;
  *id = member->id;
  return S_OK;
}

// GetIDsOfNames then Invoke. The code the script sees: DISP_E_EXCEPTION is replaced by its scode.
HRESULT CallByName(IDispatch* object, std::u16string_view name, uint16_t flags,
                   std::span<const Variant> args, Variant* result, ExcepInfo* excep = nullptr);

// The code a script sees for a call's outcome.
inline HRESULT ScriptCode(HRESULT hr, const ExcepInfo& excep) {
  return hr == DISP_E_EXCEPTION && excep.scode != S_OK ? excep.scode : hr;
}

// Readable type names for listings ("BSTR", "VARIANT_BOOL", "long", ...).
std::string_view TypeName(VARTYPE type);

// Fills `excep` for a failure raised by a member.
HRESULT RaiseException(ExcepInfo* excep, HRESULT code, std::u16string_view description);

namespace detail {
// Inside a catch block: the code of the exception being handled.
HRESULT ExceptionCode(ExcepInfo* excep);
}  // namespace detail

// Runs `body` (returning an HRESULT) so that no C++ exception leaves it: std::bad_alloc becomes
// E_OUTOFMEMORY, any other exception E_FAIL (with its text in `excep` when there is one).
template <typename F>
HRESULT CallGuarded(F&& body, ExcepInfo* excep = nullptr) noexcept {
  try {
    return body();
  } catch (...) {
    return detail::ExceptionCode(excep);
  }
}

}  // namespace boundary
