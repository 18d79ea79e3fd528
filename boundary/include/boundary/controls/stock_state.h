#pragma once
// What a control that keeps no property of its own persists: its version (1.0) and the stock
// state, its extent.
#include "boundary/controls/control.h"

namespace boundary {

struct StockState {
  // One inch by half an inch, in hundredths of a millimetre.
  static constexpr int32_t kDefaultExtentX = 2540;
  static constexpr int32_t kDefaultExtentY = 1270;
  static constexpr int32_t kVersion = 0x00010000;

  int32_t extentX = kDefaultExtentX;
  int32_t extentY = kDefaultExtentY;

  HRESULT InitNew();
  // Reads the extent; every other value in the bag is ignored.
  HRESULT Load(const PropertyBag& bag);
  HRESULT Save(PropertyBag* bag) const;
};

}  // namespace boundary
