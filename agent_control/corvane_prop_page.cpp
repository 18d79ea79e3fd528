/*
 * Builds the property page from a caption resource, fixed dimensions and a placeholder text, both
 * texts converted from UTF-8.
 */
#include "corvane_prop_page.h"

#include "boundary/values/codepage.h"
#include "resources.h"

namespace corvane {

CCorvanePropPage::CCorvanePropPage()
    : StaticPropertyPage({boundary::FromUtf8(ResourceString(IDS_CORVANE_PPG_CAPTION)),
                          kPropPageWidth, kPropPageHeight,
                          boundary::FromUtf8(kPropPagePlaceholder)}) {}

}  // namespace corvane
