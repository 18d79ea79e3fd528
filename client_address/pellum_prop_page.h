#pragma once
// The control's one property page; it binds no property.
#include "boundary/controls/property_page.h"

namespace pellum {

class CPellumPropPage final : public boundary::StaticPropertyPage {
 public:
  CPellumPropPage();
};

}  // namespace pellum
