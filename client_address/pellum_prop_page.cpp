/*
 * Fills the static property page with its caption, size and placeholder from the resources, adding
 * no behaviour of its own.
 */
#include "pellum_prop_page.h"

#include "boundary/values/codepage.h"
#include "resources.h"

namespace pellum {

CPellumPropPage::CPellumPropPage()
    : StaticPropertyPage({boundary::FromUtf8(ResourceString(IDS_PELLUM_PPG_CAPTION)),
                          kPropPageWidth, kPropPageHeight,
                          boundary::FromUtf8(kPropPagePlaceholder)}) {}

}  // namespace pellum
