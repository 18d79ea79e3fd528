#include "local_commander.h"

#include <cstring>

#include "boundary/values/codepage.h"
#include "platform/accounts.h"
#include "platform/local_address.h"
#include "platform/process.h"

namespace sendaro {

int32_t CLocalCommander::ExecCmd(NarrowText cmdline) {
  platform::SpawnOptions options;
  // An empty directory is the host's own: a Linux start cannot run in "no directory".
  if (!m_sCurrentDirectory.empty())
    options.workingDirectory = boundary::AnsiToSystem(m_sCurrentDirectory);
  // Nothing of the host's is handed on, its standard handles neither (they may carry the host's
  // own protocol).
  options.inheritStandardHandles = false;
  options.inheritHandles = false;
  platform::SpawnResult started =
      platform::Spawn(boundary::AnsiToSystem(cmdline.value_or("")), options);
  // The program runs on its own; the adapter reaps it when it ends.
  started.process.Close();
  return started.error;
}

std::string CLocalCommander::GetIpAddress() {
  // The host name's own first address, loopback included: unlike the agent control's choice,
  // nothing falls back to an interface.
  return platform::HostNameIPv4Address().value_or("");
}

// The logon type has no counterpart in PAM: every type gets the full check (password and account
// stage), so 0 means good credentials of an account that may log on, whatever the type.
int32_t CLocalCommander::CheckDomainLogon(NarrowText userid, NarrowText passwd, NarrowText domain,
                                          int32_t) {
  std::string account = platform::AccountName(boundary::AnsiToSystem(userid.value_or("")),
                                              boundary::AnsiToSystem(domain.value_or("")));
  std::string password = boundary::AnsiToSystem(passwd.value_or(""));
  int32_t result = platform::CheckAccountPassword(account, password);
  explicit_bzero(password.data(), password.size());
  return result;
}

}  // namespace sendaro
