#pragma once
// A CTI server simulator on loopback: the command module and the page-variable module over HTTP
// (port 80 of its address unless told otherwise), the probe on TCP port 1954, and pushes to the
// workstation's listener at the address and port the commands' "&IP=" field announces, sent from
// the simulator's own address. A small agent and call model answers commands and pushes the texts
// a real server would; tests script replies and read every request as it came off the wire.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct CtiOptions {
  std::string address = "127.0.0.5";
  uint16_t httpPort = 80;
  uint16_t probePort = 1954;
  bool probe = true;                    // false: nothing listens on the probe port
  std::string probeAnswer = "SUCCESS";  // the reply to every probe
  // false: every command answers "TRUE" and pushes nothing; page variables still work.
  bool model = true;
  // Where to push when no command has announced a workstation yet ("" for nowhere).
  std::string workstation;
  uint16_t workstationPort = 0;  // 0: the default below
  // Where pushes go when "&IP=" names no port: the listener's default. Tests choose another, so
  // that they never hold the port a control under test listens on.
  uint16_t defaultWorkstationPort = 10002;
  // Called with one line per request, probe and push (from the simulator's threads).
  std::function<void(const std::string& line)> log{};
  // false: requests, probes and pushes are not kept (a long-running simulator that no one reads).
  bool record = true;
};

// One HTTP request exactly as it arrived.
struct RecordedRequest {
  std::string raw;      // every byte of the request, head and body
  std::string method;   // "GET", "POST"
  std::string target;   // the request target as sent ("/INOUTAPI/CTIIsapi.dll?Action=...")
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
  std::string action;     // the decoded "Action" value of a command query ("" for others)
  std::string ip;         // the text after the last "&IP=" ("" when absent)
  std::string ipAddress;  // `ip` before its "|"
  uint16_t ipPort = 0;    // the number after the "|" (0 when there is none)
};

// One probe exchange on the probe port.
struct RecordedProbe {
  std::string bytes;  // what the control sent, its zero byte included
};

// What the next matching request gets instead of the model's answer.
struct ScriptedReply {
  std::string body = "TRUE";
  int status = 200;
  std::vector<std::string> headers{};  // extra reply header lines, such as "Location: /x"
  std::chrono::milliseconds delay{0};  // before anything is sent
  bool closeWithoutReply = false;      // accept, read the request, close
  bool hang = false;                   // accept, read the request, send nothing until Stop
  bool hangMidBody = false;            // send the head and half the body, then hang
  std::string
      raw{};  // when set: sent as it is instead of a built reply (then `hang` holds it open)
};

// One pushed text, as the simulator wrote it.
struct RecordedPush {
  std::string to;  // "address:port"
  std::string text;
  bool delivered = false;
};

class CtiServer {
 public:
  explicit CtiServer(CtiOptions options = {});
  ~CtiServer();  // stops
  CtiServer(const CtiServer&) = delete;
  CtiServer& operator=(const CtiServer&) = delete;

  // Binds the HTTP and probe ports and starts serving; false with a reason on failure.
  bool Start(std::string* error = nullptr);
  // Ends every connection and thread, bounded.
  void Stop();
  const CtiOptions& Options() const;

  // The next `times` requests whose keyword is `action` get `reply` (times <= 0: every one until
  // ClearScripts). A command's keyword is its text up to the first comma; `action` also matches
  // the keyword's first word ("GetAgents" matches "GetAgents 4"). Page-variable reads are
  // "GetVar", writes "SetVar". "*" matches every request. A scripted request leaves the model
  // alone: no state changes, nothing is pushed. Scripts are tried in the order they were given.
  void Script(const std::string& action, ScriptedReply reply, int times = 1);
  void ClearScripts();

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedProbe> Probes() const;
  std::vector<RecordedPush> Pushes() const;
  void ClearRecords();
  // Waits, bounded, until at least `count` requests (or pushes) have been recorded.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForPushes(size_t count, std::chrono::milliseconds timeout) const;

  // Pushes one text to the workstation last announced (one connection per text, one write),
  // from the simulator's own address. False when no workstation is known or it cannot be reached.
  bool Push(const std::string& text);
  // Pushes a text to an explicit address and port.
  bool PushTo(const std::string& address, uint16_t port, const std::string& text);

  // The model. "Logon," + five fields answers "TRUE" and pushes "MSG:Logon" (fewer or more fields,
  // or an empty ID: "FALSE"). Commands act on the agent logged on at the address they come from:
  //   "Dial,<number>[,<data>...]": "MSG:New CPID <n>", "MSG:CallInfo2|<number>|<station>|<data>",
  //     "STS:Agent Dialing", "STS:Agent Talking";
  //   InjectInboundCall: "MSG:New CPID <n>", "MSG:CallInfo1|<station>|<calling>|<uui>",
  //     "STS:Agent Ringing"; then "Offhook" (or "Connect"): "STS:Agent Talking";
  //   "Hold": "STS:Agent Holding"; "Cancel Hold": "STS:Agent Talking";
  //   "Onhook", "Reset", "RefuseCall", "Complete Transfer": "MSG:Clear CPID", "STS:Agent Waiting";
  //   "Park", "Park2", "Process": "STS:Agent Parking" / "STS:Agent Processing"; "Unpark",
  //     "Unprocess": "STS:Agent Waiting"; "GetStatus": "STS:" + the agent's state;
  //   "Logoff": "MSG:Logout".
  // These answer "FALSE" when there is no agent at that address or the call is not in the state
  // they need. CPIDs count from 1001. "GetServerStatus", "Ping" and unknown commands answer
  // "TRUE". Directory queries list logged-on agents as "ID,Name,Group" entries joined by ';'
  // ("GetAgents N" and "GetAgentInAStatus N" by the N-th agent state, 0 "Agent NoLogon"; 12 is
  // parked and 3 waiting without a group for the latter). Page variables are kept per CPID; an
  // unknown one reads as an empty body; a write answers "SUCCEEDED".
  // Pushes go, one connection each, to the address and port (default 10002) of the "&IP=" field,
  // in order: each waits (up to 2 s) for the workstation to close before the next is sent.
  // Push, PushTo, InjectInboundCall and PushFailover return once their texts have gone out.
  struct Agent {
    std::string id;
    std::string name;
    std::string group;
    std::string status;  // an agent-state text such as "Agent Waiting"
  };
  std::vector<Agent> Agents() const;
  // Starts a call to the logged-on agent: pushes "New CPID", "CallInfo" and status texts.
  bool InjectInboundCall(const std::string& callingNumber, const std::string& uuiData);
  // Tells the workstation to move to another server ("SERVERIP:" + address).
  bool PushFailover(const std::string& newAddress);
  std::optional<std::string> PageVariable(const std::string& cpid, const std::string& name) const;
  void SetPageVariable(const std::string& cpid, const std::string& name, const std::string& value);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `agentdesk sim cti [--address A] [--port P] [--probe-port P] [--probe-answer TEXT] [--no-probe]
// [--workstation A[:P]]`, `args` being what follows "sim cti": runs until standard input ends, a
// "quit" line or SIGINT/SIGTERM, logging each request, probe and push to `log`. Lines on standard
// input: "call <calling> [<uui>]", "failover <address>", "push <text>". Returns 0, 1 when the
// simulator cannot start, 2 for bad arguments (with the usage on `log`).
int RunCtiSimulator(const std::vector<std::string>& args, std::ostream& log);

}  // namespace sim
