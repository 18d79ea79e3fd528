#pragma once
// Files that are not regular files, for the file classes' Open: a folder, a pipe nobody writes to
// and a socket, made in a scratch folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "support/programs/launch_record.h"

namespace testsupport {

class NonRegularFiles {
 public:
  NonRegularFiles() {
    std::filesystem::create_directory(Folder());
    EXPECT_EQ(mkfifo(Fifo().c_str(), 0600), 0) << std::strerror(errno);
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = Socket().string();
    EXPECT_LT(path.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
  }
  ~NonRegularFiles() {
    if (socket_ >= 0) close(socket_);
  }
  NonRegularFiles(const NonRegularFiles&) = delete;
  NonRegularFiles& operator=(const NonRegularFiles&) = delete;

  std::filesystem::path Folder() const { return scratch_ / "folder"; }
  std::filesystem::path Fifo() const { return scratch_ / "fifo"; }
  std::filesystem::path Socket() const { return scratch_ / "sock"; }

 private:
  ScratchFolder scratch_{"non-regular-files"};
  int socket_ = -1;
};

// Bounds a call that might block opening the pipe: after `limit` it opens the pipe's both ends,
// which lets a blocked open return, and records that it had to.
class FifoUnblocker {
 public:
  FifoUnblocker(std::filesystem::path fifo, std::chrono::seconds limit = std::chrono::seconds(5))
      : thread_([this, fifo = std::move(fifo), limit] {
          std::unique_lock lock(mutex_);
          if (done_.wait_for(lock, limit, [this] { return finished_; })) return;
          // Held until the end, so that what the blocked side does next finds its other end.
          both_ = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
          blocked_ = true;
        }) {}
  // True when the call had blocked.
  bool Finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
    return blocked_;
  }
  ~FifoUnblocker() {
    Finish();
    if (both_ >= 0) close(both_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  bool blocked_ = false;
  int both_ = -1;
  std::thread thread_;
};

}  // namespace testsupport
