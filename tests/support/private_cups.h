#pragma once
// A print server of the test's own: cupsd with its configuration, socket, spool, cache, state and
// logs under one folder of the test, never the system's. Each queue hands its jobs to a capture
// backend that keeps every document in the queue's own output folder, so a test reads exactly what
// reached the "printer". The daemon is started and stopped by its pid, each within a bound.
//
// Clients reach it through CupsClientScope: CUPS_SERVER names its socket, and HOME and
// CUPS_SERVERROOT are folders of the test, so neither the user's nor the system's lpoptions and
// client.conf take part. A child process started inside the scope (a host under test) inherits
// them.
//
//   PrivateCups server(folder, {{"office", true}});   // "office" is the server's default
//   ASSERT_TRUE(server.Start()) << server.Error();
//   CupsClientScope client(server);
//   ... print ...
//   ASSERT_TRUE(server.WaitForJobs("office", 1)) << server.Log();
//   server.Jobs("office")[0].document                 // the PDF as the printer got it
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/environment.h"
#include "support/file_text.h"
#include "support/other_users.h"

extern char** environ;

namespace testsupport {

struct PrintQueue {
  std::string name;
  bool serverDefault = false;
};

// One document as the capture backend received it.
struct CapturedJob {
  int id = 0;
  std::string title;
  std::filesystem::path document;
};

class PrivateCups {
 public:
  static constexpr char kCupsd[] = "/usr/sbin/cupsd";
  static constexpr char kCupsExec[] = "/usr/lib/cups/daemon/cups-exec";
  static constexpr char kMimeTypes[] = "/usr/share/cups/mime/mime.types";

  // `folder` is the test's own (0700); everything the server keeps goes beneath it.
  PrivateCups(std::filesystem::path folder, std::vector<PrintQueue> queues)
      : folder_(std::move(folder)), queues_(std::move(queues)) {}
  ~PrivateCups() { Stop(); }
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  // Writes the configuration, starts cupsd and waits until its socket accepts a connection. False,
  // with Error() saying why, when that does not happen within `limit`.
  bool Start(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    // Every folder and file of the server is the test user's alone, the daemon's own included.
    struct Umask {
      mode_t old = ::umask(077);
      ~Umask() { ::umask(old); }
    } privateFiles;
    if (!Layout()) return false;
    std::string log = (folder_ / "log" / "cupsd.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string conf = (Root() / "cupsd.conf").string();
    std::string files = (Root() / "cups-files.conf").string();
    const char* argv[] = {kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    int spawned = posix_spawn(&pid_, kCupsd, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return Fail(std::string("cannot start cupsd: ") + std::strerror(spawned));

    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Accepts()) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return Fail("cupsd ended at start: " + FileText(log) + Log());
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        Stop();
        return Fail("cupsd did not accept connections in time: " + FileText(log) + Log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // SIGTERM, then SIGKILL once `limit` has passed; the daemon is reaped either way.
  void Stop(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = 0;
  }

  bool Running() const { return pid_ > 0; }
  const std::string& Error() const { return error_; }
  std::string Log() const { return FileText(folder_ / "log" / "error_log"); }

  std::filesystem::path Socket() const { return folder_ / "cups.sock"; }
  std::filesystem::path Home() const { return folder_ / "home"; }
  std::filesystem::path ClientRoot() const { return folder_ / "client"; }

  // The user's own default (~/.cups/lpoptions); an empty name removes the file.
  void SetUserDefault(const std::string& queue) const {
    std::filesystem::path file = Home() / ".cups" / "lpoptions";
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (!queue.empty()) WritePrivate(file, "Default " + queue + "\n", 0600);
  }

  // The documents `queue` received so far, by job number.
  std::vector<CapturedJob> Jobs(const std::string& queue) const {
    std::vector<CapturedJob> jobs;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(Output(queue), missing)) {
      std::string name = entry.path().filename().string();
      if (!name.starts_with("job-") || entry.path().extension() != ".pdf") continue;
      CapturedJob job;
      job.id = std::atoi(name.c_str() + 4);
      job.document = entry.path();
      job.title =
          FileText(entry.path().parent_path() / (name.substr(0, name.size() - 4) + ".title"));
      if (!job.title.empty() && job.title.back() == '\n') job.title.pop_back();
      jobs.push_back(job);
    }
    std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return jobs;
  }

  // Waits until `queue` has received `count` jobs; false when `limit` passes first.
  bool WaitForJobs(const std::string& queue, size_t count,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (Jobs(queue).size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::filesystem::path Output(const std::string& queue) const { return folder_ / "out" / queue; }

 private:
  // Copies each job's document (its file, or standard input) into the folder its device URI
  // names; the .pdf appears whole, after its title.
  static constexpr char kBackend[] = R"(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct capture "Unknown" "Test capture"'; exit 0; fi
dir=${DEVICE_URI#capture:}
umask 077
if [ -n "$6" ]; then cat -- "$6"; else cat; fi > "$dir/job-$1.part" || exit 1
printf '%s\n' "$3" > "$dir/job-$1.title" || exit 1
mv -- "$dir/job-$1.part" "$dir/job-$1.pdf"
)";

  // cups-exec's arguments: -g GID, -n NICE, -u UID, a sandbox profile, the program, its argv.
  static constexpr char kCallersExec[] = R"(#!/bin/bash
while [ $# -gt 0 ]; do case $1 in -g|-n|-u) shift 2 ;; *) break ;; esac; done
program=$2
shift 2
exec -a "$1" "$program" "${@:2}"
)";

  std::filesystem::path Root() const { return folder_ / "root"; }

  bool Fail(std::string error) {
    error_ = std::move(error);
    return false;
  }

  static bool WritePrivate(const std::filesystem::path& path, const std::string& text,
                           mode_t mode) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
  }

  bool Layout() {
    if (Socket().string().size() >= sizeof(sockaddr_un{}.sun_path))
      return Fail("the socket path is too long: " + Socket().string());
    for (const char* sub : {"root", "bin/backend", "bin/filter", "bin/daemon", "spool/tmp", "cache",
                            "state", "log", "data/mime", "home/.cups", "client"}) {
      std::error_code error;
      std::filesystem::create_directories(folder_ / sub, error);
      if (error) return Fail("cannot create " + (folder_ / sub).string() + ": " + error.message());
    }
    std::error_code error;
    std::filesystem::copy_file(kMimeTypes, folder_ / "data/mime/mime.types", error);
    // cupsd starts each program through cups-exec, which as root sets the program's groups and
    // group. Root of a user namespace that maps only the caller (the tests' private network)
    // may do neither, so there a stand-in starts the program as the caller.
    if (!error && testsupport::CanActAsOtherUsers())
      std::filesystem::create_symlink(kCupsExec, folder_ / "bin/daemon/cups-exec", error);
    else if (!error && !WritePrivate(folder_ / "bin/daemon/cups-exec", kCallersExec, 0700))
      error = std::make_error_code(std::errc::io_error);
    if (error) return Fail("cannot prepare the server's programs: " + error.message());

    // A backend that only its owner may run makes cupsd run it as that owner (root included).
    bool written = WritePrivate(folder_ / "bin/backend/capture", kBackend, 0700);
    written = written && WritePrivate(Root() / "cupsd.conf", DaemonConf(), 0600);
    written = written && WritePrivate(Root() / "cups-files.conf", FilesConf(), 0600);
    written = written && WritePrivate(Root() / "printers.conf", PrintersConf(), 0600);
    for (const PrintQueue& queue : queues_) {
      std::filesystem::create_directories(Output(queue.name), error);
      written = written && !error;
    }
    return written || Fail("cannot write the server's configuration under " + folder_.string());
  }

  std::string DaemonConf() const {
    return "Listen " + Socket().string() +
           "\n"
           "Browsing No\nBrowseLocalProtocols none\nDefaultShared No\nWebInterface No\n"
           "LogLevel info\nMaxLogSize 0\nErrorPolicy abort-job\n"
           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
  }

  std::string FilesConf() const {
    const group* own = getgrgid(getgid());
    std::string f = folder_.string();
    return "ServerRoot " + f + "/root\nServerBin " + f + "/bin\nRequestRoot " + f +
           "/spool\nTempDir " + f + "/spool/tmp\nCacheDir " + f + "/cache\nStateDir " + f +
           "/state\nDataDir " + f + "/data\nAccessLog " + f + "/log/access_log\nErrorLog " + f +
           "/log/error_log\nPageLog " + f + "/log/page_log\nPrintcap " + f +
           "/state/printcap\nFileDevice No\nSystemGroup " + (own ? own->gr_name : "root") + "\n";
  }

  std::string PrintersConf() const {
    std::string text;
    for (const PrintQueue& queue : queues_) {
      const char* tag = queue.serverDefault ? "DefaultPrinter" : "Printer";
      text += std::string("<") + tag + " " + queue.name + ">\nInfo " + queue.name +
              "\nDeviceURI capture:" + Output(queue.name).string() +
              "\nState Idle\nAccepting Yes\nShared No\nErrorPolicy abort-job\n</" + tag + ">\n";
    }
    return text;
  }

  bool Accepts() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Socket().c_str(), sizeof address.sun_path - 1);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  std::filesystem::path folder_;
  std::vector<PrintQueue> queues_;
  pid_t pid_ = 0;
  std::string error_;
};

// Points libcups at a private server for the rest of the scope. libcups reads these once per
// thread, so a client call meant for this server runs on a thread started inside the scope.
class CupsClientScope {
 public:
  explicit CupsClientScope(const PrivateCups& server) : CupsClientScope(server.Socket(), server) {}
  // A client whose CUPS_SERVER names `socket` (a server that is down, say).
  CupsClientScope(const std::filesystem::path& socket, const PrivateCups& server) {
    environment_.Set("CUPS_SERVER", socket.c_str());
    environment_.Set("HOME", server.Home().c_str());
    environment_.Set("CUPS_SERVERROOT", server.ClientRoot().c_str());
    environment_.Set("LPDEST", nullptr);
    environment_.Set("PRINTER", nullptr);
  }

 private:
  EnvironmentScope environment_;
};

}  // namespace testsupport
