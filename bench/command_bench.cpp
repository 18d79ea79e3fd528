// The command round trip: SendAction on the page thread until its "TRUE" is judged, against a
// plain GET on a fresh TCP connection to the same simulator.
#include "loopback.h"
#include "page_objects.h"
#include "platform/http_client.h"
#include "sim/cti_server.h"

namespace {

using namespace bench;

constexpr int kSamples = 400;
constexpr char kCommand[] = "Hold";

// One GET of the command's URL on a new connection, read to the end of the reply; µs.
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
  double elapsed = Micros(Clock::now() - start);
  close(fd);
  if (reply.find("TRUE") == std::string::npos) Fail("the plain GET got no TRUE");
  return elapsed;
}

}  // namespace

int main() {
  UseBuildTree();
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
    // Taken in turns, so that a slow moment of the machine falls on both alike.
    for (int i = 0; i < kSamples + 20; ++i) {
      double took = 0;
      page.Thread().Run([&] {
        Clock::time_point start = Clock::now();
        Variant verdict = Page::CallHere(object.Get(), "SendAction", DISPATCH_METHOD,
                                         {Variant(FromUtf8(kCommand))});
        took = Micros(Clock::now() - start);
        if (verdict != Variant(VARIANT_TRUE)) Fail("SendAction did not answer TRUE");
      });
      double raw = PlainGet(server, target);
      // The same GET through the control's HTTP client, without the control around it.
      Clock::time_point start = Clock::now();
      http->Get("http://" + server + target, "bench");
      double alone = Micros(Clock::now() - start);
      if (i >= 20) control.push_back(took), plain.push_back(raw), client.push_back(alone);
    }
    page.Call(object.Get(), "Uninitialize", DISPATCH_METHOD);
  }
  simulator.Stop();

  double median = Quantile(control, 0.5), limit = Quantile(plain, 0.5);
  Row("command round trip (SendAction → TRUE), median", Format("%.1f µs", median),
      Format("%.1f µs plain GET", limit), Format("%.2f×", median / limit), "≤ 1.3×",
      median <= 1.3 * limit);
  double alone = Quantile(client, 0.5);
  ReportRow("of which the HTTP client's GET alone", Format("%.1f µs", alone),
            Format("%.1f µs plain GET", limit), Format("%.2f×", alone / limit), "(reported)");
  return 0;
}
