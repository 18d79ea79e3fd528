// The command round trip: SendAction on the page thread until its "TRUE" is judged, against a
// plain GET on a fresh TCP connection to the same simulator, from connect to close (the control's
// client closes its connection before it answers, and the close is about a tenth of the trip).
// Every thread on one core.
#include "loopback.h"
#include "one_core.h"
#include "page_objects.h"
#include "platform/http_client.h"
#include "sim/cti_server.h"

namespace {

using namespace bench;

constexpr int kSamples = 2000;
constexpr char kCommand[] = "Hold";

// One GET of the command's URL on a new connection, read to the end of the reply and closed; µs.
double PlainGet(const std::string& server, const std::string& target) {
  std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: " + server + "\r\nAccept: */*\r\n\r\n";
  Clock::time_point start = Clock::now();
  int fd = Connect("", server, 80);
  if (fd < 0) Fail("cannot connect to the simulator");
  NoDelay(fd);
  SendAll(fd, request.data(), request.size());
  std::string reply;
  char buffer[4096];
  for (;;) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
    size_t head = reply.find("\r\n\r\n");
    if (head != std::string::npos && reply.size() >= head + 4 + 4) break;  // "TRUE"
  }
  close(fd);
  double elapsed = Micros(Clock::now() - start);
  if (reply.find("TRUE") == std::string::npos) Fail("the plain GET got no TRUE");
  return elapsed;
}

}  // namespace

int main() {
  UseBuildTree();
  RunOnOneCore();  // before any thread starts
  const std::string server = Address(4), second = Address(5), workstation = Address(6);
  setenv("AGENTDESK_LOCAL_IP", workstation.c_str(), 1);
  setenv("AGENTDESK_LOG_DIR", "/tmp/agentdesk-bench-log", 1);
  sim::CtiOptions options;
  options.address = server;
  options.model = false;  // every command answers TRUE and pushes nothing
  options.probe = false;
  sim::CtiServer simulator(options);
  std::string error;
  if (!simulator.Start(&error)) Fail("simulator: " + error);

  std::vector<double> control, plain, client;
  std::unique_ptr<platform::HttpClient> http = platform::MakeHttpClient();
  {
    Page page;
    ComPtr<IDispatch> object = page.Create("CORVANE.CorvaneCtrl.1", true);
    page.Call(object.Get(), "Initialize3", DISPATCH_METHOD,
              {Variant(FromUtf8(server)), Variant(FromUtf8(second)), Variant(u"0")});
    int port = page.Call(object.Get(), "LocalPort", DISPATCH_PROPERTYGET).I2();
    const std::string target = std::string("/INOUTAPI/CTIIsapi.dll?Action=") + kCommand +
                               "&IP=" + workstation + "|" + std::to_string(port);
    // Taken in turns, the order turning each round, so that a slow moment of the machine and
    // the simulator's clean-up after the one before fall on all three alike.
    auto command = [&] {
      double took = 0;
      page.Thread().Run([&] {
        Clock::time_point start = Clock::now();
        Variant verdict = Page::CallHere(object.Get(), "SendAction", DISPATCH_METHOD,
                                         {Variant(FromUtf8(kCommand))});
        took = Micros(Clock::now() - start);
        if (verdict != Variant(VARIANT_TRUE)) Fail("SendAction did not answer TRUE");
      });
      return took;
    };
    // The same GET through the control's HTTP client, without the control around it.
    auto alone = [&] {
      Clock::time_point start = Clock::now();
      http->Get("http://" + server + target, "bench");
      return Micros(Clock::now() - start);
    };
    for (int i = 0; i < kSamples + 20; ++i) {
      double took[3];
      for (int k = 0; k < 3; ++k) {
        int which = (i + k) % 3;
        took[which] = which == 0 ? command() : which == 1 ? PlainGet(server, target) : alone();
      }
      if (i >= 20) control.push_back(took[0]), plain.push_back(took[1]), client.push_back(took[2]);
    }
    page.Call(object.Get(), "Uninitialize", DISPATCH_METHOD);
  }
  simulator.Stop();

  // Medians of each, and the ratio as the median of the ratios within a round.
  double median = Quantile(control, 0.5), limit = Quantile(plain, 0.5);
  double ratio = PairedRatio(control, plain);
  Row("command round trip (SendAction → TRUE), median", Format("%.1f µs", median),
      Format("%.1f µs plain GET", limit), Format("%.2f×", ratio), "≤ 1.1×", ratio <= 1.1);
  double bare = Quantile(client, 0.5), bareRatio = PairedRatio(client, plain);
  ReportRow("of which the HTTP client's GET alone", Format("%.1f µs", bare),
            Format("%.1f µs plain GET", limit), Format("%.2f×", bareRatio), "(reported)");
  return 0;
}
