/*
 * Answers the text commands of simulated agent workstations from a list of seats, one for each
 * agent id. Command splits the action, hands Logon, Dial and the directory queries to their own
 * methods and applies the rest to the seat that SeatAt finds for the workstation. Nothing is sent
 * from here: texts to push are returned in the Answer, or through a pointer by InboundCall, in the
 * order they must go out. A call begins and ends together with a change of status, so the two must
 * be kept in step. Page variables are a separate store and outlive the call.
 */
#include "cti_model.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "cti_http.h"

namespace sim::cti {
namespace {

// The agent states, in the order the numbered directory queries count them.
constexpr std::array<std::string_view, 29> kAgentStates = {
    "Agent NoLogon",
    "Agent Waiting",
    "Agent Parking",
    "Agent Ringing",
    "Agent Talking",
    "Agent Processing",
    "Agent Dialing",
    "Agent Holding",
    "Agent Dialing Third",
    "Agent Talking Third",
    "Agent Dialing Agent",
    "Agent Talking Agent",
    "Agent Talking Agent Initiative",
    "Agent Talking Agent Passivity",
    "Agent Conf Preside",
    "Agent Conf Dialing User",
    "Agent Conf Talking User",
    "Agent Conf Dialing Agent",
    "Agent Conf Talking Agent",
    "Agent Conf",
    "Agent Conf Holding Left",
    "Agent Conf Holding Right",
    "Agent Conf Holding",
    "Agent Failure",
    "Agent InPending",
    "Agent Held",
    "Agent Both Holding",
    "Agent Monitoring",
    "Unknown",
};

constexpr char kWaiting[] = "Agent Waiting";
constexpr char kTalking[] = "Agent Talking";

// Empty parts are kept, so positions stay fixed: "Dial,,x" gives "Dial", "" and "x". The result
// has at least one part, which lets Command use front() unchecked.
std::vector<std::string> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  for (;;) {
    size_t at = text.find_first_of(separators);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string AddressOf(std::string_view ip) {
  return std::string(ip.substr(0, ip.find('|')));
}

std::string StatusText(std::string_view status) {
  return "STS:" + std::string(status);
}

// The value of `key` in a page-variable request: from after "key=" up to `next` ("" = the end).
std::string Field(std::string_view fields, std::string_view key, std::string_view next) {
  size_t start = fields.find(key);
  if (start == std::string_view::npos) return "";
  fields.remove_prefix(start + key.size());
  return std::string(next.empty() ? fields : fields.substr(0, fields.find(next)));
}

// Commands that need a logged-on agent; the model answers every other one "TRUE".
bool IsAgentCommand(std::string_view keyword) {
  static constexpr std::string_view kCommands[] = {
      "Logoff",      "GetStatus", "Dial",    "Offhook",    "Connect",           "Hold",
      "Cancel Hold", "Onhook",    "Reset",   "RefuseCall", "Complete Transfer", "Park",
      "Park2",       "Unpark",    "Process", "Unprocess"};
  return std::find(std::begin(kCommands), std::end(kCommands), keyword) != std::end(kCommands);
}

// The whole text must be a number: "", " 3" and "3x" give nullopt, while a negative one parses and
// is left to the range check in InState.
std::optional<int> Number(std::string_view text) {
  int value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

CtiModel::Seat* CtiModel::SeatAt(const std::string& ip) {
  return const_cast<Seat*>(std::as_const(*this).SeatAt(ip));
}

// Prefers the exact "address|port" text, then settles for the address alone, the latest logon
// first in both passes. An agent who logged on from "A|8000" is thus found for "A|9000". The
// pointer goes stale once Logon changes seats_.
const CtiModel::Seat* CtiModel::SeatAt(const std::string& ip) const {
  for (auto it = seats_.rbegin(); it != seats_.rend(); ++it)
    if (it->loggedOn && it->workstation == ip) return &*it;
  for (auto it = seats_.rbegin(); it != seats_.rend(); ++it)
    if (it->loggedOn && AddressOf(it->workstation) == AddressOf(ip)) return &*it;
  return nullptr;
}

Answer CtiModel::Command(const std::string& action, const std::string& ip) {
  std::vector<std::string> fields = Split(action, ",");
  std::string keyword = fields.front();
  fields.erase(fields.begin());
  if (keyword == "Logon") return Logon(fields, ip);
  if (keyword == "GetServerStatus" || keyword == "Ping") return {};

  // Directory gets the whole action because its keyword ends at a space, not a comma. GetStatus is
  // left out as it concerns the caller's own seat and answers by a push.
  if (keyword != "GetStatus" && keyword.rfind("Get", 0) == 0) return Directory(action, ip);

  Seat* seat = SeatAt(ip);
  if (!seat) return IsAgentCommand(keyword) ? Says("FALSE") : Answer{};
  std::string& status = seat->agent.status;
  auto Moved = [&](std::string_view to) {
    status = std::string(to);
    return Pushing({{ip, StatusText(to)}});
  };
  auto EndCall = [&] {
    seat->call.reset();
    status = kWaiting;
    return Pushing({{ip, "MSG:Clear CPID"}, {ip, StatusText(kWaiting)}});
  };

  // A match by address alone may have come from another port; later pushes, such as those of
  // InboundCall, go to this latest one.
  seat->workstation = ip;
  if (keyword == "Logoff") {
    seat->loggedOn = false;
    seat->call.reset();
    status = kAgentStates[0];
    return Pushing({{ip, "MSG:Logout"}});
  }
  if (keyword == "GetStatus") return Pushing({{ip, StatusText(status)}});
  if (keyword == "Dial") return Dial(fields, seat);
  if (keyword == "Offhook" || keyword == "Connect") {
    // Only a ringing inbound call can be answered; Dial leaves ringing false, so its calls are
    // refused here.
    if (!seat->call || !seat->call->ringing) return Says("FALSE");
    seat->call->ringing = false;
    return Moved(kTalking);
  }
  if (keyword == "Hold") return status == kTalking ? Moved("Agent Holding") : Says("FALSE");
  if (keyword == "Cancel Hold") return status == "Agent Holding" ? Moved(kTalking) : Says("FALSE");
  if (keyword == "Onhook" || keyword == "Reset" || keyword == "RefuseCall" ||
      keyword == "Complete Transfer") {
    if (seat->call) return EndCall();
    return keyword == "Reset" ? Answer{} : Says("FALSE");
  }
  // What remains of the agent commands is parking and processing, refused during a call so that
  // they do not overwrite its status.
  if (IsAgentCommand(keyword) && seat->call) return Says("FALSE");
  if (keyword == "Park" || keyword == "Park2") return Moved("Agent Parking");
  if (keyword == "Process") return Moved("Agent Processing");
  if (keyword == "Unpark" || keyword == "Unprocess") return Moved(kWaiting);
  return {};
}

Answer CtiModel::Logon(const std::vector<std::string>& fields, const std::string& ip) {
  if (fields.size() != 5 || fields[0].empty() || ip.empty()) return Says("FALSE");
  // Another agent at this workstation is logged off first, without a push. The pointer is used
  // before erase_if, which may move the seats.
  if (Seat* previous = SeatAt(ip); previous && previous->agent.id != fields[0]) {
    previous->loggedOn = false;
    previous->call.reset();
    previous->agent.status = kAgentStates[0];
  }
  // Dropping the agent's old seat keeps ids unique and, with push_back, makes this logon the
  // latest, which InboundCall and SeatAt rely on. A call held by the old seat goes with it.
  std::erase_if(seats_, [&](const Seat& seat) { return seat.agent.id == fields[0]; });
  Seat seat;
  // For "Logon,7,x,Ann,Sales,201" fields 0, 2 and 3 are 7, Ann and Sales, and the station is 201;
  // field 1 is not read.
  seat.agent = {fields[0], fields[2], fields[3], kWaiting};
  seat.station = fields[4];
  seat.workstation = ip;
  seat.loggedOn = true;
  seats_.push_back(seat);
  return Pushing({{ip, "MSG:Logon"}});
}

Answer CtiModel::Dial(const std::vector<std::string>& fields, Seat* seat) {
  if (seat->call || fields.empty() || fields[0].empty()) return Says("FALSE");
  seat->call = Call{NewCpid()};
  // The call is connected at once: the stored status skips dialing, which appears only in the
  // pushes below.
  seat->agent.status = kTalking;
  const std::string& to = seat->workstation;
  std::string uui = fields.size() > 1 ? fields[1] : "";
  return Pushing({{to, "MSG:New CPID " + seat->call->cpid},
                  {to, "MSG:CallInfo2|" + fields[0] + "|" + seat->station + "|" + uui},
                  {to, StatusText("Agent Dialing")},
                  {to, StatusText(kTalking)}});
}

bool CtiModel::InboundCall(const std::string& calling, const std::string& uui,
                           std::vector<PendingPush>* pushes) {
  auto seat =
      std::find_if(seats_.rbegin(), seats_.rend(), [](const Seat& seat) { return seat.loggedOn; });
  // A busy latest agent means refusal, not a search for an earlier one, and pushes is left
  // untouched.
  if (seat == seats_.rend() || seat->call) return false;
  seat->call = Call{NewCpid(), true};
  seat->agent.status = "Agent Ringing";
  const std::string& to = seat->workstation;
  *pushes = {{to, "MSG:New CPID " + seat->call->cpid},
             {to, "MSG:CallInfo1|" + seat->station + "|" + calling + "|" + uui},
             {to, StatusText(seat->agent.status)}};
  return true;
}

// Lists are "ID,Name,Group" entries joined by ';'; an empty list is an empty body.
Answer CtiModel::Directory(const std::string& action, const std::string& ip) const {
  size_t space = action.find(' ');
  std::string keyword = action.substr(0, space);
  std::string argument = space == std::string::npos ? "" : action.substr(space + 1);
  // No argument gives one empty name, which matches agents whose group is empty.
  std::vector<std::string> groups = Split(argument, ",|; ");

  auto List = [&](auto&& wanted) {
    std::string text;
    for (const Seat& seat : seats_) {
      if (!seat.loggedOn || !wanted(seat.agent)) continue;
      if (!text.empty()) text += ';';
      text += seat.agent.id + "," + seat.agent.name + "," + seat.agent.group;
    }
    return Says(text);
  };
  auto InGroups = [&](const CtiServer::Agent& agent) {
    return std::find(groups.begin(), groups.end(), agent.group) != groups.end();
  };
  auto InState = [&](std::optional<int> index) {
    // A missing or out-of-range index gives an empty state, which no seat has, so the list is
    // empty. Index 0 also lists nobody, since List skips agents who are logged off.
    std::string_view state = index && *index >= 0 && *index < int(kAgentStates.size())
                                 ? kAgentStates[*index]
                                 : std::string_view();
    return List([state](const CtiServer::Agent& agent) { return agent.status == state; });
  };

  if (keyword == "GetFreeAgent")
    return List([](const CtiServer::Agent& agent) { return agent.status == kWaiting; });
  if (keyword == "GetAgents") return InState(Number(argument));
  if (keyword == "GetAgentInAStatus") {
    std::optional<int> code = Number(argument);
    // Codes 12 and 3 differ from the table order used by GetAgents: there 3 is "Agent Ringing",
    // here it means waiting agents without a group. Other codes are plain indexes, so 4 is "Agent
    // Talking".
    if (code == 12) return InState(2);  // parked
    if (code == 3)
      return List(
          [](const CtiServer::Agent& a) { return a.status == kWaiting && a.group.empty(); });
    return InState(code);
  }
  if (keyword == "GetTalkingAgentsInGroups")
    return List([&](const CtiServer::Agent& a) { return a.status == kTalking && InGroups(a); });
  if (keyword == "GetFreeAgentsInGroups")
    return List([&](const CtiServer::Agent& a) { return a.status == kWaiting && InGroups(a); });
  if (keyword == "GetAllAgentsInGroupInStr") return List(InGroups);
  if (keyword == "GetLoginAgentCountInGroup") {
    long count = std::count_if(seats_.begin(), seats_.end(), [&](const Seat& seat) {
      return seat.loggedOn && InGroups(seat.agent);
    });
    return Says(std::to_string(count));
  }
  if (keyword == "GetAllAgentGroupsInStr") {
    std::vector<std::string> seen;
    for (const Seat& seat : seats_)
      if (seat.loggedOn && std::find(seen.begin(), seen.end(), seat.agent.group) == seen.end())
        seen.push_back(seat.agent.group);
    std::string text;
    for (const std::string& group : seen) text += (text.empty() ? "" : ";") + group;
    return Says(text);
  }
  if (keyword == "GetAgentStatus2") {
    const Seat* seat = SeatAt(ip);
    return Says(seat ? seat->agent.status : "FALSE");
  }
  // An unknown query fails, while Command answers other unknown keywords with TRUE.
  return Says("FALSE");
}

Answer CtiModel::ReadVariable(std::string_view query) const {
  std::string name = DecodePercent(Field(query, "VarName=", "&CPID="));
  std::string cpid = DecodePercent(Field(query, "&CPID=", "&Type="));
  return Says(Variable(cpid, name).value_or(""));
}

Answer CtiModel::WriteVariable(std::string_view body) {
  if (body.rfind("VarName=", 0) != 0 || body.find("&Back=") == std::string_view::npos)
    return Says("FAILED");
  std::string name = DecodePercent(Field(body, "VarName=", "&CPID="));
  std::string cpid = DecodePercent(Field(body, "&CPID=", "&Type="));
  // The search starts at "&Type=", so a body without it fails. The value runs to the end and may
  // hold '&'; it is stored as sent, while name and CPID are decoded.
  size_t back = body.find("&Back=", body.find("&Type="));
  if (name.empty() || back == std::string_view::npos) return Says("FAILED");
  SetVariable(cpid, name, std::string(body.substr(back + 6)));
  return Says("SUCCEEDED");
}

std::vector<CtiServer::Agent> CtiModel::Agents() const {
  std::vector<CtiServer::Agent> agents;
  for (const Seat& seat : seats_) agents.push_back(seat.agent);
  return agents;
}

std::optional<std::string> CtiModel::Variable(const std::string& cpid,
                                              const std::string& name) const {
  auto call = variables_.find(cpid);
  if (call == variables_.end()) return std::nullopt;
  auto value = call->second.find(name);
  if (value == call->second.end()) return std::nullopt;
  return value->second;
}

void CtiModel::SetVariable(const std::string& cpid, const std::string& name,
                           const std::string& value) {
  // Creates the CPID's entry when needed, whether or not such a call exists, and replaces an
  // earlier value.
  variables_[cpid][name] = value;
}

}  // namespace sim::cti
