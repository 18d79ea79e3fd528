// The Windows command-line splitter: any line splits, no token holds a separator unless quoting
// put it there, and arguments quoted back by the Windows rules split to the same tokens.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

// The inverse of the argument rules: quotes around, backslashes doubled before a quote.
std::string QuoteArgument(const std::string& argument) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> tokens = platform::SplitCommandLine(line);
  if (tokens.empty()) {
    if (line.find_first_not_of(" \t") != std::string::npos) std::abort();
    return 0;
  }
  // The program's quotes only group, so it can hold none; the line has no more text than that.
  if (tokens[0].find('"') != std::string::npos) std::abort();
  size_t total = 0;
  for (const std::string& token : tokens) total += token.size();
  if (total > line.size()) std::abort();

  std::string rebuilt = "\"" + tokens[0] + "\"";
  for (size_t i = 1; i < tokens.size(); ++i) rebuilt += " " + QuoteArgument(tokens[i]);
  if (platform::SplitCommandLine(rebuilt) != tokens) std::abort();
  return 0;
}
