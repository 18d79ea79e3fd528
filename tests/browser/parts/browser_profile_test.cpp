// The hosting browser's profile folders: private, never made through a link, and a temporary one
// gone when it is done.
#include "browser_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/environment.h"

namespace {

namespace fs = std::filesystem;
using agentdesk::browser::BrowserProfile;
using agentdesk::browser::MakePrivateFolder;

// Makes profile folders below a base folder and checks their mode and content straight from the
// file system. XDG_STATE_HOME or TMPDIR is pointed at that base where BrowserProfile chooses the
// place itself, while MakePrivateFolder is given the base directly. The life of a BrowserProfile
// object matters here: inner blocks end it, so that the lines after them see what its destructor
// released or removed.
class ProfileFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("agentdesk-profile-" + std::to_string(getpid()));
    // A run that broke off may have left a folder under the same process id, so the base is
    // emptied first.
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  void TearDown() override { fs::remove_all(base_); }
  static unsigned Mode(const fs::path& path) {
    struct stat info {};
    // lstat describes a link itself and not its target. The mask also keeps the setuid, setgid and
    // sticky bits, so 0700 means that none of them is set. If the call fails, info stays zero and
    // matches no expected mode.
    lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  }
  fs::path base_;
};

TEST_F(ProfileFolders, TheLastingProfileIsMadePrivateUnderTheStateFolder) {
  testsupport::EnvironmentScope environment("XDG_STATE_HOME", base_.string());
  std::string error;
  std::string folder;
  {
    std::optional<BrowserProfile> profile = BrowserProfile::Lasting(error);
    ASSERT_TRUE(profile) << error;
    folder = profile->Folder();
  }
  EXPECT_EQ(folder, (base_ / "agentdesk" / "browser-profile").string());
  EXPECT_EQ(Mode(base_ / "agentdesk"), 0700u);
  EXPECT_EQ(Mode(folder), 0700u);
  // A folder left wider than that is narrowed; what it holds stays.
  fs::permissions(folder, fs::perms(0755));
  std::ofstream(fs::path(folder) / "Local State") << "{}";
  // Possible only because the first profile ended with its block; a second one beside it would be
  // refused.
  std::optional<BrowserProfile> again = BrowserProfile::Lasting(error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(Mode(again->Folder()), 0700u);
  EXPECT_TRUE(fs::exists(fs::path(again->Folder()) / "Local State"));
}

TEST_F(ProfileFolders, TheLastingProfileServesOneBrowserAtATime) {
  testsupport::EnvironmentScope environment("XDG_STATE_HOME", base_.string());
  std::string error;
  {
    std::optional<BrowserProfile> first = BrowserProfile::Lasting(error);
    ASSERT_TRUE(first) << error;
    // Refused while first is alive. The temporary profile below is still granted, as it has a
    // folder of its own.
    EXPECT_FALSE(BrowserProfile::Lasting(error));
    EXPECT_EQ(error, first->Folder() +
                         " is in use by another agentdesk browser (or use --temporary-profile)");
    std::optional<BrowserProfile> temporary = BrowserProfile::Temporary(error);
    EXPECT_TRUE(temporary) << error;
  }
  // The end of the block gave the lasting profile up, so it can be had again in the same process.
  EXPECT_TRUE(BrowserProfile::Lasting(error)) << error;
}

TEST_F(ProfileFolders, NoPartBelowTheBaseIsFollowedThroughALink) {
  fs::create_directories(base_ / "elsewhere");
  // The link stands where the first folder of the path would be made. Following it would put
  // browser-profile into elsewhere, which is checked below.
  fs::create_directory_symlink(base_ / "elsewhere", base_ / "agentdesk");
  std::string error;
  EXPECT_EQ(MakePrivateFolder(base_.string(), "agentdesk/browser-profile", error), "");
  EXPECT_EQ(error, (base_ / "agentdesk").string() + ": a link or not a folder");
  EXPECT_FALSE(fs::exists(base_ / "elsewhere" / "browser-profile"));

  std::ofstream(base_ / "file") << "x";
  EXPECT_EQ(MakePrivateFolder(base_.string(), "file/browser-profile", error), "");
  EXPECT_EQ(error, (base_ / "file").string() + ": a link or not a folder");
  // A ".." part is refused as well, even though this path would stay below the base.
  EXPECT_EQ(MakePrivateFolder(base_.string(), "a/../b", error), "");
}

TEST_F(ProfileFolders, ATemporaryProfileGoesWithEverythingInItButNotWhatItLinksTo) {
  testsupport::EnvironmentScope environment("TMPDIR", base_.string());
  std::ofstream(base_ / "keep.txt") << "keep";
  std::string folder;
  {
    std::string error;
    std::optional<BrowserProfile> profile = BrowserProfile::Temporary(error);
    ASSERT_TRUE(profile) << error;
    folder = profile->Folder();
    EXPECT_EQ(fs::path(folder).parent_path(), base_);
    EXPECT_EQ(Mode(folder), 0700u);
    fs::create_directories(fs::path(folder) / "Default" / "Cache");
    std::ofstream(fs::path(folder) / "Default" / "Cache" / "data") << "cached";
    // Removing the tree must delete this link as an entry and leave keep.txt, its target outside
    // the profile, alone.
    fs::create_symlink(base_ / "keep.txt", fs::path(folder) / "Default" / "link");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(base_ / "keep.txt"));
}

}  // namespace
