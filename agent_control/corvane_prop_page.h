#pragma once
// The control's one property page; it binds no property.
#include "boundary/controls/property_page.h"

namespace corvane {

class CCorvanePropPage final : public boundary::StaticPropertyPage {
 public:
  CCorvanePropPage();
};

}  // namespace corvane
