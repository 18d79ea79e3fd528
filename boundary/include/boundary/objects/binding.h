#pragma once
// Builds member-table entries from plain C++ member functions.
//
// Each argument is coerced to the parameter's type as automation does; a BSTR parameter taken as
// NarrowText arrives in the ANSI code page, up to its first zero character, with a null string
// kept null; one taken as BStr stays UTF-16, whole. Results go back the same way.
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "boundary/objects/dispatch.h"
#include "boundary/values/codepage.h"

namespace boundary {

// Narrow text in the ANSI code page; nullopt is a null string.
using NarrowText = std::optional<std::string>;

// A member's outcome when it can fail with an automation error of its own.
template <typename T>
struct Result {
  HRESULT code = S_OK;
  std::u16string description;
  T value{};

  static Result Ok(T result) { return {S_OK, {}, std::move(result)}; }
  static Result Fail(HRESULT failure, std::u16string text) {
    return {failure, std::move(text), {}};
  }
};

// Argument conversion per C++ parameter type.
template <typename T>
struct ArgTraits;

template <>
struct ArgTraits<NarrowText> {
  static constexpr VARTYPE type = VT_BSTR;
  static HRESULT From(const Variant& value, NarrowText& out) {
    Variant text;
    HRESULT hr = ChangeType(value, VT_BSTR, &text);
    if (Succeeded(hr)) out = ToAnsi(text.Str());
    return hr;
  }
};

template <>
struct ArgTraits<BStr> {
  static constexpr VARTYPE type = VT_BSTR;
  static HRESULT From(const Variant& value, BStr& out) {
    Variant text;
    HRESULT hr = ChangeType(value, VT_BSTR, &text);
    if (Succeeded(hr)) out = text.Str();
    return hr;
  }
};

template <typename T, VARTYPE Type, T (Variant::*Get)() const>
struct ScalarArgTraits {
  static constexpr VARTYPE type = Type;
  static HRESULT From(const Variant& value, T& out) {
    Variant converted;
    HRESULT hr = ChangeType(value, Type, &converted);
    if (Succeeded(hr)) out = (converted.*Get)();
    return hr;
  }
};

template <>
struct ArgTraits<int32_t> : ScalarArgTraits<int32_t, VT_I4, &Variant::I4> {};
template <>
struct ArgTraits<int16_t> : ScalarArgTraits<int16_t, VT_I2, &Variant::I2> {};
template <>
struct ArgTraits<VARIANT_BOOL> : ScalarArgTraits<VARIANT_BOOL, VT_BOOL, &Variant::Bool> {};
template <>
struct ArgTraits<double> : ScalarArgTraits<double, VT_R8, &Variant::R8> {};

template <>
struct ArgTraits<Variant> {
  static constexpr VARTYPE type = VT_VARIANT;
  static HRESULT From(const Variant& value, Variant& out) {
    out = value.Deref();
    return S_OK;
  }
};

template <>
struct ArgTraits<ComPtr<IDispatch>> {
  static constexpr VARTYPE type = VT_DISPATCH;
  static HRESULT From(const Variant& value, ComPtr<IDispatch>& out) {
    Variant converted;
    HRESULT hr = ChangeType(value, VT_DISPATCH, &converted);
    if (Succeeded(hr)) out = ComPtr<IDispatch>(converted.Dispatch());
    return hr;
  }
};

// An [in,out] argument: the member reads and writes the caller's cell. A value passed without a
// reference gets a cell of its own, so the write is simply not seen.
struct InOut {
  Variant* cell = nullptr;
};

template <>
struct ArgTraits<InOut> {
  static constexpr VARTYPE type = static_cast<VARTYPE>(VT_BYREF | VT_VARIANT);
  static HRESULT From(const Variant& value, InOut& out) {
    out.cell = value.RefCell();
    return S_OK;
  }
};

// Result conversion per C++ return type.
template <typename T>
struct ResultTraits;

template <>
struct ResultTraits<void> {
  static constexpr VARTYPE type = VT_EMPTY;
};
template <>
struct ResultTraits<NarrowText> {
  static constexpr VARTYPE type = VT_BSTR;
  static Variant To(const NarrowText& value) { return Variant(FromAnsi(value)); }
};
template <>
struct ResultTraits<std::string> {
  static constexpr VARTYPE type = VT_BSTR;
  static Variant To(const std::string& value) { return Variant(BStr(FromAnsi(value))); }
};
template <typename T>
struct PlainResultTraits {
  static Variant To(T value) { return Variant(std::move(value)); }
};
template <>
struct ResultTraits<BStr> : PlainResultTraits<BStr> {
  static constexpr VARTYPE type = VT_BSTR;
};
template <>
struct ResultTraits<VARIANT_BOOL> : PlainResultTraits<VARIANT_BOOL> {
  static constexpr VARTYPE type = VT_BOOL;
};
template <>
struct ResultTraits<int32_t> : PlainResultTraits<int32_t> {
  static constexpr VARTYPE type = VT_I4;
};
template <>
struct ResultTraits<int16_t> : PlainResultTraits<int16_t> {
  static constexpr VARTYPE type = VT_I2;
};
template <>
struct ResultTraits<Variant> : PlainResultTraits<Variant> {
  static constexpr VARTYPE type = VT_VARIANT;
};
template <>
struct ResultTraits<ComPtr<IDispatch>> : PlainResultTraits<ComPtr<IDispatch>> {
  static constexpr VARTYPE type = VT_DISPATCH;
};
template <typename T>
struct ResultTraits<Result<T>> {
  static constexpr VARTYPE type = ResultTraits<T>::type;
};

namespace detail {

template <typename F>
struct MemberFn;
template <typename C, typename R, typename... A>
struct MemberFn<R (C::*)(A...)> {
  using Class = C;
  using Return = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <typename C, typename R, typename... A>
struct MemberFn<R (C::*)(A...) const> : MemberFn<R (C::*)(A...)> {};

template <typename R>
struct FnSignature;
template <typename R, typename... A>
struct FnSignature<R(A...)> {
  using Return = R;
  using Args = std::tuple<A...>;
};

HRESULT ArgumentError(ExcepInfo* excep, const MemberInfo& member, size_t index, HRESULT hr);

template <typename Tuple, size_t... I>
HRESULT ConvertArgs([[maybe_unused]] const MemberInfo& member,
                    [[maybe_unused]] std::span<const Variant> args, [[maybe_unused]] Tuple& out,
                    [[maybe_unused]] ExcepInfo* excep, std::index_sequence<I...>) {
  HRESULT hr = S_OK;
  ((Succeeded(hr) &&
    Failed(hr = ArgTraits<std::tuple_element_t<I, Tuple>>::From(args[I], std::get<I>(out))) &&
    (hr = ArgumentError(excep, member, I, hr))),
   ...);
  return hr;
}

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

template <typename R>
HRESULT StoreResult(R&& value, Variant* result, ExcepInfo* excep) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (IsResult<Plain>::value) {
    if (Failed(value.code)) return RaiseException(excep, value.code, value.description);
    return StoreResult(std::move(value.value), result, excep);
  } else {
    if (result) *result = ResultTraits<Plain>::To(std::forward<R>(value));
    return S_OK;
  }
}

template <typename Tuple, size_t... I>
std::vector<ParamInfo> Params(std::initializer_list<std::string_view> names,
                              std::index_sequence<I...>) {
  std::vector<ParamInfo> params;
  [[maybe_unused]] auto name = [&](size_t index) {
    return index < names.size() ? names.begin()[index] : "";
  };
  (params.push_back(
       {name(I), ArgTraits<std::tuple_element_t<I, Tuple>>::type,
        std::is_same_v<std::tuple_element_t<I, Tuple>, InOut> ? ParamDir::InOut : ParamDir::In}),
   ...);
  return params;
}

template <auto Fn>
HRESULT Thunk(void* self, const MemberInfo& member, std::span<const Variant> args, Variant* result,
              ExcepInfo* excep) {
  using Traits = MemberFn<decltype(Fn)>;
  using Args = typename Traits::Args;
  constexpr size_t count = std::tuple_size_v<Args>;
  Args values;
  HRESULT hr = ConvertArgs(member, args, values, excep, std::make_index_sequence<count>());
  if (Failed(hr)) return hr;
  auto* object = static_cast<typename Traits::Class*>(self);
  if constexpr (std::is_void_v<typename Traits::Return>) {
    std::apply([&](auto&&... a) { (object->*Fn)(std::move(a)...); }, std::move(values));
    return S_OK;
  } else {
    return StoreResult(
        std::apply([&](auto&&... a) { return (object->*Fn)(std::move(a)...); }, std::move(values)),
        result, excep);
  }
}

HRESULT NotImplementedThunk(void* self, const MemberInfo& member, std::span<const Variant> args,
                            Variant* result, ExcepInfo* excep);
HRESULT SetNotSupportedThunk(void* self, const MemberInfo& member, std::span<const Variant> args,
                             Variant* result, ExcepInfo* excep);

}  // namespace detail

// A method served by `Fn`, a member function of the object's class.
template <auto Fn>
MemberInfo Method(std::string_view name, DISPID id,
                  std::initializer_list<std::string_view> paramNames = {}) {
  using Traits = detail::MemberFn<decltype(Fn)>;
  using Args = typename Traits::Args;
  return {name,
          id,
          MemberKind::Method,
          detail::Params<Args>(paramNames, std::make_index_sequence<std::tuple_size_v<Args>>()),
          ResultTraits<typename Traits::Return>::type,
          &detail::Thunk<Fn>};
}

template <auto Fn>
MemberInfo PropertyGet(std::string_view name, DISPID id) {
  MemberInfo member = Method<Fn>(name, id);
  member.kind = MemberKind::PropertyGet;
  return member;
}

template <auto Fn>
MemberInfo PropertyPut(std::string_view name, DISPID id) {
  MemberInfo member = Method<Fn>(name, id, {name});
  member.kind = MemberKind::PropertyPut;
  return member;
}

// A property put that always fails with CTL_E_SETNOTSUPPORTED.
MemberInfo PutNotSupported(std::string_view name, DISPID id, VARTYPE type);

// One line of a member table written with Members: one entry, or the two of a read-only property.
struct MemberLine {
  MemberLine(MemberInfo member) { entries.push_back(std::move(member)); }
  std::vector<MemberInfo> entries;
};

// A table's entries, line by line.
std::vector<MemberInfo> Members(std::initializer_list<MemberLine> lines);

// A property served by the getter `Fn` whose put fails with CTL_E_SETNOTSUPPORTED.
template <auto Fn>
MemberLine ReadOnly(std::string_view name, DISPID id) {
  MemberLine line(PropertyGet<Fn>(name, id));
  line.entries.push_back(PutNotSupported(name, id, line.entries.front().result));
  return line;
}

// A method whose signature `Sig` (a function type such as VARIANT_BOOL(NarrowText)) is part of the
// interface but whose logic has not been built: it fails with E_NOTIMPL.
template <typename Sig>
MemberInfo NotImplemented(std::string_view name, DISPID id,
                          std::initializer_list<std::string_view> paramNames = {}) {
  using S = detail::FnSignature<Sig>;
  using Args = typename S::Args;
  return {name,
          id,
          MemberKind::Method,
          detail::Params<Args>(paramNames, std::make_index_sequence<std::tuple_size_v<Args>>()),
          ResultTraits<typename S::Return>::type,
          &detail::NotImplementedThunk};
}

// A method the interface declares but the object does not serve: DISP_E_MEMBERNOTFOUND.
template <typename Sig>
MemberInfo DeclaredOnly(std::string_view name, DISPID id,
                        std::initializer_list<std::string_view> paramNames = {}) {
  MemberInfo member = NotImplemented<Sig>(name, id, paramNames);
  member.thunk = nullptr;
  return member;
}

// The same entry under a second name.
MemberInfo Alias(MemberInfo member, std::string_view name);

}  // namespace boundary
