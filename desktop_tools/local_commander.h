#pragma once
// Starting a program on the workstation, its own address, and a domain account check.
#include <cstdint>
#include <string>

#include "boundary/objects/binding.h"

namespace sendaro {

using boundary::NarrowText;

class CLocalCommander {
 public:
  // ILocalCommander
  int32_t ExecCmd(NarrowText cmdline);
  std::string GetCurrentDirectory() { return m_sCurrentDirectory; }
  void PutCurrentDirectory(NarrowText value) { m_sCurrentDirectory = value.value_or(""); }
  // The first IPv4 address the host name resolves to, or empty; AGENTDESK_LOCAL_IP overrides it.
  std::string GetIpAddress();
  int32_t CheckDomainLogon(NarrowText userid, NarrowText passwd, NarrowText domain, int32_t mode);

 private:
  std::string m_sCurrentDirectory;
};

}  // namespace sendaro
