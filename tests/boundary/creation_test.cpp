// Which module files creation agrees to load, and what its errors say when it cannot.
#include "boundary/registration/creation.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/programs/launch_record.h"

namespace boundary {
namespace {

namespace fs = std::filesystem;

// CreateObject accepts the ProgID or the class id as a name. The store built by StoreNaming leads
// from the first to the second, and from there to the module path.
constexpr char kClass[] = "{6D3A1F52-0C4B-4E0B-9A57-2B8C1E7F4D10}";
constexpr char kProgId[] = "Marker.Library.1";

// A store that names a copy of the marker library as the module of kProgId, in a folder that is
// also the current folder while the test runs.
class ModuleLoadingTest : public testing::Test {
 protected:
  // The old current folder is saved before the switch so that TearDown can return to it. The
  // relative paths in the cases then resolve below the scratch folder.
  void SetUp() override {
    ASSERT_FALSE(folder_.Path().empty());
    previous_ = fs::current_path();
    fs::current_path(folder_.Path());
    marker_ = folder_ / "constructor-ran";
    setenv("AGENTDESK_TEST_LOAD_MARKER", marker_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("AGENTDESK_TEST_LOAD_MARKER");
    fs::current_path(previous_);
  }

  // Copies the marker library to `relative` (below the folder) with `mode`.
  void PlaceLibrary(const std::string& relative, mode_t mode) {
    fs::path target = folder_ / relative;
    fs::create_directories(target.parent_path());
    // Several cases place absolute/libmarker.so again, so an existing copy has to be overwritten.
    fs::copy_file(AGENTDESK_TEST_LOAD_MARKER_LIBRARY, target, fs::copy_options::overwrite_existing);
    // The copy takes over the source file's permissions, so the mode under test is set afterwards;
    // chmod, unlike file creation, ignores the umask.
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
  }

  // Writes the two entries a lookup follows, ProgID to class id and class id to module path. The
  // mode is set last, once the values have been written to the file.
  RegistryStore StoreNaming(const std::string& name, const std::string& modulePath, mode_t mode) {
    RegistryStore store((folder_ / name).string());
    EXPECT_EQ(store.SetValue(std::string(kProgId) + "\\CLSID", "", kClass), S_OK);
    EXPECT_EQ(store.SetValue(std::string("CLSID\\") + kClass + "\\InprocServer32", "", modulePath),
              S_OK);
    EXPECT_EQ(chmod(store.Path().c_str(), mode), 0);
    return store;
  }

  testsupport::ScratchFolder folder_{"module-loading"};
  fs::path previous_;
  fs::path marker_;
};

TEST_F(ModuleLoadingTest, LoadsOnlyAbsolutePathsFromFilesNoOtherUserMayChange) {
  struct Case {
    const char* label;
    std::string inprocServer;  // as the store names it; relative ones below the current folder
    mode_t moduleMode;
    mode_t storeMode;
    HRESULT code;
    std::string errorHas;
    // Tells a module refused before loading from one that was loaded and then refused; the marker
    // file is the evidence.
    bool constructorRuns;
  };
  const std::string absolute = (folder_ / "absolute/libmarker.so").string();
  const std::vector<Case> cases = {
      // The marker library has no module entry points: loading it is seen, and then refused.
      {"an absolute path to a private file", absolute, 0755, 0600, CO_E_ERRORINDLL,
       "lacks a module entry point", true},
      {"a path below the current folder", "evil/libevil.so", 0755, 0600, CO_E_DLLNOTFOUND,
       "not an absolute path", false},
      {"a path in the current folder", "./libevil.so", 0755, 0600, CO_E_DLLNOTFOUND,
       "not an absolute path", false},
      {"a bare file name", "libevil.so", 0755, 0600, CO_E_DLLNOTFOUND, "not an absolute path",
       false},
      {"a module the group may write", absolute, 0775, 0600, E_ACCESSDENIED,
       "writable by group or others", false},
      {"a module anyone may write", absolute, 0757, 0600, E_ACCESSDENIED,
       "writable by group or others", false},
      {"a store the group may write", absolute, 0755, 0660, E_ACCESSDENIED,
       "writable by group or others", false},
      {"a store anyone may write", absolute, 0755, 0646, E_ACCESSDENIED,
       "writable by group or others", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A marker left by an earlier case would make a refused module look loaded.
    fs::remove(marker_);
    // Relative modules are really put where their path points, so a refusal comes from the form of
    // the path and not from a missing file.
    std::string placed = c.inprocServer.starts_with('/') ? "absolute/libmarker.so" : c.inprocServer;
    PlaceLibrary(placed, c.moduleMode);
    // Each case gets its own store file, registry0, registry1 and so on, so no entries or modes
    // carry over.
    RegistryStore store =
        StoreNaming("registry" + std::to_string(index++), c.inprocServer, c.storeMode);
    ComPtr<IUnknown> object;
    std::string error;
    EXPECT_EQ(CreateObject(store, kProgId, &object, &error), c.code);
    EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
    EXPECT_EQ(fs::exists(marker_), c.constructorRuns);
    EXPECT_FALSE(object);
  }
}

// What CreateObject answered in a child process that has no file descriptor left to open.
struct Answer {
  HRESULT code = S_OK;
  std::string error;
};

// Forks a child that uses up its descriptors, calls CreateObject for each name and sends the
// results back through a pipe opened beforehand. The result is empty if the pipe or the fork
// fails.
std::vector<Answer> CreateWithoutDescriptors(const RegistryStore& store,
                                             const std::vector<std::string>& names) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Lowering the soft limit keeps the dup loop short and affects the child alone.
    limit.rlim_cur = 32;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Fills every free slot until dup fails; channel[1] itself stays open for the report.
    while (dup(channel[1]) >= 0) {
    }
    std::string report;
    for (const std::string& name : names) {
      ComPtr<IUnknown> object;
      std::string error;
      HRESULT hr = CreateObject(store, name, &object, &error);
      // One line per name: the code as an unsigned decimal, a tab, the error. E_ACCESSDENIED,
      // 0x80070005, is sent as 2147942405.
      report += std::to_string(static_cast<uint32_t>(hr)) + "\t" + error + "\n";
    }
    ssize_t ignored = write(channel[1], report.data(), report.size());
    (void)ignored;
    // Skips the exit handlers and the flushing of stdio buffers inherited from the test process.
    _exit(0);
  }
  // While the parent held a write end, read would never report the end of the data.
  close(channel[1]);
  std::string report;
  char buffer[4096];
  // One deadline covers the whole exchange, not each read.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (child > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{channel[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      // Killing a stuck child lets the waitpid below return.
      kill(child, SIGKILL);
      break;
    }
    ssize_t count = read(channel[0], buffer, sizeof buffer);
    if (count <= 0) break;
    report.append(buffer, static_cast<size_t>(count));
  }
  close(channel[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  std::vector<Answer> answers;
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    std::string line = report.substr(start, end - start);
    // The first tab ends the code, so the error text may hold further tabs but no newline.
    size_t tab = line.find('\t');
    answers.push_back(
        {static_cast<HRESULT>(std::stoul(line.substr(0, tab))), line.substr(tab + 1)});
    start = end + 1;
  }
  return answers;
}

TEST_F(ModuleLoadingTest, AStoreThatCannotBeReadIsNamedWithTheCause) {
  RegistryStore store = StoreNaming("registry", "/opt/agentdesk/libmarker.so", 0600);
  std::vector<Answer> answers = CreateWithoutDescriptors(store, {kProgId, kClass});
  // Without this check an empty result from a failed child would pass the loop unnoticed.
  ASSERT_EQ(answers.size(), 2u);
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.error);
    EXPECT_TRUE(Failed(answer.code));
    // An unreadable store must not be reported as a malformed name or an unregistered class.
    EXPECT_NE(answer.code, CO_E_CLASSSTRING);
    EXPECT_NE(answer.code, REGDB_E_CLASSNOTREG);
    EXPECT_NE(answer.error.find(store.Path()), std::string::npos);
    EXPECT_NE(answer.error.find("Too many open files"), std::string::npos);
  }
  // The same store, read with descriptors to spare, names the class and its module.
  ComPtr<IUnknown> object;
  std::string error;
  EXPECT_EQ(CreateObject(store, kProgId, &object, &error), CO_E_DLLNOTFOUND);
  EXPECT_NE(error.find("/opt/agentdesk/libmarker.so"), std::string::npos) << error;
}

}  // namespace
}  // namespace boundary
