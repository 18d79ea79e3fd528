#pragma once
// The URL forms of a CTI server address, as every request of the control builds on them.
#include <string>

namespace corvane {

inline std::string CommandUrl(const std::string& address) {
  return "HTTP://" + address + "/INOUTAPI/CTIIsapi.dll";
}

inline std::string PageVariableUrl(const std::string& address) {
  return "HTTP://" + address + "/INOUTAPI/testISAPI.dll";
}

// The host of an "HTTP://host/..." URL ("" when it has none).
inline std::string UrlHost(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/:?", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace corvane
