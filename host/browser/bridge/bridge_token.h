#pragma once
// The per-launch secret that pages of allowed origins carry to the bridge.
#include <string>
#include <string_view>

namespace agentdesk::browser {

// 128 bits from the system's generator as 32 lower-case hexadecimal digits; "" when the
// generator fails.
std::string MakeToken();

// Compares in time that does not depend on where the texts differ.
bool SameToken(std::string_view expected, std::string_view given);

}  // namespace agentdesk::browser
