// The demo as a user who may not bind port 80: it runs again in a private user and network
// namespace of its own and finishes the typical call; where no user namespace can be made, one line
// says what to do. The test drops to the unprivileged user nobody, so only root can run it; as the
// build tree need not be open to that user, the host and its modules are copied to a folder of
// that user's own.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kUnshare = "/usr/bin/unshare";

// A folder of `uid`'s own (0700), removed with everything in it at the end.
class UserFolder {
 public:
  UserFolder(uid_t uid, gid_t gid) : uid_(uid), gid_(gid) {
    std::string pattern = (fs::temp_directory_path() / "demo-as-user-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) path_ = made;
    Own(path_);
  }
  ~UserFolder() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  UserFolder(const UserFolder&) = delete;
  UserFolder& operator=(const UserFolder&) = delete;

  bool Made() const { return !path_.empty(); }
  const fs::path& Path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

  // A copy of `from` at `to` inside the folder, the user's own and readable only by the user.
  void CopyIn(const fs::path& from, const fs::path& to, fs::perms perms) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, perms);
    Own(to);
  }
  void MakeFolder(const fs::path& folder) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    Own(folder);
  }

 private:
  void Own(const fs::path& path) {
    if (!path.empty()) {
      EXPECT_EQ(chown(path.c_str(), uid_, gid_), 0) << path;
    }
  }

  uid_t uid_;
  gid_t gid_;
  fs::path path_;
};

// The sanitizer settings of this run, for the demo under the other user; a ThreadSanitizer
// suppressions file is copied in, as the user may not read it where it is.
std::vector<std::string> SanitizerSettings(UserFolder& folder) {
  std::vector<std::string> settings;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    std::string options = value;
    const std::string key = "suppressions=";
    if (size_t at = options.find(key); at != std::string::npos) {
      size_t start = at + key.size();
      size_t end = options.find(':', start);
      fs::path file = options.substr(start, end == std::string::npos ? end : end - start);
      fs::path copy = folder / ("suppressions-" + std::string(name));
      folder.CopyIn(file, copy, fs::perms::owner_read);
      options.replace(start, file.string().size(), copy.string());
    }
    settings.push_back(std::string(name) + "=" + options);
  }
  return settings;
}

// The user nobody with a copy of the host and its modules in a folder of its own, and the
// environment of its demo: its own registry (the first run registers the copied modules), logs,
// files and home.
class DemoAsUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can start the demo as the user nobody";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "there is no unprivileged user nobody";
    if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is not installed";
    uid_ = nobody->pw_uid;
    asNobody_ = {kSetpriv, "--reuid=" + std::to_string(uid_),
                 "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
    // Root of a user namespace cannot become a user it does not map.
    testsupport::ChildResult who = RunAsNobody({"/usr/bin/id", "-u"}, std::chrono::seconds(10));
    if (!who.finished || who.exitCode != 0)
      GTEST_SKIP() << "this root cannot become nobody (a user namespace of its own?)";
    ASSERT_EQ(who.output, std::to_string(uid_) + "\n");

    folder_ = std::make_unique<UserFolder>(uid_, nobody->pw_gid);
    ASSERT_TRUE(folder_->Made());
    UserFolder& folder = *folder_;
    folder.CopyIn(AGENTDESK_TEST_HOST, folder / "agentdesk", fs::perms::owner_all);
    folder.MakeFolder(folder / "modules");
    for (const auto& entry : fs::directory_iterator(std::getenv("AGENTDESK_MODULE_DIR"))) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("lib") && name.ends_with(".so"))
        folder.CopyIn(entry.path(), folder / "modules" / name,
                      fs::perms::owner_read | fs::perms::owner_write);
    }
    environment_ = {
        "/usr/bin/env",
        "-i",
        "PATH=/usr/bin:/bin",
        "HOME=" + folder.Path().string(),
        "TMPDIR=" + folder.Path().string(),
        "AGENTDESK_REGISTRY=" + (folder / "registry").string(),
        "AGENTDESK_MODULE_DIR=" + (folder / "modules").string(),
        "AGENTDESK_LOG_DIR=" + (folder / "log").string(),
    };
    for (const std::string& setting : SanitizerSettings(folder)) environment_.push_back(setting);
    testsupport::ChildResult help = RunHost({"help"});
    if (!help.finished || help.exitCode != 0)
      GTEST_SKIP() << "nobody cannot run a program copied to " << folder.Path()
                   << " (mounted noexec?)";
  }

  testsupport::ChildResult RunAsNobody(const std::vector<std::string>& command,
                                       std::chrono::seconds timeout) {
    std::vector<std::string> argv = asNobody_;
    argv.insert(argv.end(), command.begin(), command.end());
    return testsupport::RunChild(argv, "", timeout);
  }

  // The copied host with `args`, as nobody in the demo's environment, after `before` (a command
  // that then runs the host).
  testsupport::ChildResult RunHost(const std::vector<std::string>& args,
                                   const std::vector<std::string>& before = {}) {
    std::vector<std::string> command = environment_;
    command.insert(command.end(), before.begin(), before.end());
    command.push_back((*folder_ / "agentdesk").string());
    command.insert(command.end(), args.begin(), args.end());
    return RunAsNobody(command, std::chrono::seconds(100));
  }

  uid_t uid_ = 0;
  std::vector<std::string> asNobody_;
  std::unique_ptr<UserFolder> folder_;
  std::vector<std::string> environment_;
};

TEST_F(DemoAsUserTest, AnUnprivilegedUserFinishesTheTypicalCallInAPrivateNetwork) {
  testsupport::ChildResult demo = RunHost({"demo"});
  ASSERT_TRUE(demo.finished) << "the demo did not end within 100 s:\n" << demo.output;
  EXPECT_EQ(demo.exitCode, 0) << demo.output;
  for (const char* line : {
           "agentdesk: port 80 is refused to this user; running in a private user and network "
           "namespace of its own\n",
           "-> {\"id\":19,\"op\":\"call\",\"object\":1,\"name\":\"ActionLogout\"}\n",
           "<- {\"event\":\"OnLogout\",\"object\":1,\"args\":[]}\n",
           "-> {\"id\":21,\"op\":\"call\",\"object\":1,\"name\":\"Uninitialize\"}\n",
           "<- {\"id\":21,\"ok\":null}\n",
           " 0 requests failed. The demo is over.\n",
       })
    EXPECT_NE(demo.output.find(line), std::string::npos) << line << "\nnot in:\n" << demo.output;
}

// A user namespace whose limit of user namespaces is 0 stands for a system that allows none.
TEST_F(DemoAsUserTest, WithoutUserNamespacesOneLineSaysWhatToDo) {
  if (access(kUnshare, X_OK) != 0) GTEST_SKIP() << kUnshare << " is not installed";
  testsupport::ChildResult demo =
      RunHost({"demo"}, {kUnshare, "--user", "--map-root-user", "/bin/sh", "-c",
                         "echo 0 > /proc/sys/user/max_user_namespaces && exec \"$0\" \"$@\""});
  ASSERT_TRUE(demo.finished) << demo.output;
  EXPECT_EQ(demo.exitCode, 1) << demo.output;
  EXPECT_EQ(std::count(demo.output.begin(), demo.output.end(), '\n'), 1) << demo.output;
  EXPECT_TRUE(
      demo.output.starts_with("agentdesk: port 80 is refused to this user, and no private "
                              "user and network namespace can be made ("))
      << demo.output;
  EXPECT_NE(demo.output.find("): run as root, or allow unprivileged user namespaces"),
            std::string::npos)
      << demo.output;
}

}  // namespace
