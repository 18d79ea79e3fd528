#pragma once
// Basic automation types shared by every module and the host.
#include <cstdint>

namespace boundary {

using HRESULT = int32_t;
using DISPID = int32_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HWND = uintptr_t;  // a window is only a number, scoped to its apartment

// 16-bit automation boolean; true is -1.
enum VARIANT_BOOL : int16_t { VARIANT_FALSE = 0, VARIANT_TRUE = -1 };

inline VARIANT_BOOL ToVariantBool(bool value) {
  return value ? VARIANT_TRUE : VARIANT_FALSE;
}

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_TIMER = 0x0113;

}  // namespace boundary
