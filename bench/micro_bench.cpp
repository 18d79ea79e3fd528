// Micro-benchmarks of pure logic: the hex codec against memcpy of the same size, and a member
// call by name through the member table against a direct C++ call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "corvane_ctrl.h"
#include "corvane_members.h"
#include "hex_text.h"
#include "report.h"

namespace {

// A file chunk's worth of bytes: the size a large upload encodes at a time.
constexpr size_t kBytes = 1 << 16;

std::string Bytes() {
  std::string bytes(kBytes, '\0');
  for (size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  return bytes;
}

void HexEncode(benchmark::State& state) {
  std::string bytes = Bytes();
  std::vector<char> text(2 * kBytes);
  for (auto _ : state) {
    sendaro::HexEncodeTo(reinterpret_cast<const unsigned char*>(bytes.data()), kBytes, text.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 2 * kBytes);
}

void HexDecode(benchmark::State& state) {
  std::string text = sendaro::HexEncode(Bytes());
  for (auto _ : state) benchmark::DoNotOptimize(sendaro::HexDecode(text));
  state.SetBytesProcessed(state.iterations() * 2 * kBytes);
}

// The text's size: what the codec writes when it encodes and reads when it decodes.
void Memcpy(benchmark::State& state) {
  std::vector<char> from(2 * kBytes, 'A'), to(2 * kBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 2 * kBytes);
}

class NoEvents final : public corvane::CorvaneEvents {
 public:
  void OnLogon() override {}
  void OnLogout() override {}
  void OnPopupPage(const boundary::NarrowText&) override {}
  void OnReceiveEvent(const boundary::NarrowText&, const boundary::NarrowText&) override {}
  void OnAgentResChanged(const boundary::NarrowText&, const boundary::NarrowText&) override {}
  boundary::ComPtr<boundary::IUnknown> KeepAlive() override { return {}; }
  void ReportError(const std::string&) override {}
};

NoEvents events;

corvane::CCorvaneCtrl& Control() {
  static corvane::CCorvaneCtrl control(events);
  return control;
}

void DirectCall(benchmark::State& state) {
  corvane::CCorvaneCtrl& control = Control();
  for (auto _ : state) benchmark::DoNotOptimize(control.GetbOpenLog());
}

// What a script's call by name costs: the name looked up in the table, then the entry invoked
// with its result as a VARIANT.
void DispatchByName(benchmark::State& state) {
  corvane::CCorvaneCtrl& control = Control();
  const boundary::InterfaceInfo& table = corvane::CorvaneDispatch();
  for (auto _ : state) {
    boundary::DISPID id = 0;
    boundary::GetIdOfName(table, u"bOpenLog", &id);
    boundary::Variant result;
    boundary::ExcepInfo excep;
    boundary::InvokeMember(table, &control, id, boundary::DISPATCH_PROPERTYGET, {}, &result,
                           &excep);
    benchmark::DoNotOptimize(result);
  }
}

// The same call with the identifier already known, as a script engine that caches it makes it.
void DispatchById(benchmark::State& state) {
  corvane::CCorvaneCtrl& control = Control();
  const boundary::InterfaceInfo& table = corvane::CorvaneDispatch();
  boundary::DISPID id = 0;
  boundary::GetIdOfName(table, u"bOpenLog", &id);
  for (auto _ : state) {
    boundary::Variant result;
    boundary::ExcepInfo excep;
    boundary::InvokeMember(table, &control, id, boundary::DISPATCH_PROPERTYGET, {}, &result,
                           &excep);
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(HexEncode);
BENCHMARK(HexDecode);
BENCHMARK(Memcpy);
BENCHMARK(DirectCall);
BENCHMARK(DispatchByName);
BENCHMARK(DispatchById);

// Prints what the console reporter prints and keeps each benchmark's time per iteration.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_Tabular) {}
  std::map<std::string, double> nanos;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration)
        nanos[run.benchmark_name()] =
            run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMicrosecond ? 1000 : 1);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  using bench::Format;
  double copy = collector.nanos["Memcpy"];
  auto rate = [](double ns) { return Format("%.2f GB/s", 2 * kBytes / ns); };
  for (const char* codec : {"HexEncode", "HexDecode"}) {
    double ns = collector.nanos[codec];
    bench::Row(std::string(codec == std::string("HexEncode") ? "hex encode" : "hex decode") +
                   " (64 KiB → 128 KiB text)",
               rate(ns), rate(copy) + " memcpy", Format("%.0f%%", 100 * copy / ns), "≥ 50%",
               copy / ns >= 0.5);
  }
  double direct = collector.nanos["DirectCall"], byName = collector.nanos["DispatchByName"];
  bench::ReportRow("dispatch by name (bOpenLog get)", Format("%.1f ns", byName),
                   Format("%.1f ns direct call", direct), Format("+%.1f ns", byName - direct),
                   "report the overhead");
  double byId = collector.nanos["DispatchById"];
  bench::ReportRow("of which the invoke by identifier", Format("%.1f ns", byId),
                   Format("%.1f ns direct call", direct), Format("+%.1f ns", byId - direct),
                   "(reported)");
  return 0;
}
