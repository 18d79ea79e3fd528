/*
 * Turns the 32-bit patterns of COM and automation status codes into signed numbers and tests them
 * by sign alone. A pattern with its top bit set is negative and so a failure, while zero and
 * positive values are successes that may still differ in meaning.
 */
#pragma once
// Status codes that cross the boundary.
#include "boundary/values/types.h"

namespace boundary {

// Takes an unsigned value because a literal such as 0x80004005 does not fit int32_t; the cast
// keeps the bits, so that code becomes -2147467259.
constexpr HRESULT MakeCode(uint32_t value) {
  return static_cast<HRESULT>(value);
}

constexpr HRESULT S_OK = 0;
// Passes Succeeded, so a caller that must tell it from S_OK has to compare the value itself.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeCode(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeCode(0x80004002);
constexpr HRESULT E_POINTER = MakeCode(0x80004003);
constexpr HRESULT E_FAIL = MakeCode(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeCode(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = MakeCode(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeCode(0x80070057);
constexpr HRESULT E_ACCESSDENIED = MakeCode(0x80070005);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeCode(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeCode(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeCode(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeCode(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeCode(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = MakeCode(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = MakeCode(0x8002000A);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeCode(0x8002000E);

constexpr HRESULT CTL_E_SETNOTSUPPORTED = MakeCode(0x800A017F);

constexpr HRESULT CLASS_E_NOAGGREGATION = MakeCode(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeCode(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeCode(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = MakeCode(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeCode(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = MakeCode(0x800401F9);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeCode(0x80040200);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeCode(0x80040202);
// Equal to CONNECT_E_NOCONNECTION, so the two cannot both be cases of one switch; only the call
// that returned it tells which is meant.
constexpr HRESULT SELFREG_E_TYPELIB = MakeCode(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = MakeCode(0x80040201);
constexpr HRESULT RPC_E_DISCONNECTED = MakeCode(0x80010108);
constexpr HRESULT RPC_E_WRONG_THREAD = MakeCode(0x8001010E);

constexpr bool Succeeded(HRESULT hr) {
  return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
  return hr < 0;
}

}  // namespace boundary
