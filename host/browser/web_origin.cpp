/*
 * Parses URLs with libcurl and rebuilds an origin from the scheme, host and port alone. Both entry
 * points share one http/https filter and one serializer, so their results can be compared as plain
 * strings. The stricter one first turns away text that carries more than an origin.
 */
#include "web_origin.h"

#include <curl/curl.h>

#include <memory>

namespace agentdesk::browser {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

Url ParseHttpUrl(std::string_view text) {
  // The C string handed to curl would end at a NUL and drop what follows, so such text is refused.
  if (text.size() > 8192 || text.find('\0') != std::string_view::npos) return nullptr;
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
    return nullptr;
  std::optional<std::string> scheme = Part(url.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return nullptr;
  return url;
}

std::optional<std::string> SerializedOrigin(CURLU* url) {
  std::optional<std::string> scheme = Part(url, CURLUPART_SCHEME);
  std::optional<std::string> host = Part(url, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string origin = *scheme + "://" + *host;
  if (std::optional<std::string> port = Part(url, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT))
    origin += ":" + *port;
  return origin;
}

}  // namespace

std::optional<std::string> OriginOf(std::string_view url) {
  Url parsed = ParseHttpUrl(url);
  return parsed ? SerializedOrigin(parsed.get()) : std::nullopt;
}

std::optional<std::string> ParseOrigin(std::string_view text) {
  Url parsed = ParseHttpUrl(text);
  if (!parsed) return std::nullopt;
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_QUERY, CURLUPART_FRAGMENT})
    if (Part(parsed.get(), part)) return std::nullopt;
  std::optional<std::string> path = Part(parsed.get(), CURLUPART_PATH);
  if (path && *path != "/") return std::nullopt;
  return SerializedOrigin(parsed.get());
}

}  // namespace agentdesk::browser
