// Test programs run against the build tree's registry store and modules unless told otherwise.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("AGENTDESK_REGISTRY", AGENTDESK_TEST_REGISTRY, 0);
  setenv("AGENTDESK_MODULE_DIR", AGENTDESK_TEST_MODULE_DIR, 0);
  setenv("AGENTDESK_HOST", AGENTDESK_TEST_HOST, 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
