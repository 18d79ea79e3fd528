#pragma once
// Web origins as browsers serialize them ("http://127.0.0.7:8080", "https://desk.example"): the
// scheme and host in lower case, the port only when it is not the scheme's default.
#include <optional>
#include <string>
#include <string_view>

namespace agentdesk::browser {

// The origin of an http or https URL; nullopt for anything else.
std::optional<std::string> OriginOf(std::string_view url);

// `text` as a serialized origin when it names one: an http or https URL with no path beyond "/",
// no query, no fragment and no user; nullopt otherwise.
std::optional<std::string> ParseOrigin(std::string_view text);

}  // namespace agentdesk::browser
