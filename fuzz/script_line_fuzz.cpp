// The page protocol's message parser: every line, JSON or not, gets exactly one reply line that is
// itself JSON with an "id" and either "ok" or "error"; values convert to variants and back. The
// session's registry store is empty, so no module is loaded and no object is ever created. Its
// message limit is small enough for the fuzzer's inputs to pass it (scripts/fuzz.sh's -max_len).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "boundary/registration/registry_store.h"
#include "protocol_error.h"
#include "script_session.h"

namespace {

using json = nlohmann::ordered_json;

std::string EmptyStorePath() {
  char path[] = "/tmp/agentdesk-fuzz-registry-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  unlink(path);  // the store need not exist; it is never written (nothing is registered)
  return path;
}

agentdesk::SessionLimits FuzzLimits() {
  agentdesk::SessionLimits limits;
  limits.messageBytes = 128 * 1024;
  return limits;
}

struct Session {
  boundary::RegistryStore store{EmptyStorePath()};
  std::vector<std::string> lines;
  agentdesk::ScriptSession session{
      store, [this](const std::string& line) { lines.push_back(line); }, FuzzLimits()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Session* s = new Session;
  std::string line(reinterpret_cast<const char*>(data), size);
  s->lines.clear();
  s->session.HandleLine(line);
  if (s->lines.size() != 1) std::abort();
  json reply = json::parse(s->lines[0], nullptr, false);
  if (reply.is_discarded() || !reply.is_object() || !reply.contains("id")) std::abort();
  if (reply.contains("ok") == reply.contains("error")) std::abort();
  if (reply.contains("error") && !reply["error"]["code"].is_number_integer()) std::abort();

  // The value forms, for whatever JSON the line holds. Parts nested past the session's limit are
  // dropped: an ordered_json copies its members as it grows, recursively.
  int depth = s->session.Limits().depth;
  json value = json::parse(
      line, [depth](int level, json::parse_event_t, json&) { return level < depth; }, false);
  if (!value.is_discarded()) {
    try {
      boundary::Variant variant = agentdesk::JsonToVariant(value, s->session);
      agentdesk::VariantToJson(variant, s->session);
    } catch (const agentdesk::ProtocolError&) {
      // A value of no protocol form is refused so, and the session answers it as an error.
    }
  }
  return 0;
}
