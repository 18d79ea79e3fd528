/*
 * Draws a random token and compares tokens, with the empty text standing for a failed draw.
 */
#include "bridge_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace agentdesk::browser {

std::string MakeToken() {
  uint8_t bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    // The call may fill fewer bytes than asked, so the loop goes on from `filled`.
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return "";
    }
    filled += static_cast<size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (uint8_t byte : bytes) {
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0xF];
  }
  return token;
}

bool SameToken(std::string_view expected, std::string_view given) {
  // An empty expected token matches nothing, so a failed MakeToken does not let an empty token in.
  if (expected.empty() || given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return difference == 0;
}

}  // namespace agentdesk::browser
