#pragma once
// The simulator's HTTP/1.x: requests parsed from exactly the bytes that arrived, and replies.
#include <string>
#include <string_view>
#include <vector>

#include "sim/cti_server.h"

namespace sim::cti {

enum class Parse { kIncomplete, kComplete, kBad };

// Fills the request's method, target, version, headers and body once its head and its
// Content-Length body have arrived in `raw`.
Parse ParseRequest(const std::string& raw, RecordedRequest* request);

// The target's path without a proxy's "http://host" in front or the query behind.
std::string_view TargetPath(std::string_view target);
// The text after the target's '?' ("" when there is none).
std::string_view TargetQuery(std::string_view target);

// %XX becomes its byte; anything else, a lone '%' and '+' included, stays as it is.
std::string DecodePercent(std::string_view text);

// Fills action, ip, ipAddress and ipPort from a "?Action=...&IP=..." query.
void ReadCommandQuery(RecordedRequest* request);

bool EqualNoCase(std::string_view a, std::string_view b);

std::string ReplyHead(int status, size_t contentLength,
                      const std::vector<std::string>& extraHeaders = {});

}  // namespace sim::cti
