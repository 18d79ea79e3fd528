#include "platform/session_client_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include "boundary/files/file_descriptor.h"

namespace platform {
namespace {

ClientAddressRecord FromIPv4(const uint8_t* octets) {
  ClientAddressRecord record;
  record.AddressFamily = kClientAddressInet;
  std::memcpy(&record.Address[2], octets, 4);
  return record;
}

ClientAddressRecord FromIPv6(const uint8_t* bytes) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) return FromIPv4(bytes + 12);
  ClientAddressRecord record;
  record.AddressFamily = kClientAddressInet6;
  std::memcpy(&record.Address[2], bytes, 16);
  return record;
}

// The address a utmp record holds: ut_addr_v6 when set, else its host text.
ClientAddressRecord AddressOf(const utmpx& entry) {
  uint8_t bytes[16];
  static_assert(sizeof entry.ut_addr_v6 == sizeof bytes);
  std::memcpy(bytes, entry.ut_addr_v6, sizeof bytes);
  bool any = false;
  bool onlyFirstWord = true;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (bytes[i] == 0) continue;
    any = true;
    if (i >= 4) onlyFirstWord = false;
  }
  if (any) return onlyFirstWord ? FromIPv4(bytes) : FromIPv6(bytes);
  std::string host(entry.ut_host, strnlen(entry.ut_host, sizeof entry.ut_host));
  return ParseClientAddress(host);
}

std::string LineOf(const utmpx& entry) {
  return std::string(entry.ut_line, strnlen(entry.ut_line, sizeof entry.ut_line));
}

struct UtmpLookup {
  int error = 0;  // errno of a failed read; 0 when the file was read or does not exist
  ClientAddressRecord address;
};

// Why a utmp file is not read: a folder or any other file that is not regular (a FIFO would block,
// a device might never end), or one longer than the record bound.
int RefusalOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return EINVAL;
  if (static_cast<uint64_t>(status.st_size) > kMaxUtmpRecords * sizeof(utmpx)) return EFBIG;
  return 0;
}

// The address of the last USER_PROCESS record on the first of `lines` that has one.
UtmpLookup LookInUtmp(const SessionSources& sources) {
  UtmpLookup lookup;
  if (sources.lines.empty()) return lookup;
  // Non-blocking, so that opening a FIFO returns at once; only a regular file is then read.
  boundary::FileDescriptor file(
      open(sources.utmpPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  int fd = file.Get();
  if (fd < 0) {
    if (errno != ENOENT) lookup.error = errno;
    return lookup;
  }
  struct stat status {};
  lookup.error = fstat(fd, &status) != 0 ? errno : RefusalOf(status);
  if (lookup.error != 0) return lookup;
  std::vector<std::optional<utmpx>> found(sources.lines.size());
  utmpx entry;
  size_t records = 0;
  while (true) {
    size_t have = 0;
    while (have < sizeof entry) {
      ssize_t n = read(fd, reinterpret_cast<char*>(&entry) + have, sizeof entry - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        lookup.error = errno;
        return lookup;
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    if (have < sizeof entry) break;     // the end (a torn last record is ignored)
    if (++records > kMaxUtmpRecords) {  // the file grew past the bound while it was read
      lookup.error = EFBIG;
      return lookup;
    }
    if (entry.ut_type != USER_PROCESS) continue;
    std::string line = LineOf(entry);
    for (size_t i = 0; i < sources.lines.size(); ++i)
      if (!line.empty() && line == sources.lines[i]) found[i] = entry;
  }
  file.Reset();
  for (const std::optional<utmpx>& record : found) {
    if (!record) continue;
    lookup.address = AddressOf(*record);
    break;
  }
  return lookup;
}

// The client address of an SSH variable: its first field.
ClientAddressRecord FromSshVariable(const std::string& value) {
  std::istringstream fields(value);
  std::string client;
  fields >> client;
  return ParseClientAddress(client);
}

// The terminal of the first standard descriptor that is one ("/dev/pts/3"), or "".
std::string StandardTerminalName() {
  char name[256];
  for (int fd = 0; fd <= 2; ++fd)
    if (ttyname_r(fd, name, sizeof name) == 0) return name;
  return {};
}

std::string ReadProcSelfStat() {
  std::string text;
  boundary::FileDescriptor file(open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return {};
  char buffer[1024];
  ssize_t n;
  while ((n = read(file.Get(), buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

std::string TerminalLineOfDevice(uint64_t ttyNr) {
  if (ttyNr == 0) return {};
  // The kernel's encoding: minor in bits 0-7 and 20-31, major in bits 8-19.
  unsigned major = static_cast<unsigned>((ttyNr >> 8) & 0xfff);
  unsigned minor = static_cast<unsigned>((ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00));
  if (major >= 136 && major <= 143) return "pts/" + std::to_string((major - 136) * 256 + minor);
  if (major == 4 && minor < 64) return "tty" + std::to_string(minor);
  if (major == 4 && minor < 256) return "ttyS" + std::to_string(minor - 64);
  return {};
}

std::string TerminalLine(const std::string& ttyName, std::string_view procStat) {
  if (!ttyName.empty()) return ttyName.starts_with("/dev/") ? ttyName.substr(5) : ttyName;
  // The command name may hold spaces and parentheses; the fields follow its last ')'.
  size_t end = procStat.rfind(')');
  if (end == std::string_view::npos) return {};
  std::istringstream fields{std::string(procStat.substr(end + 1))};
  std::string state, ppid, pgrp, session;
  long long ttyNr = 0;
  if (!(fields >> state >> ppid >> pgrp >> session >> ttyNr)) return {};
  return TerminalLineOfDevice(static_cast<uint32_t>(ttyNr));
}

namespace {

std::string ProcessTerminalLine() {
  std::string name = StandardTerminalName();
  return TerminalLine(name, name.empty() ? ReadProcSelfStat() : std::string());
}

}  // namespace

ClientAddressRecord ParseClientAddress(const std::string& text) {
  std::string address = text;
  if (size_t scope = address.find('%'); scope != std::string::npos) address.resize(scope);
  uint8_t bytes[16];
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return FromIPv4(bytes);
  if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) return FromIPv6(bytes);
  // A remote X display: "host:display.screen".
  if (size_t colon = address.find(':'); colon != std::string::npos && colon > 0 &&
                                        address.find(':', colon + 1) == std::string::npos) {
    std::string host = address.substr(0, colon);
    if (inet_pton(AF_INET, host.c_str(), bytes) == 1) return FromIPv4(bytes);
  }
  return {};
}

SessionSources CurrentSessionSources(const std::string& utmpPath, const GetEnvironment& getEnv) {
  SessionSources sources;
  sources.utmpPath = utmpPath;
  if (std::string terminal = ProcessTerminalLine(); !terminal.empty())
    sources.lines.push_back(terminal);
  auto value = [&](const char* name) -> std::string {
    const char* found = getEnv ? getEnv(name) : nullptr;
    return found ? found : "";
  };
  if (std::string display = value("DISPLAY"); !display.empty()) {
    sources.lines.push_back(display);
    // ":10.0" is the display ":10".
    size_t colon = display.rfind(':');
    size_t dot = display.rfind('.');
    if (colon != std::string::npos && dot != std::string::npos && dot > colon)
      sources.lines.push_back(display.substr(0, dot));
  }
  sources.sshConnection = value("SSH_CONNECTION");
  sources.sshClient = value("SSH_CLIENT");
  return sources;
}

ClientAddressAnswer QueryClientAddress(const SessionSources& sources) {
  UtmpLookup lookup = LookInUtmp(sources);
  ClientAddressRecord address = lookup.address;
  if (address.AddressFamily == 0 && !sources.sshConnection.empty())
    address = FromSshVariable(sources.sshConnection);
  if (address.AddressFamily == 0 && !sources.sshClient.empty())
    address = FromSshVariable(sources.sshClient);
  ClientAddressAnswer answer;
  if (address.AddressFamily == 0 && lookup.error != 0) {
    answer.error = static_cast<uint32_t>(lookup.error);
    return answer;
  }
  answer.succeeded = true;
  answer.record = std::make_shared<const ClientAddressRecord>(address);
  return answer;
}

SessionClientAddress::SessionClientAddress()
    : SessionClientAddress(_PATH_UTMPX, [](const char* name) { return std::getenv(name); }) {}

SessionClientAddress::SessionClientAddress(std::string utmpPath, GetEnvironment getEnv)
    : utmpPath_(std::move(utmpPath)), getEnv_(std::move(getEnv)) {}

ClientAddressAnswer SessionClientAddress::Query() {
  return QueryClientAddress(CurrentSessionSources(utmpPath_, getEnv_));
}

}  // namespace platform
