// The host with files it cannot trust: a store nested too deep, and a current folder dressed up as
// its build tree while it cannot see where its own executable is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/child_process.h"
#include "support/programs/launch_record.h"

namespace {

namespace fs = std::filesystem;

TEST(UntrustedFiles, TheRegistryListingOfADeeplyNestedStoreShowsItsIntactPart) {
  testsupport::ScratchFolder folder("deep-store");
  std::string deep = "d";
  for (int level = 1; level < 100000; ++level) deep += "\\d";
  std::ofstream(folder / "registry") << "[Before]\n@=\"kept\"\n[" << deep << "]\n[After]\n";
  testsupport::ChildResult listing =
      testsupport::RunChild({"/usr/bin/env", "AGENTDESK_REGISTRY=" + (folder / "registry").string(),
                             AGENTDESK_TEST_HOST, "registry"},
                            "");
  ASSERT_TRUE(listing.finished);
  EXPECT_EQ(listing.exitCode, 0);
  EXPECT_EQ(listing.output, "After\nBefore\nBefore\t[]=kept\n");
}

TEST(UntrustedFiles, WithoutProcTheCurrentFolderIsNeverTakenForTheExecutablesFolder) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer runtime needs /proc; the normal build runs this";
#endif
  if (testsupport::RunChild({"/usr/bin/unshare", "-m", "/bin/true"}, "").exitCode != 0)
    GTEST_SKIP() << "cannot make a mount namespace here (needs root)";
  // The current folder looks like a build tree whose modules folder holds the marker library.
  testsupport::ScratchFolder folder("fake-build-tree");
  std::ofstream(folder / "agentdesk-build-tree");
  fs::create_directories(folder / "modules");
  fs::copy_file(AGENTDESK_TEST_LOAD_MARKER_LIBRARY, folder / "modules" / "libevil.so");
  const fs::path marker = folder / "constructor-ran";
  testsupport::ChildResult registration = testsupport::RunChild(
      {"/usr/bin/env", "-u", "AGENTDESK_MODULE_DIR",
       "AGENTDESK_REGISTRY=" + (folder / "registry").string(),
       "AGENTDESK_TEST_LOAD_MARKER=" + marker.string(), "/usr/bin/unshare", "-m", "/bin/sh", "-c",
       "mount -t tmpfs none /proc && cd \"$1\" && exec \"$2\" register --all", "sh",
       folder.Path().string(), AGENTDESK_TEST_HOST},
      "");
  ASSERT_TRUE(registration.finished);
  EXPECT_NE(registration.exitCode, 0);
  EXPECT_NE(registration.output.find("the executable's folder"), std::string::npos)
      << registration.output;
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
