/*
 * Checks which IPv4 address is taken as this machine's own. The choice itself is tested with
 * tables of addresses, while the lookups run on the real machine, so most of their results are
 * compared with another lookup instead of a fixed value. AGENTDESK_LOCAL_IP is shared by the whole
 * process, so a test that changes it must not leave its value behind.
 */
#include "platform/local_address.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"

namespace {

TEST(LocalAddress, PrefersTheHostNameThenAnInterfaceAndNeverHandsOutAnotherLoopback) {
  using Addresses = std::vector<std::string>;
  struct Case {
    Addresses resolved;
    Addresses interfaces;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{"10.0.0.5", "192.168.1.9"}, {"172.16.0.1"}, "10.0.0.5"},
      {{"127.0.1.1", "10.0.0.5"}, {"172.16.0.1"}, "10.0.0.5"},
      {{"127.0.1.1"}, {"172.16.0.1", "10.9.9.9"}, "172.16.0.1"},
      {{}, {"172.16.0.1"}, "172.16.0.1"},
      {{"127.0.1.1"}, {}, "127.0.0.1"},
      {{}, {}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::ChooseLocalIPv4(c.resolved, c.interfaces), c.expected)
        << (c.resolved.empty() ? "(none)" : c.resolved.front());
}

TEST(LocalAddress, TheEnvironmentOverridesTheLookup) {
  const char* old = std::getenv("AGENTDESK_LOCAL_IP");
  // Copied at once, because the pointer from getenv may no longer hold the old value after setenv.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;

  setenv("AGENTDESK_LOCAL_IP", "127.0.0.25", 1);
  EXPECT_EQ(platform::LocalIPv4Address(), "127.0.0.25");
  unsetenv("AGENTDESK_LOCAL_IP");
  std::optional<std::string> looked = platform::LocalIPv4Address();
  // The real lookup depends on the machine and may find nothing, so only a loopback answer is
  // checked.
  if (looked && looked->rfind("127.", 0) == 0) {
    EXPECT_EQ(*looked, "127.0.0.1");
  }

  saved ? setenv("AGENTDESK_LOCAL_IP", saved->c_str(), 1) : unsetenv("AGENTDESK_LOCAL_IP");
}

TEST(LocalAddress, AnythingButADottedIPv4AddressInTheEnvironmentIsIgnoredWithOneLine) {
  testsupport::EnvironmentScope environment;
  environment.Set("AGENTDESK_LOCAL_IP", nullptr);
  const std::optional<std::string> looked = platform::LocalIPv4Address();
  const std::optional<std::string> named = platform::HostNameIPv4Address();
  // Looser parsers such as inet_aton accept some of these, reading 0x7f as hexadecimal and 010 as
  // octal.
  const char* const malformed[] = {
      "not-an-ip", "::1",        " 10.0.0.1", "10.0.0.1 ",  "10.0.0",     "10.0.0.1.5",
      "256.1.1.1", "0x7f.0.0.1", "010.0.0.1", "10.0.0.1/8", "10.0.0.1\n",
  };
  for (const char* value : malformed) {
    environment.Set("AGENTDESK_LOCAL_IP", value);
    testing::internal::CaptureStderr();
    std::optional<std::string> local = platform::LocalIPv4Address();
    std::optional<std::string> hostName = platform::HostNameIPv4Address();
    std::string warned = testing::internal::GetCapturedStderr();
    EXPECT_EQ(local, looked) << value;
    EXPECT_EQ(hostName, named) << value;
    // Two lookups ran, yet one line is expected, so the second must not repeat the warning for the
    // same value. The value that ends in a line feed must not put that line feed into the message
    // either, or the count would be 2.
    EXPECT_EQ(std::count(warned.begin(), warned.end(), '\n'), 1) << value << ": " << warned;
    EXPECT_EQ(warned.rfind("agentdesk: AGENTDESK_LOCAL_IP=\"", 0), 0u) << warned;
  }
  for (const char* value : {"10.0.0.1", "127.0.0.26", "255.255.255.255"}) {
    environment.Set("AGENTDESK_LOCAL_IP", value);
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::LocalIPv4Address(), value);
    EXPECT_EQ(platform::HostNameIPv4Address(), value);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << value;
  }
}

TEST(LocalAddress, TheHostNameLookupGivesItsFirstAddressLoopbackIncluded) {
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  // A label longer than DNS allows (63 bytes) is refused before any query leaves the machine.
  const Case cases[] = {
      {"localhost", "127.0.0.1"},
      {"127.0.0.171", "127.0.0.171"},
      {"", std::nullopt},
      {std::string(64, 'a') + ".invalid", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::FirstIPv4Address(c.name), c.expected) << c.name;

  testsupport::EnvironmentScope environment;
  environment.Set("AGENTDESK_LOCAL_IP", "127.0.0.172");
  EXPECT_EQ(platform::HostNameIPv4Address(), "127.0.0.172");
  environment.Set("AGENTDESK_LOCAL_IP", nullptr);
  // The last byte stays zero, since gethostname need not end a name that it had to cut.
  char name[128] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  // No interface stands in, whatever the host name gives.
  EXPECT_EQ(platform::HostNameIPv4Address(), platform::FirstIPv4Address(name));
}

}  // namespace
