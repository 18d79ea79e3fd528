#pragma once
// Local files to upload and an upload server simulator on loopback to receive them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/upload_server.h"
#include "support/test_dispatch.h"

namespace uploadtest {

namespace fs = std::filesystem;

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// A reply of (name, value) pairs as an upload server writes it.
inline std::string Reply(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string reply = "\xFF";
  for (auto& [name, value] : pairs) reply += "\xFD" + Hex(name) + "\xFD" + Hex(value);
  return reply + "\xFE";
}

// Bytes that differ from offset to offset, so a chunk out of place shows.
inline std::string Pattern(size_t size, uint64_t seed = 1) {
  std::string bytes(size, '\0');
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t at = 0; at < size; at += sizeof state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes.data() + at, &state, std::min(sizeof state, size - at));
  }
  return bytes;
}

// A 64-bit hash of a file's bytes, taken eight at a time (FNV-1a over words, then the length).
inline uint64_t FileHash(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  uint64_t hash = 0xCBF29CE484222325ull;
  uint64_t length = 0;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    size_t got = static_cast<size_t>(in.gcount());
    length += got;
    std::fill(buffer.begin() + got, buffer.begin() + ((got + 7) / 8) * 8, '\0');
    for (size_t at = 0; at < got; at += 8) {
      uint64_t word;
      std::memcpy(&word, buffer.data() + at, sizeof word);
      hash = (hash ^ word) * 0x100000001B3ull;
    }
  }
  return (hash ^ length) * 0x100000001B3ull;
}

class UploadFixture : public ::testing::Test {
 protected:
  explicit UploadFixture(const char* address) : address_(address) {}

  void SetUp() override {
    static std::atomic<int> counter{0};
    folder_ = fs::temp_directory_path() /
              ("sendaro-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(folder_ / "local");
    server_ = std::make_unique<sim::UploadServer>(
        sim::UploadOptions{address_, 0, (folder_ / "root").string(), 1 << 20});
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  void TearDown() override {
    server_->Stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // A local file holding `bytes`.
  std::string LocalFile(const std::string& name, const std::string& bytes) {
    fs::path path = folder_ / "local" / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
    return path.string();
  }
  std::string Missing() const { return (folder_ / "local" / "missing.bin").string(); }

  std::vector<sim::UploadRecord> Uploads(size_t count) {
    EXPECT_TRUE(server_->WaitForUploads(count, testsupport::kDeadlockLimit));
    return server_->Uploads();
  }
  // The `index`-th connection to end (0 the first), once it has.
  sim::UploadRecord Upload(size_t index) {
    std::vector<sim::UploadRecord> uploads = Uploads(index + 1);
    return uploads.size() > index ? uploads[index] : sim::UploadRecord{};
  }
  sim::UploadRecord LastUpload() {
    std::vector<sim::UploadRecord> uploads = Uploads(1);
    return uploads.empty() ? sim::UploadRecord{} : uploads.back();
  }

  std::string address_;
  fs::path folder_;
  std::unique_ptr<sim::UploadServer> server_;
};

}  // namespace uploadtest
