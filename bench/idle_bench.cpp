// The idle agent control: the memory it holds above the host's baseline once initialized, and the
// CPU it takes while nothing happens.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "loopback.h"
#include "page_objects.h"
#include "sim/cti_server.h"

namespace {

using namespace bench;

constexpr auto kIdle = std::chrono::seconds(10);
constexpr int kCommands = 100;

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

// The simulator runs in a child of its own, so that none of its memory counts.
pid_t StartSimulator(const std::string& address) {
  int ready[2];
  if (pipe(ready) != 0) Fail("pipe");
  pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the bench
    sim::CtiOptions options;
    options.address = address;
    sim::CtiServer simulator(options);
    std::string error;
    bool started = simulator.Start(&error);
    if (!started) std::fprintf(stderr, "bench: simulator: %s\n", error.c_str());
    char byte = started ? 1 : 0;
    (void)!write(ready[1], &byte, 1);
    if (started) pause();  // until the parent ends it
    _exit(started ? 0 : 1);
  }
  close(ready[1]);
  char byte = 0;
  if (read(ready[0], &byte, 1) != 1 || byte != 1) Fail("the simulator did not start");
  close(ready[0]);
  return child;
}

}  // namespace

int main() {
  pid_t simulator = StartSimulator(Address(9));
  UseBuildTree();
  setenv("AGENTDESK_LOCAL_IP", Address(11).c_str(), 1);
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

  // Then at work: a logon and a hundred commands against the simulator.
  Variant logon = page.Call(
      control.Get(), "ActionLogon2", DISPATCH_METHOD,
      {Variant(u"1001"), Variant(u"secret"), Variant(u"Agent"), Variant(u"5"), Variant(u"8001")});
  if (logon != Variant(VARIANT_TRUE)) Fail("the logon did not answer TRUE");
  for (int i = 0; i < kCommands; ++i)
    page.Call(control.Get(), "SendAction", DISPATCH_METHOD, {Variant(u"Hold")});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double working = StatusBytes("VmRSS") - baseline;
  page.Call(control.Get(), "Uninitialize", DISPATCH_METHOD);
  kill(simulator, SIGTERM);
  waitpid(simulator, nullptr, 0);
  control.Reset();
  page.Release();

  Row("idle control after Initialize: RSS above baseline", Format("%.0f KiB", resident / 1024), "—",
      "—", "< 1 MiB", resident < 1024 * 1024);
  // The rest is file pages: the module's own.
  ReportRow("of which anonymous pages (heap, stacks, relocated library data)",
            Format("%.0f KiB", anonymous / 1024), "—", "—", "(reported)");
  Row("control after a logon and 100 commands: RSS above baseline",
      Format("%.0f KiB", working / 1024), "—", "—", "< 1.5 MiB", working < 1.5 * 1024 * 1024);
  Row("idle control: CPU over 10 s", Format("%.1f ms", cpu * 1000), "—",
      Format("%.3f%% of a core", 100 * cpu / 10), "~0 (< 10 ms)", cpu < 0.010);
  return 0;
}
