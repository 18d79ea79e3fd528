#pragma once
// The simulator's agents and calls: what each command answers and which texts it pushes.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/cti_server.h"

namespace sim::cti {

struct PendingPush {
  std::string to;  // the workstation as its commands' "&IP=" field names it: "address[|port]"
  std::string text;
};

struct Answer {
  std::string body = "TRUE";
  std::vector<PendingPush> pushes;  // sent in order once the reply has gone out
};

inline Answer Says(std::string body) {
  Answer answer;
  answer.body = std::move(body);
  return answer;
}

inline Answer Pushing(std::vector<PendingPush> pushes) {
  Answer answer;
  answer.pushes = std::move(pushes);
  return answer;
}

// Not thread-safe: the server calls it under its own lock.
class CtiModel {
 public:
  // A command-module request with its decoded "Action" text, from the workstation `ip`.
  Answer Command(const std::string& action, const std::string& ip);
  // A page-variable read (the GET's query as sent) or write (the POST's form body).
  Answer ReadVariable(std::string_view query) const;
  Answer WriteVariable(std::string_view body);
  // Rings the agent who logged on last; false when none is logged on or it has a call.
  bool InboundCall(const std::string& calling, const std::string& uui,
                   std::vector<PendingPush>* pushes);

  std::vector<CtiServer::Agent> Agents() const;
  std::optional<std::string> Variable(const std::string& cpid, const std::string& name) const;
  void SetVariable(const std::string& cpid, const std::string& name, const std::string& value);

 private:
  struct Call {
    std::string cpid;
    bool ringing = false;
  };
  struct Seat {
    CtiServer::Agent agent;
    std::string station;
    std::string workstation;
    bool loggedOn = false;
    std::optional<Call> call;
  };

  Seat* SeatAt(const std::string& ip);
  const Seat* SeatAt(const std::string& ip) const;
  Answer Logon(const std::vector<std::string>& fields, const std::string& ip);
  Answer Dial(const std::vector<std::string>& fields, Seat* seat);
  Answer Directory(const std::string& action, const std::string& ip) const;
  std::string NewCpid() { return std::to_string(nextCpid_++); }

  std::vector<Seat> seats_;  // in logon order, the latest last
  std::map<std::string, std::map<std::string, std::string>> variables_;  // by CPID, then name
  int nextCpid_ = 1001;
};

}  // namespace sim::cti
