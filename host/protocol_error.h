#pragma once
#include <string>

#include "boundary/values/hresult.h"

namespace agentdesk {

// Thrown inside the session only, for a request that cannot be carried out; caught per request and
// never thrown across a module.
struct ProtocolError {
  boundary::HRESULT code;
  std::string message;
};

}  // namespace agentdesk
