// The idle agent control: the memory it holds above the host's baseline once initialized, and the
// CPU it takes while nothing happens.
#include <sys/resource.h>

#include <fstream>
#include <thread>

#include "loopback.h"
#include "page_objects.h"

namespace {

using namespace bench;

constexpr auto kIdle = std::chrono::seconds(10);

// A field of /proc/self/status in bytes: "VmRSS" (all resident pages), "RssAnon" (heap, stacks).
double StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024;
  return 0;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
  UseBuildTree();
  setenv("AGENTDESK_LOG_DIR", "/tmp/agentdesk-bench-log", 1);
  Page page;
  // The host's baseline: its page thread running and the registry read once.
  page.Thread().Run([] { RegistryStore store(RegistryStore::DefaultPath()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double baseline = StatusBytes("VmRSS"), baselineAnon = StatusBytes("RssAnon");

  ComPtr<IDispatch> control = page.Create("CORVANE.CorvaneCtrl.1", true);
  page.Call(control.Get(), "Initialize3", DISPATCH_METHOD,
            {Variant(FromUtf8(Address(9))), Variant(FromUtf8(Address(10))), Variant(u"0")});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double resident = StatusBytes("VmRSS") - baseline;
  double anonymous = StatusBytes("RssAnon") - baselineAnon;

  double cpuBefore = CpuSeconds();
  std::this_thread::sleep_for(kIdle);
  double cpu = CpuSeconds() - cpuBefore;
  page.Call(control.Get(), "Uninitialize", DISPATCH_METHOD);
  control.Reset();
  page.Release();

  Row("idle control after Initialize: RSS above baseline", Format("%.0f KiB", resident / 1024), "—",
      "—", "< 1 MiB", resident < 1024 * 1024);
  // The rest is file pages: the module and the libraries it brings (libcurl and its own).
  ReportRow("of which anonymous pages (heap, stacks, relocated library data)",
            Format("%.0f KiB", anonymous / 1024), "—", "—", "(reported)");
  Row("idle control: CPU over 10 s", Format("%.1f ms", cpu * 1000), "—",
      Format("%.3f%% of a core", 100 * cpu / 10), "~0 (< 10 ms)", cpu < 0.010);
  return 0;
}
