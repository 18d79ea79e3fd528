#pragma once
// The deliverable's strings (Chinese, PRC), in UTF-8.
#include <string_view>

namespace corvane {

constexpr int IDS_CORVANE = 1;
constexpr int IDS_CORVANE_PPG = 2;
constexpr int IDS_CORVANE_PPG_CAPTION = 200;
constexpr int IDS_CREATE_SOCKET_FAILED = 202;
constexpr int IDS_OPEN_PORT_FAILED = 203;

// The string of `id`, or "" when there is none.
std::string_view ResourceString(int id);

// The property page's dialog: its size in dialog units and its one placeholder text.
constexpr int kPropPageWidth = 250;
constexpr int kPropPageHeight = 62;
constexpr std::string_view kPropPagePlaceholder = "Corvane has no properties to set here.";

}  // namespace corvane
