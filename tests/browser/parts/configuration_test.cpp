// The configuration files: what a line may say, which file wins, and that the environment wins
// over both.
#include "configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/environment.h"
#include "web_origin.h"

namespace {

namespace fs = std::filesystem;
using agentdesk::browser::ParseOriginList;
using agentdesk::browser::ReadConfiguration;
using agentdesk::browser::Settings;

// Writes small configuration files and checks the settings or the error message that reading them
// gives. ReadConfiguration takes a list of paths and returns a map of environment variable names,
// or nothing together with an error text. ApplyConfiguration goes one step further and puts the
// values into the process's environment. The origin functions, which need no files, are tested at
// the end.
class ConfigurationFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep the folders apart when tests run side by side in
    // several processes.
    folder_ = fs::temp_directory_path() /
              ("agentdesk-conf-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& text) {
    fs::path path = folder_ / name;
    fs::create_directories(path.parent_path());
    // Binary mode keeps "\r\n" and zero bytes just as the test wrote them. An existing file of
    // that name is replaced.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  fs::path folder_;
};

TEST_F(ConfigurationFiles, EveryKeyFillsItsVariable) {
  // Mixes the layouts a file may have: a comment, an empty line, leading spaces, no spaces around
  // "=" and a carriage return before the line end. The space after the comma belongs to the value
  // and must survive.
  std::string file = Write("agentdesk.conf",
                           "# the call centre's desk\n"
                           "\n"
                           "start_url = http://desk.example:8080/agent/index.html\n"
                           "  allowed_origins=https://crm.example, http://127.0.0.8:8000\r\n"
                           "chromium = /usr/lib/chromium/chromium\n"
                           "codepage = GBK\n"
                           "registry = /var/lib/agentdesk/registry\n"
                           "module_dir = /opt/agentdesk/lib/agentdesk\n"
                           "local_ip = 10.1.2.3\n"
                           "log_dir = /var/log/agentdesk\n"
                           "http_connect_timeout_ms = 2000\n"
                           "http_timeout_ms = 9000\n");
  std::string error;
  std::optional<Settings> settings = ReadConfiguration({file}, error);
  ASSERT_TRUE(settings) << error;
  // The whole map is compared, so a setting too many fails as well as one too few.
  EXPECT_EQ(*settings,
            (Settings{
                {"AGENTDESK_START_URL", "http://desk.example:8080/agent/index.html"},
                {"AGENTDESK_ALLOWED_ORIGINS", "https://crm.example, http://127.0.0.8:8000"},
                {"AGENTDESK_CHROMIUM", "/usr/lib/chromium/chromium"},
                {"AGENTDESK_CODEPAGE", "GBK"},
                {"AGENTDESK_REGISTRY", "/var/lib/agentdesk/registry"},
                {"AGENTDESK_MODULE_DIR", "/opt/agentdesk/lib/agentdesk"},
                {"AGENTDESK_LOCAL_IP", "10.1.2.3"},
                {"AGENTDESK_LOG_DIR", "/var/log/agentdesk"},
                {"AGENTDESK_HTTP_CONNECT_TIMEOUT_MS", "2000"},
                {"AGENTDESK_HTTP_TIMEOUT_MS", "9000"},
            }));
}

TEST_F(ConfigurationFiles, AMalformedLineIsNamedWithItsFileAndNumber) {
  const struct {
    std::string text;
    std::string message;  // after "FILE:"
  } cases[] = {
      {"# fine\nstart_url http://x/\n", "2: expected \"key = value\""},
      {"start_page = http://x/\n", "1: unknown setting \"start_page\""},
      {"codepage =\n", "1: codepage has no value"},
      {"codepage = GBK\n\ncodepage = CP936\n", "3: codepage is set twice (also on line 1)"},
      {"start_url = file:///home/agent/desk.html\n", "1: start_url needs an http or https URL"},
      {"allowed_origins = http://a.example/path\n",
       "1: allowed_origins: \"http://a.example/path\" is not an origin (scheme://host[:port])"},
      {"registry = registry.db\n", "1: registry needs an absolute path"},
      {"chromium = bin/chromium\n", "1: chromium needs an absolute path or a program name"},
      {"http_timeout_ms = 15s\n",
       "1: http_timeout_ms needs a number of milliseconds from 1 to 3600000"},
      {"http_timeout_ms = 0\n",
       "1: http_timeout_ms needs a number of milliseconds from 1 to 3600000"},
      {"local_ip = " + std::string(5000, '1') + "\n", "1: longer than 4096 bytes"},
      {std::string("codepage = G\0K\n", 15), "1: holds a control character"},
      {"codepage = GBK\rlocal_ip = 1.2.3.4\n", "1: holds a control character"},
  };
  for (const auto& c : cases) {
    std::string file = Write("agentdesk.conf", c.text);
    std::string error;
    EXPECT_FALSE(ReadConfiguration({file}, error)) << c.text;
    // The message is compared as a whole, with the path in front, so the line number has to be
    // right too.
    EXPECT_EQ(error, file + ":" + c.message) << c.text;
  }
}

TEST_F(ConfigurationFiles, TheLaterFileWinsKeyByKeyAndAMissingOneIsSkipped) {
  std::string system =
      Write("etc/agentdesk.conf", "start_url = http://desk.example/\ncodepage = GBK\n");
  std::string user = Write("home/agentdesk.conf", "start_url = http://127.0.0.7:8080/\n");
  std::string error;
  // Later paths in the list win. The user's file replaces only start_url, so codepage still comes
  // from the system file, and the missing file between them is no error.
  std::optional<Settings> settings =
      ReadConfiguration({system, (folder_ / "none" / "agentdesk.conf").string(), user}, error);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(*settings, (Settings{{"AGENTDESK_START_URL", "http://127.0.0.7:8080/"},
                                 {"AGENTDESK_CODEPAGE", "GBK"}}));
}

TEST_F(ConfigurationFiles, AFileThatCannotBeTakenIsAnError) {
  fs::create_directories(folder_ / "folder.conf");
  // The text comes to 71683 bytes, above the 65536 allowed. Its single line is also over the bound
  // for a line, yet the error expected is the one for the file and has no line number.
  std::string big = Write("big.conf", "# " + std::string(70 * 1024, 'x') + "\n");
  std::string error;
  EXPECT_FALSE(ReadConfiguration({(folder_ / "folder.conf").string()}, error));
  EXPECT_EQ(error, (folder_ / "folder.conf").string() + ": not a regular file");
  EXPECT_FALSE(ReadConfiguration({big}, error));
  EXPECT_EQ(error, big + ": longer than 64 KiB");
}

TEST_F(ConfigurationFiles, TheEnvironmentWinsOverTheUsersFile) {
  Write("config/agentdesk/agentdesk.conf",
        "codepage = GBK\nlocal_ip = 10.9.9.9\nstart_url = http://127.0.0.7:8080/desk/\n");
  testsupport::EnvironmentScope environment("XDG_CONFIG_HOME", (folder_ / "config").string());
  // Only this variable is set beforehand and must keep its value. The next two are cleared, so
  // that a value inherited from the shell can't hide what the file says.
  environment.Set("AGENTDESK_CODEPAGE", "CP936");
  environment.Set("AGENTDESK_LOCAL_IP", nullptr);
  environment.Set("AGENTDESK_START_URL", nullptr);
  std::string error;
  ASSERT_TRUE(agentdesk::browser::ApplyConfiguration(error)) << error;
  EXPECT_STREQ(std::getenv("AGENTDESK_CODEPAGE"), "CP936");
  EXPECT_STREQ(std::getenv("AGENTDESK_LOCAL_IP"), "10.9.9.9");
  EXPECT_STREQ(std::getenv("AGENTDESK_START_URL"), "http://127.0.0.7:8080/desk/");
}

TEST(Origins, URLsAndOriginListsGiveSerializedOrigins) {
  using agentdesk::browser::OriginOf;
  EXPECT_EQ(OriginOf("http://127.0.0.7:8080/desk/index.html?x=1#top"), "http://127.0.0.7:8080");
  // Scheme and host become lower case, and 443 is dropped as the default port of https, just as 80
  // is for http below. Other ports stay.
  EXPECT_EQ(OriginOf("HTTPS://Desk.Example:443/a"), "https://desk.example");
  EXPECT_EQ(OriginOf("http://desk.example:80"), "http://desk.example");
  EXPECT_EQ(OriginOf("http://[::1]:9000/"), "http://[::1]:9000");
  // Only http and https URLs have an origin here. Other schemes, and text with no scheme at all,
  // give no value rather than an empty string.
  EXPECT_EQ(OriginOf("file:///tmp/desk.html"), std::nullopt);
  EXPECT_EQ(OriginOf("javascript:alert(1)"), std::nullopt);
  EXPECT_EQ(OriginOf("desk.example/index.html"), std::nullopt);

  std::string error;
  // Entries may be parted by commas or spaces, with spaces at both ends. A single "/" after the
  // port is accepted, while a longer path is refused below.
  EXPECT_EQ(
      ParseOriginList(" https://crm.example,HTTP://127.0.0.8:80 http://x.example:81/ ", error),
      (std::vector<std::string>{"https://crm.example", "http://127.0.0.8", "http://x.example:81"}));
  // Each text has one thing an origin can't hold, or lacks the scheme: a path, a user name, a
  // query, another scheme. The error quotes the entry as it was written.
  for (const char* wrong : {"http://a.example/x", "http://user@a.example", "http://a.example?q",
                            "ftp://a.example", "a.example"}) {
    EXPECT_FALSE(ParseOriginList(wrong, error)) << wrong;
    EXPECT_EQ(error, "\"" + std::string(wrong) + "\" is not an origin (scheme://host[:port])");
  }
  std::string many;
  // Makes h0 to h64, which is 65 origins and one more than the limit.
  for (int i = 0; i < 65; ++i) many += "http://h" + std::to_string(i) + ".example ";
  EXPECT_FALSE(ParseOriginList(many, error));
  EXPECT_EQ(error, "more than 64 origins");
}

}  // namespace
