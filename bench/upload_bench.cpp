// Upload throughput of FileTransformer against the upload simulator. At chunk size 512 the limit
// is the protocol's own: one chunk's wire bytes per round trip of a chunk and its
// acknowledgement. At 65536 it is raw loopback throughput for the same bytes.
#include <filesystem>
#include <fstream>

#include "loopback.h"
#include "page_objects.h"
#include "sim/upload_server.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int kRounds = 4;
constexpr unsigned char kStart = 0xFF, kSep = 0xFD, kChk = 0xFC, kEnd = 0xFE;

// Bytes and time summed over rounds: the rate of all of them together.
struct Pooled {
  double bytes = 0, seconds = 0;
  void Add(double moved, double rate) { bytes += moved, seconds += moved / rate; }
  double Rate() const { return bytes / seconds; }
};

fs::path MakeFile(size_t size) {
  fs::path path = fs::temp_directory_path() /
                  ("agentdesk-bench-" + std::to_string(getpid()) + "-" + std::to_string(size));
  std::string bytes(size, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (char& c : bytes) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = static_cast<char>(state);
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  return path;
}

// Every byte the request puts on the wire for `size` file bytes in chunks of `chunk`.
double WireBytes(size_t size, size_t chunk, const std::string& remote) {
  size_t chunks = (size + chunk - 1) / chunk;
  return static_cast<double>(1 + 8 + 1 + remote.size() + 1 + 4 + 1 + 2 * size + chunks + 1);
}

std::string Header(const std::string& remote) {
  std::string header(1, static_cast<char>(kStart));
  header += "filename" + std::string(1, static_cast<char>(kSep)) + remote +
            std::string(1, static_cast<char>(kSep)) + "data" +
            std::string(1, static_cast<char>(kSep));
  return header;
}

// One upload through the component, from Send to its "end" event; wire bytes per second.
double ComponentRate(Page& page, IDispatch* transformer, TimingSink& sink, uint16_t port,
                     const fs::path& file, size_t chunk, const std::string& remote) {
  page.Call(transformer, "LocalFilePath", DISPATCH_PROPERTYPUT, {Variant(FromUtf8(file.string()))});
  page.Call(transformer, "RemoteFilePath", DISPATCH_PROPERTYPUT, {Variant(FromUtf8(remote))});
  page.Call(transformer, "ServerIp", DISPATCH_PROPERTYPUT, {Variant(FromUtf8(Address(7)))});
  page.Call(transformer, "ServerPort", DISPATCH_PROPERTYPUT, {Variant(int32_t{port})});
  page.Call(transformer, "SendPackSize", DISPATCH_PROPERTYPUT,
            {Variant(static_cast<int32_t>(chunk))});
  Clock::time_point start = Clock::now();
  page.Call(transformer, "Send", DISPATCH_METHOD);
  Clock::time_point deadline = start + std::chrono::seconds(60);
  for (;;) {
    std::string status;
    page.Thread().Run([&] { status = sink.lastText; });
    if (status == "end") break;
    if (Clock::now() > deadline) Fail("the upload did not end");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  Clock::time_point end{Clock::duration(sink.lastTicks.load())};
  if (page.Call(transformer, "Result", DISPATCH_PROPERTYGET).I4() != 0) Fail("the upload failed");
  page.Thread().Run([&] { sink.lastText.clear(); });
  return WireBytes(fs::file_size(file), chunk, remote) / Seconds(end - start);
}

// The round trip of one chunk of `chunk` file bytes and its acknowledgement, sent by a client
// that does nothing else, against the same simulator; in seconds.
double ChunkRoundTrip(uint16_t port, size_t chunk, int count, const std::string& remote) {
  int fd = Connect("", Address(7), port);
  if (fd < 0) Fail("cannot connect to the upload simulator");
  NoDelay(fd);
  std::string header = Header(remote);
  SendAll(fd, header.data(), header.size());
  std::string text(2 * chunk, 'A');
  text += static_cast<char>(kChk);
  std::vector<double> trips;
  for (int i = 0; i < count; ++i) {
    Clock::time_point start = Clock::now();
    SendAll(fd, text.data(), text.size());
    char ack;
    if (recv(fd, &ack, 1, MSG_WAITALL) != 1) Fail("no acknowledgement");
    trips.push_back(Seconds(Clock::now() - start));
  }
  char end = static_cast<char>(kEnd);
  SendAll(fd, &end, 1);
  char reply[256];
  while (recv(fd, reply, sizeof reply, 0) > 0) {
  }
  close(fd);
  // The mean, not the median: a throughput pays for every round trip, the slow ones too.
  double sum = 0;
  for (double trip : trips) sum += trip;
  return sum / static_cast<double>(trips.size());
}

}  // namespace

int main() {
  UseBuildTree();
  sim::UploadOptions options;
  options.address = Address(7);
  options.recordLimit = 4096;  // the server stores nothing and keeps little
  sim::UploadServer server(options);
  std::string error;
  if (!server.Start(&error)) Fail("upload simulator: " + error);
  const std::string remote = "bench/upload.bin";

  {
    Page page;
    ComPtr<IDispatch> transformer = page.Create("Sendaro.FileTransformer.1", false);
    ComPtr<TimingSink> sink = page.Advise(transformer.Get(), kFileTransformer.eventsIid);
    sink->KeepText();

    // Figure and limit are taken in turns, so that a busy moment of the machine falls on both.
    fs::path small = MakeFile(size_t{2} << 20);
    ComponentRate(page, transformer.Get(), *sink, server.Port(), small, 512, remote);  // warm up
    const double smallWire = WireBytes(fs::file_size(small), 512, remote);
    Pooled rate, bound;
    for (int round = 0; round < kRounds; ++round) {
      rate.Add(smallWire,
               ComponentRate(page, transformer.Get(), *sink, server.Port(), small, 512, remote));
      bound.Add(smallWire, (2 * 512 + 1) / ChunkRoundTrip(server.Port(), 512, 2000, remote));
    }
    Row("upload at chunk size 512", Format("%.1f MB/s", rate.Rate() / 1e6),
        Format("%.1f MB/s protocol bound", bound.Rate() / 1e6),
        Format("%.0f%%", 100 * rate.Rate() / bound.Rate()), "≥ 80%",
        rate.Rate() >= 0.8 * bound.Rate());

    fs::path large = MakeFile(size_t{16} << 20);
    const double largeWire = WireBytes(fs::file_size(large), 65536, remote);
    Pooled large64, raw, ideal;
    for (int round = 0; round < kRounds; ++round) {
      large64.Add(largeWire, ComponentRate(page, transformer.Get(), *sink, server.Port(), large,
                                           65536, remote));
      raw.Add(largeWire, RawThroughput(Address(8), static_cast<size_t>(largeWire), 2 * 65536 + 1));
      // What the protocol itself allows at this size: one chunk in flight, then its
      // acknowledgement.
      ideal.Add(largeWire, (2 * 65536 + 1) / ChunkRoundTrip(server.Port(), 65536, 64, remote));
    }
    Row("upload at chunk size 65536", Format("%.0f MB/s", large64.Rate() / 1e6),
        Format("%.0f MB/s raw loopback", raw.Rate() / 1e6),
        Format("%.0f%%", 100 * large64.Rate() / raw.Rate()), "≥ 50%",
        large64.Rate() >= 0.5 * raw.Rate());
    ReportRow("stop-and-wait client alone at 65536", Format("%.0f MB/s", ideal.Rate() / 1e6),
              Format("%.0f MB/s raw loopback", raw.Rate() / 1e6),
              Format("%.0f%%", 100 * ideal.Rate() / raw.Rate()), "(reported)");
    fs::remove(small);
    fs::remove(large);
  }
  server.Stop();
  return 0;
}
