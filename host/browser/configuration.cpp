/*
 * Turns configuration files into environment variables, which is how the settings reach the code
 * that uses them. ApplyConfiguration lists the files, reads them in order into one map and exports
 * that map at the end, so an error in a file leaves the environment untouched. Parsing is strict:
 * an unknown key, a repeated one or an unsuitable value ends it with a message naming file and
 * line. Three levels result: a variable already in the environment wins over the user's file,
 * which wins over the system's.
 */
#include "configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "web_origin.h"

namespace agentdesk::browser {
namespace {

// Limits on what a file may hold: its bytes, the bytes of one line, and the origins in one list.
constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr size_t kMaxLineBytes = 4096;
constexpr size_t kMaxOrigins = 64;

// What a value must look like; CheckValue holds the rule for each.
enum class Kind { Text, AbsolutePath, Program, HttpUrl, Origins, Milliseconds, Count };

// Ties a name in the file to the environment variable it sets and the check its value must pass.
struct Key {
  std::string_view name;
  const char* variable;
  Kind kind;
};

// The full set of accepted names. A new setting needs a row here, or files that use it are refused
// as unknown.
constexpr Key kKeys[] = {
    {"start_url", "AGENTDESK_START_URL", Kind::HttpUrl},
    {"allowed_origins", "AGENTDESK_ALLOWED_ORIGINS", Kind::Origins},
    {"chromium", "AGENTDESK_CHROMIUM", Kind::Program},
    {"codepage", "AGENTDESK_CODEPAGE", Kind::Text},
    {"registry", "AGENTDESK_REGISTRY", Kind::AbsolutePath},
    {"system_registry", "AGENTDESK_SYSTEM_REGISTRY", Kind::AbsolutePath},
    {"module_dir", "AGENTDESK_MODULE_DIR", Kind::AbsolutePath},
    {"local_ip", "AGENTDESK_LOCAL_IP", Kind::Text},
    {"log_dir", "AGENTDESK_LOG_DIR", Kind::AbsolutePath},
    {"http_connect_timeout_ms", "AGENTDESK_HTTP_CONNECT_TIMEOUT_MS", Kind::Milliseconds},
    {"http_timeout_ms", "AGENTDESK_HTTP_TIMEOUT_MS", Kind::Milliseconds},
    {"listener_per_peer", "AGENTDESK_LISTENER_PER_PEER", Kind::Count},
    {"listener_connections", "AGENTDESK_LISTENER_CONNECTIONS", Kind::Count},
    {"listener_idle_ms", "AGENTDESK_LISTENER_IDLE_MS", Kind::Milliseconds},
};

// Strips blanks and tabs only. Text of nothing else gives an empty view, which callers test for.
std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Why `value` does not suit `kind`; "" when it does.
std::string CheckValue(Kind kind, std::string_view value) {
  switch (kind) {
    case Kind::Text: return "";
    case Kind::AbsolutePath: return value.starts_with('/') ? "" : "needs an absolute path";
    case Kind::Program:
      // "chromium" and "/usr/bin/chromium" pass, "bin/chromium" does not: it would depend on the
      // working directory.
      return value.starts_with('/') || value.find('/') == std::string_view::npos
                 ? ""
                 : "needs an absolute path or a program name";
    case Kind::HttpUrl: return OriginOf(value) ? "" : "needs an http or https URL";
    case Kind::Origins: {
      std::string error;
      // Parsed only to check it; the text itself is stored, and the list is not kept.
      return ParseOriginList(value, error) ? "" : error;
    }
    case Kind::Milliseconds: {
      unsigned long number = 0;
      auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), number);
      // The number must fill the value: "250" passes, while "250ms" stops at the "m" and fails, as
      // do "0", "-5" and a number too large for the type. The upper limit is one hour.
      bool valid = failure == std::errc() && end == value.data() + value.size() && number > 0 &&
                   number <= 3'600'000;
      return valid ? "" : "needs a number of milliseconds from 1 to 3600000";
    }
    case Kind::Count: {
      unsigned long number = 0;
      auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), number);
      bool valid = failure == std::errc() && end == value.data() + value.size() && number > 0 &&
                   number <= 65'536;
      return valid ? "" : "needs a number from 1 to 65536";
    }
  }
  return "";
}

// The file's whole text; false with `error` unless it could be read or does not exist (`exists`
// tells which).
bool ReadSmallFile(const std::string& path, std::string& text, bool& exists, std::string& error) {
  exists = false;
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer, and O_NOCTTY keeps a
  // terminal from becoming ours. Both matter because the kind of file is checked only after
  // opening.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // A missing file, or a missing folder on the way to it, is no error: configuration files are
    // optional.
    if (errno == ENOENT || errno == ENOTDIR) return true;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  exists = true;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  if (!ok || !S_ISREG(info.st_mode)) {
    error = path + ": not a regular file";
    ok = false;
  } else if (static_cast<size_t>(info.st_size) > kMaxFileBytes) {
    error = path + ": longer than " + std::to_string(kMaxFileBytes / 1024) + " KiB";
    ok = false;
  } else {
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      // The size is checked again while reading, since the file may grow after fstat.
      if (got < 0 || text.size() + static_cast<size_t>(got) > kMaxFileBytes) {
        error = path + (got < 0 ? ": " + std::string(std::strerror(errno)) : ": grew while read");
        ok = false;
        break;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return ok;
}

}  // namespace

// All files fill the same map, so a later one replaces values of an earlier one. The first file
// that fails ends the whole read, and nothing gathered so far is returned.
std::optional<Settings> ReadConfiguration(const std::vector<std::string>& files,
                                          std::string& error) {
  Settings settings;
  for (const std::string& path : files) {
    std::string text;
    bool exists = false;
    if (!ReadSmallFile(path, text, exists, error)) return std::nullopt;
    if (exists && !ParseConfiguration(path, text, settings, error)) return std::nullopt;
  }
  return settings;
}

// Adds to `settings` line by line, so after a failure it may already hold the lines before the bad
// one; ReadConfiguration discards it then.
bool ParseConfiguration(const std::string& name, std::string_view text, Settings& settings,
                        std::string& error) {
  // Made anew for each call, so a key is refused twice in one file but may appear again in the
  // next. Its views point into kKeys, which outlives it.
  std::map<std::string_view, size_t> seen;  // key -> the line that set it
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // Blank lines and comments count too, so the number in a message matches what an editor shows.
    ++number;
    auto fail = [&](const std::string& why) {
      error = name + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    // Accepts files with CRLF line ends; left in, the "\r" would be refused as a control character
    // below.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxLineBytes)
      return fail("longer than " + std::to_string(kMaxLineBytes) + " bytes");
    if (std::any_of(line.begin(), line.end(), [](char c) {
          // The cast matters where char is signed: bytes from 0x80 up would be negative and count
          // as control characters, which would refuse UTF-8 text.
          return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
        }))
      return fail("holds a control character");
    line = Trim(line);
    if (line.empty() || line.starts_with('#')) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("expected \"key = value\"");
    std::string_view keyName = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    const Key* key = nullptr;
    for (const Key& candidate : kKeys)
      if (candidate.name == keyName) key = &candidate;
    if (!key) return fail("unknown setting \"" + std::string(keyName) + "\"");
    if (value.empty()) return fail(std::string(keyName) + " has no value");
    if (auto [previous, added] = seen.emplace(key->name, number); !added)
      return fail(std::string(keyName) + " is set twice (also on line " +
                  std::to_string(previous->second) + ")");
    // Origins get a colon because their message is a sentence of its own; the others read on from
    // the key, as in "codepage needs ...".
    if (std::string why = CheckValue(key->kind, value); !why.empty())
      return fail(std::string(keyName) + (key->kind == Kind::Origins ? ": " : " ") + why);
    settings[key->variable] = std::string(value);
  }
  return true;
}

// The order sets precedence: the system's file first, the user's after it. XDG_CONFIG_HOME counts
// only when absolute; otherwise HOME is used, and with neither only the system's file is listed.
std::vector<std::string> ConfigurationFiles() {
  std::string user;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    user = config;
  else if (const char* home = std::getenv("HOME"); home && *home)
    user = std::string(home) + "/.config";
  std::vector<std::string> files{kSystemConfigurationFile};
  if (!user.empty()) files.push_back(user + "/agentdesk/agentdesk.conf");
  return files;
}

bool ApplyConfiguration(std::string& error) {
  std::optional<Settings> settings = ReadConfiguration(ConfigurationFiles(), error);
  if (!settings) return false;
  // The final 0 keeps a variable that is already set, even to an empty text. Since setenv must not
  // run while other threads read the environment, this belongs at startup, before the settings are
  // looked up.
  for (const auto& [variable, value] : *settings) setenv(variable.c_str(), value.c_str(), 0);
  return true;
}

// Splits at commas, blanks and tabs, and stores what ParseOrigin returns rather than the text as
// written. Repeated origins are kept and count towards the limit. Text with no items gives an
// empty list, not an error.
std::optional<std::vector<std::string>> ParseOriginList(std::string_view text, std::string& error) {
  std::vector<std::string> origins;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    start = end + 1;
    // Two separators in a row leave an empty piece between them: "a, b" gives "a", "" and "b".
    if (item.empty()) continue;
    std::optional<std::string> origin = ParseOrigin(item);
    if (!origin) {
      error = "\"" + std::string(item) + "\" is not an origin (scheme://host[:port])";
      return std::nullopt;
    }
    // Tested before adding, so 64 origins are accepted and the 65th fails the whole list.
    if (origins.size() == kMaxOrigins) {
      error = "more than " + std::to_string(kMaxOrigins) + " origins";
      return std::nullopt;
    }
    origins.push_back(*origin);
  }
  return origins;
}

}  // namespace agentdesk::browser
