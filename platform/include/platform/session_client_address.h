#pragma once
// The session query of terminal services (WTSQuerySessionInformationA with WTSClientAddress) on
// Linux: the network address of the remote client through which the current login session is used.
//
// The answer comes from the session's utmp record: the USER_PROCESS record whose line is the
// process's terminal (pts/3) or its X display (:10, from DISPLAY), taking its address (ut_addr_v6)
// or, where that is empty, a numeric host text (ut_host, display suffix dropped). Where no record
// gives an address, the SSH connection variables do (SSH_CONNECTION, then SSH_CLIENT). Where
// neither does, the session is local: success without an address (family 0, AF_UNSPEC), as
// Windows answers for a console session. A missing utmp file counts as no record (systems and
// containers without login accounting); any other read failure is the query's failure, with its
// errno, unless the SSH variables answer. Only a regular file of at most kMaxUtmpRecords records
// is read: a folder fails with EISDIR, any other file that is not regular (a FIFO, a device) with
// EINVAL, a longer file with EFBIG. Nothing is cached: every query reads afresh.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The record of the query (WTS_CLIENT_ADDRESS): family 2 (AF_INET) with the four octets in
// Address[2..5], first octet first; family 23 (the Windows AF_INET6) with the sixteen bytes in
// Address[2..17]; family 0 for no address.
struct ClientAddressRecord {
  uint32_t AddressFamily = 0;
  std::array<uint8_t, 20> Address{};
};
static_assert(sizeof(ClientAddressRecord) == 24, "the WTS_CLIENT_ADDRESS layout");

// The most records a utmp file may hold (one per terminal line ever used, on a real system).
constexpr size_t kMaxUtmpRecords = 65536;

constexpr uint32_t kClientAddressInet = 2;
constexpr uint32_t kClientAddressInet6 = 23;

// What the query answers: a failure with its error number, or success with a record (the buffer,
// owned by the answer; released with it) or, as the platform may, success with no buffer.
struct ClientAddressAnswer {
  bool succeeded = false;
  uint32_t error = 0;
  std::shared_ptr<const ClientAddressRecord> record;
};

// The session query the terminal client address control relies on; tests give it answers of
// their own.
class ISessionClientAddress {
 public:
  virtual ~ISessionClientAddress() = default;
  virtual ClientAddressAnswer Query() = 0;
};

// Where the answer is looked for.
struct SessionSources {
  std::string utmpPath;            // the utmp file
  std::vector<std::string> lines;  // the session's utmp lines: its terminal, then its display
  std::string sshConnection;       // SSH_CONNECTION ("client port server port"), "" when unset
  std::string sshClient;           // SSH_CLIENT ("client port port"), "" when unset
};

// Reads an environment variable; nullptr when unset.
using GetEnvironment = std::function<const char*(const char* name)>;

// The sources of this process: its controlling terminal (from its standard descriptors, else its
// /proc/self/stat terminal), DISPLAY, SSH_CONNECTION and SSH_CLIENT from `getEnv`.
SessionSources CurrentSessionSources(const std::string& utmpPath, const GetEnvironment& getEnv);

// The query over explicit sources.
ClientAddressAnswer QueryClientAddress(const SessionSources& sources);

// The real adapter: each query looks at the process's session afresh. `utmpPath` and `getEnv`
// are the seams (the system's utmp file and the process's environment by default).
class SessionClientAddress final : public ISessionClientAddress {
 public:
  SessionClientAddress();
  SessionClientAddress(std::string utmpPath, GetEnvironment getEnv);
  ClientAddressAnswer Query() override;

 private:
  std::string utmpPath_;
  GetEnvironment getEnv_;
};

// The session's terminal as a utmp line ("pts/3", "tty1", "ttyS0"), or "": `ttyName` is the
// terminal of a standard descriptor ("/dev/pts/3"; "" when none is one), and without one the
// controlling terminal's device number (tty_nr) in `procStat`, the text of /proc/self/stat.
std::string TerminalLine(const std::string& ttyName, std::string_view procStat);
// The utmp line of a terminal device number as /proc/<pid>/stat gives it; "" for 0 (no terminal)
// and for devices that are no terminal of a login.
std::string TerminalLineOfDevice(uint64_t ttyNr);

// The address of a client text as utmp and the SSH variables hold it ("192.168.0.7",
// "::ffff:10.0.0.1", "fe80::1%eth0", "10.0.0.5:0.0"); an IPv4-mapped IPv6 address is IPv4. Empty
// record (family 0) when the text is no numeric address.
ClientAddressRecord ParseClientAddress(const std::string& text);

}  // namespace platform
