// A program the process tests start: it writes how it was started (its pid, argv, current
// directory and the value of RECORD_LAUNCH_MARK) to a file "launch-<pid>.txt" in the folder that
// RECORD_LAUNCH_DIR names (written whole, then renamed into place), then sleeps for
// RECORD_LAUNCH_SLEEP_MS milliseconds (default 0) and exits with RECORD_LAUNCH_EXIT (default 0).
//
// The record, one field a line:  pid=N  cwd=PATH  mark=TEXT (or "mark-unset")  stdout=TARGET
// (where descriptor 1 leads)  fds=0,1,2,...  argc=N  then argv[i]=TEXT for each argument.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

int main(int argc, char** argv) {
  const char* folder = std::getenv("RECORD_LAUNCH_DIR");
  if (folder && *folder) {
    std::string record = "pid=" + std::to_string(getpid()) + "\n";
    char cwd[4096];
    record += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    const char* mark = std::getenv("RECORD_LAUNCH_MARK");
    record += mark ? std::string("mark=") + mark + "\n" : std::string("mark-unset\n");
    char target[4096];
    ssize_t length = readlink("/proc/self/fd/1", target, sizeof target - 1);
    record += "stdout=" + std::string(target, length > 0 ? static_cast<size_t>(length) : 0) + "\n";
    std::set<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
      int own = dirfd(dir);
      while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
          fds.insert(std::atoi(entry->d_name));
      closedir(dir);
    }
    record += "fds=";
    for (int fd : fds) record += std::to_string(fd) + ",";
    record += "\n";
    record += "argc=" + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) record += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
    std::string name = std::string(folder) + "/launch-" + std::to_string(getpid()) + ".txt";
    std::string partial = name + ".part";
    if (FILE* file = std::fopen(partial.c_str(), "wb")) {
      std::fwrite(record.data(), 1, record.size(), file);
      std::fclose(file);
      std::rename(partial.c_str(), name.c_str());
    }
  }
  const char* sleepMs = std::getenv("RECORD_LAUNCH_SLEEP_MS");
  if (sleepMs && *sleepMs) usleep(static_cast<useconds_t>(std::atol(sleepMs)) * 1000);
  const char* exitCode = std::getenv("RECORD_LAUNCH_EXIT");
  return exitCode ? std::atoi(exitCode) : 0;
}
