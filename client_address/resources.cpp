/*
 * Answers string ids from a switch; the returned views point at literals and never dangle.
 */
#include "resources.h"

namespace pellum {

std::string_view ResourceString(int id) {
  switch (id) {
    case IDS_PELLUM: return "Pellum Control";
    case IDS_PELLUM_PPG: return "Pellum Property Page";
    case IDS_PELLUM_PPG_CAPTION: return "General";
  }
  return "";
}

}  // namespace pellum
