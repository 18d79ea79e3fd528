/*
 * Calls members of scriptable objects through tables of member descriptions. A name is matched to
 * an identifier, the identifier and call flags select a table entry, and the entry's thunk does
 * the work. InvokeMember serves the object's side and CallByName the caller's side. The rest
 * builds such tables and turns exceptions, bad arguments and unsupported members into result codes
 * with a description.
 */
#include "boundary/objects/dispatch.h"

#include <exception>
#include <new>

#include "boundary/objects/binding.h"
#include "boundary/values/codepage.h"

namespace boundary {
namespace {

// The result is cut to one byte, so a unit above 0xFF has to be ruled out by the caller.
char FoldAscii(char16_t c) {
  return static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
}

bool EqualsIgnoreCase(std::string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Without the first test U+0161 would be cut to 0x61 and match 'a'. It also means that names
    // with non-ASCII characters never match.
    if (b[i] > 0x7F ||
        FoldAscii(static_cast<char16_t>(static_cast<unsigned char>(a[i]))) != FoldAscii(b[i]))
      return false;
  }
  return true;
}

// The flags are a bit set, so one call may accept several kinds of member.
bool Serves(MemberKind kind, uint16_t flags) {
  switch (kind) {
    case MemberKind::Method: return flags & DISPATCH_METHOD;
    case MemberKind::PropertyGet:
      // Scripts read a property with either flag.
      return flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD);
    case MemberKind::PropertyPut: return flags & DISPATCH_PROPERTYPUT;
    case MemberKind::PropertyPutRef: return flags & DISPATCH_PROPERTYPUTREF;
  }
  return false;
}

}  // namespace

// Returns the first match in table order, which decides between entries that share a name, such as
// the get and put of one property.
const MemberInfo* InterfaceInfo::FindByName(std::u16string_view memberName) const {
  for (const MemberInfo& member : members)
    if (EqualsIgnoreCase(member.name, memberName)) return &member;
  return nullptr;
}

const MemberInfo* InterfaceInfo::FindByName(std::string_view memberName) const {
  // The converted name is a temporary, but the result points into `members`, so it outlives this
  // call.
  return FindByName(std::u16string_view(FromUtf8(memberName)));
}

const MemberInfo* InterfaceInfo::FindForInvoke(DISPID id, uint16_t flags) const {
  // A method is preferred to a property get of the same identifier when both are asked for.
  const MemberInfo* found = nullptr;
  for (const MemberInfo& member : members) {
    if (member.id != id || !Serves(member.kind, flags)) continue;
    // A method ends the search at once, even when a matching property get comes earlier in the
    // table. Among other kinds the first match is kept.
    if (member.kind == MemberKind::Method) return &member;
    if (!found) found = &member;
  }
  return found;
}

namespace {

HRESULT InvokeFound(const InterfaceInfo& table, void* self, DISPID id, uint16_t flags,
                    std::span<const Variant> args, Variant* result, ExcepInfo* excep) {
  const MemberInfo* member = table.FindForInvoke(id, flags);
  // An entry without a thunk is treated as if it were not in the table.
  if (!member || !member->thunk) return DISP_E_MEMBERNOTFOUND;
  // The count must match exactly, so thunks can index `args` by parameter.
  if (args.size() != member->params.size()) {
    std::string text = "wrong number of arguments for " + std::string(member->name) + ": " +
                       std::to_string(member->params.size()) + " expected, " +
                       std::to_string(args.size()) + " given";
    if (excep) excep->description = FromUtf8(text);
    return DISP_E_BADPARAMCOUNT;
  }
  Variant ignored;
  // Thunks always get a place for the result, even when the caller does not want one.
  return member->thunk(self, *member, args, result ? result : &ignored, excep);
}

}  // namespace

HRESULT InvokeMember(const InterfaceInfo& table, void* self, DISPID id, uint16_t flags,
                     std::span<const Variant> args, Variant* result, ExcepInfo* excep) {
  // The lookup, the count check and its message run inside the guard along with the thunk, as
  // building strings can throw too.
  return CallGuarded([&] { return InvokeFound(table, self, id, flags, args, result, excep); },
                     excep);
}

HRESULT CallByName(IDispatch* object, std::u16string_view name, uint16_t flags,
                   std::span<const Variant> args, Variant* result, ExcepInfo* excep) {
  // Stands in when the caller passes no `excep`, since ScriptCode needs the details that Invoke
  // filled in.
  ExcepInfo local;
  ExcepInfo* info = excep ? excep : &local;
  if (!object) return E_POINTER;
  DISPID id = 0;
  HRESULT hr = object->GetIDsOfNames(name, &id);
  if (Failed(hr)) {
    info->description = u"unknown member: " + std::u16string(name);
    return hr;
  }
  hr = object->Invoke(id, flags, args, result, info);
  return ScriptCode(hr, *info);
}

// The caller's code travels in `scode`, while the return value is always DISP_E_EXCEPTION. With a
// null `excep` the code and the text are dropped.
HRESULT RaiseException(ExcepInfo* excep, HRESULT code, std::u16string_view description) {
  if (excep) {
    excep->scode = code;
    excep->description = std::u16string(description);
  }
  return DISP_E_EXCEPTION;
}

namespace detail {

// Must be called from inside a catch handler: the bare throw raises the current exception again to
// sort it by type, and with none active it would end the process.
HRESULT ExceptionCode(ExcepInfo* excep) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, and without building a text, which would
    // need memory.
    return E_OUTOFMEMORY;
  } catch (const std::exception& failure) {
    if (!excep) return E_FAIL;
    // Copying the message may itself throw; the code is then returned without a description.
    try {
      return RaiseException(excep, E_FAIL, FromUtf8(failure.what()));
    } catch (...) {
      return E_FAIL;
    }
  } catch (...) {
    return E_FAIL;
  }
}

// `index` counts from zero and the text from one, so index 0 reads "argument 1". An index beyond
// the parameters is named without a parameter name and as VARIANT.
HRESULT ArgumentError(ExcepInfo* excep, const MemberInfo& member, size_t index, HRESULT hr) {
  if (excep) {
    std::string text = "argument " + std::to_string(index + 1);
    if (index < member.params.size() && !member.params[index].name.empty())
      text += " (" + std::string(member.params[index].name) + ")";
    text += " of " + std::string(member.name) + ": cannot be converted to " +
            std::string(
                TypeName(index < member.params.size() ? member.params[index].type : VT_VARIANT));
    excep->description = FromUtf8(text);
  }
  return hr;
}

HRESULT NotImplementedThunk(void*, const MemberInfo& member, std::span<const Variant>, Variant*,
                            ExcepInfo* excep) {
  return RaiseException(excep, E_NOTIMPL,
                        FromUtf8(std::string(member.name) + " is not implemented yet"));
}

HRESULT SetNotSupportedThunk(void*, const MemberInfo& member, std::span<const Variant>, Variant*,
                             ExcepInfo* excep) {
  return RaiseException(excep, CTL_E_SETNOTSUPPORTED,
                        FromUtf8("Property " + std::string(member.name) + " is read-only"));
}

}  // namespace detail

// The entry takes one parameter so that an ordinary assignment passes the argument count check and
// reaches the thunk with its "read-only" message.
MemberInfo PutNotSupported(std::string_view name, DISPID id, VARTYPE type) {
  return {name,
          id,
          MemberKind::PropertyPut,
          {{name, type, ParamDir::In}},
          VT_EMPTY,
          &detail::SetNotSupportedThunk};
}

// Flattens the lines in the order given, which matters because FindByName takes the first match.
std::vector<MemberInfo> Members(std::initializer_list<MemberLine> lines) {
  std::vector<MemberInfo> members;
  for (const MemberLine& line : lines)
    members.insert(members.end(), line.entries.begin(), line.entries.end());
  return members;
}

// Works on a copy that keeps the identifier, kind and thunk, so both names lead to the same call.
MemberInfo Alias(MemberInfo member, std::string_view name) {
  member.name = name;
  return member;
}

std::string_view TypeName(VARTYPE type) {
  // The cast allows a case label that combines two flags, as the last one does.
  switch (static_cast<uint16_t>(type)) {
    case VT_EMPTY: return "void";
    case VT_NULL: return "null";
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_R4: return "float";
    case VT_R8: return "double";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "IDispatch*";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_BYREF | VT_VARIANT: return "VARIANT*";
  }
  return "?";
}

}  // namespace boundary
