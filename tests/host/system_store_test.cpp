// An installed host (a copy outside the build tree) with the system store a package registers in:
// every user without the class in a store of their own creates it through the system store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/programs/launch_record.h"

namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class SystemStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.Path().empty());
    fs::create_directories(scratch_ / "bin");
    fs::create_directories(scratch_ / "home");
    fs::copy_file(AGENTDESK_TEST_HOST, host_);
  }

  // The copied host as a user whose own store is home/.local/share/agentdesk/registry.
  testsupport::ChildResult Host(const std::vector<std::string>& args,
                                const std::string& input = "") {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-u",
                                     "AGENTDESK_REGISTRY",
                                     "-u",
                                     "XDG_DATA_HOME",
                                     "HOME=" + (scratch_ / "home").string(),
                                     "AGENTDESK_SYSTEM_REGISTRY=" + systemStore_.string(),
                                     "AGENTDESK_MODULE_DIR=" AGENTDESK_TEST_MODULE_DIR,
                                     host_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunChild(argv, input);
  }

  testsupport::ScratchFolder scratch_{"system-store"};
  fs::path host_ = scratch_ / "bin" / "agentdesk";
  fs::path systemStore_ = scratch_ / "var" / "agentdesk" / "registry";
  fs::path userStore_ = scratch_ / "home" / ".local" / "share" / "agentdesk" / "registry";
};

constexpr char kCreateBoth[] =
    R"({"id":1,"op":"create","class":"CORVANE.CorvaneCtrl.1"})"
    "\n"
    R"({"id":2,"op":"create","class":"Sendaro.TextFile.1","embed":false})"
    "\n";

TEST_F(SystemStoreTest, UsersReadThroughToTheSystemStoreTheirOwnEntriesFirst) {
  testsupport::ChildResult registration = Host({"register", "--all", "--system"});
  ASSERT_TRUE(registration.finished);
  ASSERT_EQ(registration.exitCode, 0) << registration.output;
  EXPECT_EQ(ModeOf(systemStore_.parent_path()), 0755u);
  EXPECT_EQ(ModeOf(systemStore_.parent_path().parent_path()), 0755u);
  EXPECT_EQ(ModeOf(systemStore_), 0644u);

  // No store of the user's own: both classes come from the system store, and the first run
  // registers nothing for the user.
  testsupport::ChildResult session = Host({"script"}, kCreateBoth);
  EXPECT_NE(session.output.find(R"({"id":1,"ok":{"object":1}})"), std::string::npos)
      << session.output;
  EXPECT_NE(session.output.find(R"({"id":2,"ok":{"object":2}})"), std::string::npos)
      << session.output;
  EXPECT_FALSE(fs::exists(userStore_));

  // The user's own entry for one class stands before the system's; the other still falls through.
  fs::create_directories(userStore_.parent_path());
  std::ofstream(userStore_) << "[Sendaro.TextFile.1\\CLSID]\n"
                            << "@=\"{00000000-0000-0000-0000-0000000000AD}\"\n";
  fs::permissions(userStore_, fs::perms::owner_read | fs::perms::owner_write);
  session = Host({"script"}, kCreateBoth);
  EXPECT_NE(session.output.find(R"({"id":1,"ok":{"object":1}})"), std::string::npos)
      << session.output;
  EXPECT_NE(session.output.find(R"({"id":2,"error":{"code":-2147221164)"), std::string::npos)
      << session.output;  // REGDB_E_CLASSNOTREG: the user's class identity has no module

  // A store the system registration rewrites keeps the mode it has; removal empties it of classes.
  ASSERT_EQ(::chmod(systemStore_.c_str(), 0640), 0);
  testsupport::ChildResult removal = Host({"unregister", "--all", "--system"});
  ASSERT_TRUE(removal.finished);
  EXPECT_EQ(removal.exitCode, 0) << removal.output;
  EXPECT_EQ(ModeOf(systemStore_), 0640u);
  session = Host({"script"}, kCreateBoth);
  EXPECT_NE(session.output.find(R"({"id":1,"error":{"code":-2147221005)"), std::string::npos)
      << session.output;  // CO_E_CLASSSTRING: registered nowhere now
  testsupport::ChildResult listing = Host({"registry", "--system"});
  EXPECT_EQ(listing.output.find("InprocServer32"), std::string::npos) << listing.output;
}

}  // namespace
