#pragma once
// Loopback addresses of a test's own: CTest runs test cases side by side, each in its own
// process, so servers that must sit on a fixed port (80, 1954) get an address per test case.
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace testsupport {

// "127.A.B.host", where A.B is drawn from the running test's full name (A is never 0, so these
// never meet the fixed 127.0.0.x addresses of other tests).
inline std::string TestAddress(int host) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "none";
  size_t hash = std::hash<std::string>{}(name);
  int a = 1 + static_cast<int>(hash % 254);
  int b = static_cast<int>((hash / 254) % 256);
  return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(host);
}

}  // namespace testsupport
