// The command reply judges: the first line is the bytes before the first line feed without
// carriage returns, the joined text holds no line end, and only a first line of exactly "TRUE"
// accepts a command.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "command_channel.h"

namespace {

std::string WithoutCarriageReturns(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  std::string first = corvane::FirstLine(body);
  std::string expected = WithoutCarriageReturns(std::string_view(body).substr(0, body.find('\n')));
  if (first != expected) std::abort();

  std::string joined = corvane::JoinedLines(body);
  std::string bare = WithoutCarriageReturns(body);
  std::erase(bare, '\n');
  if (joined != bare) std::abort();
  // The first line opens the joined text.
  if (joined.compare(0, first.size(), first) != 0) std::abort();

  // The judgement the action channel makes on the first line.
  std::string plain = WithoutCarriageReturns(body);
  bool accepted = first == "TRUE";
  bool byHand = plain.compare(0, 4, "TRUE") == 0 && (plain.size() == 4 || plain[4] == '\n');
  if (accepted != byHand) std::abort();
  return 0;
}
