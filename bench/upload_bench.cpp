// Upload throughput of FileTransformer, against an acknowledge-only server (the client's own
// cost) and against the upload simulator. The limits: a bare stop-and-wait client on the same
// server (one chunk in flight, then its acknowledgement: what the protocol allows), and at 65536
// raw loopback throughput for the same bytes.
// Every thread of the run shares one core (one_core.h says why): the ratios are the work each
// end does a byte.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hex_text.h"
#include "loopback.h"
#include "one_core.h"
#include "page_objects.h"
#include "sim/upload_server.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int kRounds = 15;
constexpr unsigned char kStart = 0xFF, kSep = 0xFD, kChk = 0xFC, kEnd = 0xFE;

// One rate a round; the figure is their median, a ratio the median of the ratios within a round
// (each pair measured side by side, so a slow moment of the machine falls on both).
struct Rates {
  std::vector<double> rounds;
  void Add(double rate) { rounds.push_back(rate); }
  double Rate() const { return Quantile(rounds, 0.5); }
  double Of(const Rates& limit) const { return PairedRatio(rounds, limit.rounds); }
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

// The least an upload server can be: one acknowledgement per check byte, the accepting reply after
// the end byte, nothing stored or parsed. Against it the client is measured with no server cost.
class AckOnlyServer {
 public:
  explicit AckOnlyServer(const std::string& address) {
    listener_ = Listen(address, port_);
    if (listener_ < 0) Fail("cannot listen for the acknowledge-only server");
    thread_ = std::thread([this] {
      for (;;) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;  // the listener was shut down
        NoDelay(fd);
        Serve(fd);
        close(fd);
      }
    });
  }
  ~AckOnlyServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  uint16_t Port() const { return port_; }

 private:
  static void Serve(int fd) {
    static const char kReply[] =
        "\xFF\xFD"
        "726573756C74"
        "\xFD"
        "4F4B"
        "\xFE";
    std::vector<char> buffer(1 << 18);
    for (;;) {
      ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      const char* at = buffer.data();
      const char* end = at + got;
      while ((at = static_cast<const char*>(std::memchr(at, static_cast<char>(kChk), end - at)))) {
        char ack = 1;
        SendAll(fd, &ack, 1);
        ++at;
      }
      if (buffer[got - 1] == static_cast<char>(kEnd)) {
        SendAll(fd, kReply, sizeof kReply - 1);
        return;
      }
    }
  }

  uint16_t port_ = 0;
  int listener_ = -1;
  std::thread thread_;
};

// One upload through the component, from Send to its "end" event; wire bytes per second.
double ComponentRate(Page& page, IDispatch* transformer, TimingSink& sink,
                     const std::string& server, uint16_t port, const fs::path& file, size_t chunk,
                     const std::string& remote) {
  page.Call(transformer, "LocalFilePath", DISPATCH_PROPERTYPUT, {Variant(FromUtf8(file.string()))});
  page.Call(transformer, "RemoteFilePath", DISPATCH_PROPERTYPUT, {Variant(FromUtf8(remote))});
  page.Call(transformer, "ServerIp", DISPATCH_PROPERTYPUT, {Variant(FromUtf8(server))});
  page.Call(transformer, "ServerPort", DISPATCH_PROPERTYPUT, {Variant(int32_t{port})});
  page.Call(transformer, "SendPackSize", DISPATCH_PROPERTYPUT,
            {Variant(static_cast<int32_t>(chunk))});
  uint64_t ended = sink.matches.load();
  Clock::time_point start = Clock::now();
  page.Call(transformer, "Send", DISPATCH_METHOD);
  // Asleep until the "end" event, so that the waiting takes no core from the upload.
  if (!sink.WaitPastText(ended, std::chrono::seconds(60))) Fail("the upload did not end");
  Clock::time_point end{Clock::duration(sink.lastTicks.load())};
  if (page.Call(transformer, "Result", DISPATCH_PROPERTYGET).I4() != 0) Fail("the upload failed");
  return WireBytes(fs::file_size(file), chunk, remote) / Seconds(end - start);
}

// The round trip of one chunk of `chunk` file bytes and its acknowledgement, sent by a client
// that does nothing else (the bare stop-and-wait client), against the same server; in seconds.
// With `file`, each chunk is first read from it and encoded, as the component must.
double ChunkRoundTrip(const std::string& server, uint16_t port, size_t chunk, int count,
                      const std::string& remote, const fs::path* file = nullptr) {
  int fd = Connect("", server, port);
  if (fd < 0) Fail("cannot connect to the upload simulator");
  NoDelay(fd);
  std::string header = Header(remote);
  SendAll(fd, header.data(), header.size());
  std::string text(2 * chunk, 'A');
  text += static_cast<char>(kChk);
  std::vector<unsigned char> bytes(chunk);
  FILE* source = file ? std::fopen(file->c_str(), "rb") : nullptr;
  std::vector<double> trips;
  for (int i = 0; i < count; ++i) {
    Clock::time_point start = Clock::now();
    if (source) {
      if (std::fread(bytes.data(), 1, chunk, source) != chunk) std::rewind(source);
      sendaro::HexEncodeTo(bytes.data(), chunk, text.data());
    }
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
  if (source) std::fclose(source);
  // The mean, not the median: a throughput pays for every round trip, the slow ones too.
  double sum = 0;
  for (double trip : trips) sum += trip;
  return sum / static_cast<double>(trips.size());
}

}  // namespace

int main() {
  UseBuildTree();
  RunOnOneCore();  // before any thread starts
  sim::UploadOptions options;
  options.address = Address(7);
  options.recordLimit = 4096;  // the server stores nothing and keeps little
  sim::UploadServer simulator(options);
  std::string error;
  if (!simulator.Start(&error)) Fail("upload simulator: " + error);
  AckOnlyServer minimal(Address(12));
  const std::string remote = "bench/upload.bin";
  struct Server {
    const char* name;
    std::string address;
    uint16_t port;
  };
  const Server servers[] = {{"the acknowledge-only server", Address(12), minimal.Port()},
                            {"the upload simulator", Address(7), simulator.Port()}};

  {
    Page page;
    ComPtr<IDispatch> transformer = page.Create("Sendaro.FileTransformer.1", false);
    ComPtr<TimingSink> sink = page.Advise(transformer.Get());
    sink->KeepText("end");
    fs::path small = MakeFile(size_t{1} << 20), large = MakeFile(size_t{32} << 20);
    struct Size {
      size_t chunk;
      const fs::path& file;
      int trips;  // chunks the bare client sends a round
    };
    const Size sizes[] = {{512, small, 1000}, {65536, large, 64}};
    for (const Server& server : servers) {
      for (const Size& size : sizes) {
        const double wire = WireBytes(fs::file_size(size.file), size.chunk, remote);
        auto upload = [&] {
          return ComponentRate(page, transformer.Get(), *sink, server.address, server.port,
                               size.file, size.chunk, remote);
        };
        upload();  // warm up
        // Figure and limits in turns, so that a busy moment of the machine falls on all alike.
        Rates rate, bare, reading, raw;
        for (int round = 0; round < kRounds; ++round) {
          rate.Add(upload());
          bare.Add((2 * size.chunk + 1) /
                   ChunkRoundTrip(server.address, server.port, size.chunk, size.trips, remote));
          if (size.chunk == 65536) {
            reading.Add((2 * size.chunk + 1) / ChunkRoundTrip(server.address, server.port,
                                                              size.chunk, size.trips, remote,
                                                              &size.file));
            raw.Add(RawThroughput(Address(8), static_cast<size_t>(wire), 2 * size.chunk + 1));
          }
        }
        for (int round = 0; round < kRounds; ++round)
          std::fprintf(stderr, "bench: %s, %zu: round %d: %.0f MB/s, bare %.0f MB/s\n", server.name,
                       size.chunk, round, rate.rounds[round] / 1e6, bare.rounds[round] / 1e6);
        std::string figure =
            "upload at chunk size " + std::to_string(size.chunk) + ", " + server.name;
        double ofBare = rate.Of(bare);
        if (server.port == minimal.Port()) {
          Row(figure, Format("%.0f MB/s", rate.Rate() / 1e6),
              Format("%.0f MB/s bare stop-and-wait client", bare.Rate() / 1e6),
              Format("%.0f%%", 100 * ofBare), "≥ 90%", ofBare >= 0.9);
        } else {
          ReportRow(figure, Format("%.0f MB/s", rate.Rate() / 1e6),
                    Format("%.0f MB/s bare stop-and-wait client", bare.Rate() / 1e6),
                    Format("%.0f%%", 100 * ofBare), "(reported)");
        }
        if (size.chunk == 65536 && server.port == minimal.Port())
          ReportRow("bare client reading and encoding each chunk (" + std::string(server.name) +
                        ", 65536)",
                    Format("%.0f MB/s", reading.Rate() / 1e6),
                    Format("%.0f MB/s bare stop-and-wait client", bare.Rate() / 1e6),
                    Format("%.0f%%", 100 * reading.Of(bare)), "(reported)");
        if (size.chunk == 65536) {
          double ofRaw = rate.Of(raw);
          if (server.port == minimal.Port())
            Row(figure + ", of raw loopback", Format("%.0f MB/s", rate.Rate() / 1e6),
                Format("%.0f MB/s raw loopback", raw.Rate() / 1e6), Format("%.0f%%", 100 * ofRaw),
                "≥ 60%", ofRaw >= 0.6);
          else
            ReportRow(figure + ", of raw loopback", Format("%.0f MB/s", rate.Rate() / 1e6),
                      Format("%.0f MB/s raw loopback", raw.Rate() / 1e6),
                      Format("%.0f%%", 100 * ofRaw), "(reported)");
        }
      }
    }
    fs::remove(small);
    fs::remove(large);
  }
  simulator.Stop();
  return 0;
}
