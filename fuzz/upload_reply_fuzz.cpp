// The upload server's reply: whatever arrives, and however it is cut into reads, the reader ends in
// the same state with the same pairs, and uses no byte after the reply's end.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "upload_reply.h"

namespace {

struct Fed {
  size_t used = 0;
  bool complete = false;
  bool failed = false;
  std::map<std::string, std::string> pairs;
};

// Feeds `size` bytes in reads of `step` bytes (0: all at once), as the transfer's receive loop
// does: stops once the reader is done.
Fed FeedInReads(const char* bytes, size_t size, size_t step) {
  sendaro::UploadReply reply;
  Fed fed;
  size_t offset = 0;
  while (offset < size && !reply.Complete() && !reply.Failed()) {
    size_t count = step == 0 ? size - offset : std::min(step, size - offset);
    size_t used = reply.Feed(bytes + offset, count);
    if (used > count) std::abort();
    fed.used += used;
    offset += count;
    if (used < count && !reply.Complete() && !reply.Failed()) std::abort();
  }
  fed.complete = reply.Complete();
  fed.failed = reply.Failed();
  if (fed.complete && fed.failed) std::abort();
  if (fed.complete) fed.pairs = reply.Pairs();
  if (fed.complete)
    for (const auto& [name, value] : fed.pairs)
      if (!reply.Find(name) || *reply.Find(name) != value) std::abort();
  return fed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest is cut into reads.
  size_t step = data[0] % 8;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size--;
  Fed whole = FeedInReads(bytes, size, 0);
  Fed cut = FeedInReads(bytes, size, step == 0 ? 1 : step);
  if (whole.complete != cut.complete || whole.failed != cut.failed || whole.pairs != cut.pairs)
    std::abort();
  for (const auto& [name, value] : whole.pairs)
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) std::abort();
  return 0;
}
