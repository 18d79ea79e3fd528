#pragma once
// A message from a page, read with bounds: a JSON object, no deeper than the bridge allows.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace agentdesk::browser {

// nullopt with `error` set when the text is not a JSON object within the bounds.
std::optional<nlohmann::ordered_json> ParsePageMessage(std::string_view text, std::string& error);

// {"code":c,"message":"..."} as the page protocol writes failures.
nlohmann::ordered_json ErrorValue(int32_t code, std::string_view message);

}  // namespace agentdesk::browser
