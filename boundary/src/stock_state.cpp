/*
 * Sets default extents, reads them from a property bag and writes them back beside a version and a
 * stock-property entry.
 */
#include "boundary/controls/stock_state.h"

namespace boundary {

HRESULT StockState::InitNew() {
  extentX = kDefaultExtentX;
  extentY = kDefaultExtentY;
  return S_OK;
}

HRESULT StockState::Load(const PropertyBag& bag) {
  // A missing or unconvertible entry leaves that extent as it was, and Load still succeeds; text
  // such as "5080" converts too.
  auto read = [&](const char* name, int32_t* out) {
    auto found = bag.find(name);
    Variant value;
    if (found != bag.end() && Succeeded(ChangeType(found->second, VT_I4, &value)))
      *out = value.I4();
  };
  read("_ExtentX", &extentX);
  read("_ExtentY", &extentY);
  return S_OK;
}

HRESULT StockState::Save(PropertyBag* bag) const {
  if (!bag) return E_POINTER;
  (*bag)["_Version"] = Variant(kVersion);
  (*bag)["_ExtentX"] = Variant(extentX);
  (*bag)["_ExtentY"] = Variant(extentY);
  (*bag)["_StockProps"] = Variant(int32_t{0});
  return S_OK;
}

}  // namespace boundary
