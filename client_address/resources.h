#pragma once
// The deliverable's strings and dialogs, in UTF-8.
#include <string_view>

namespace pellum {

constexpr int IDS_PELLUM = 1;
constexpr int IDS_PELLUM_PPG = 2;
constexpr int IDS_PELLUM_PPG_CAPTION = 200;

// The string of `id`, or "" when there is none.
std::string_view ResourceString(int id);

// GetIP's failure text, followed by the error number. The module kept it in GBK; it is converted
// to the ANSI code page when used. The "r" after "IP" is part of it.
constexpr std::string_view kGetIPFailed = "获取IPr失败！错误号：";

// The about dialog (template 1).
constexpr std::string_view kAboutCaption = "About Pellum Control";
constexpr std::string_view kAboutVersionLine = "Pellum Control, Version 1.0";
constexpr std::string_view kAboutSecondLine =
    "Tells the page the address of the agent's remote-desktop client.";

// The property page's dialog (template 200): its size in dialog units and its placeholder text.
constexpr int kPropPageWidth = 250;
constexpr int kPropPageHeight = 62;
constexpr std::string_view kPropPagePlaceholder = "Pellum has no properties to set here.";

}  // namespace pellum
