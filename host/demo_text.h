#pragma once
// How the demo shows a page-protocol line: a long one is cut, so that member lists stay readable.
#include <string>

namespace agentdesk {

inline std::string Shortened(const std::string& line) {
  constexpr size_t kShown = 240;
  return line.size() > kShown ? line.substr(0, kShown) + " ..." : line;
}

}  // namespace agentdesk
