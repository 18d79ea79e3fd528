/*
 * Turns a page's text into a JSON object, testing length, then nesting, then syntax, so that the
 * limits apply before the parser builds anything.
 */
#include "page_message.h"

#include "bridge_limits.h"

namespace agentdesk::browser {

namespace {

// The deepest nesting of arrays and objects, strings skipped; stops counting past `limit`.
int NestingDepth(std::string_view text, int limit) {
  // Brackets are counted but not matched, which is left to the parser: [[1],{}] runs through 1, 2,
  // 1, 2, 1, 0 and gives 2.
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::optional<nlohmann::ordered_json> ParsePageMessage(std::string_view text, std::string& error) {
  if (text.size() > limits::kMaxMessageBytes) {
    error = "message too long";
    return std::nullopt;
  }
  if (NestingDepth(text, limits::kMaxJsonDepth) > limits::kMaxJsonDepth) {
    error = "message nested too deeply";
    return std::nullopt;
  }
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception.
  auto message = nlohmann::ordered_json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    error = "a message is a JSON object";
    return std::nullopt;
  }
  return message;
}

nlohmann::ordered_json ErrorValue(int32_t code, std::string_view message) {
  return {{"code", code}, {"message", message}};
}

}  // namespace agentdesk::browser
