#pragma once
// Port 80 for a user who may not bind it: the demo (and the test runner, through
// `agentdesk private-network`) runs again in a private user and network namespace of its own,
// where the user is root and loopback is up.
#include <optional>
#include <string>
#include <vector>

namespace agentdesk {

// Whether this process may bind port 80 here; false only when the bind is refused (EACCES).
bool MayBindPort80();

// For a command that binds port 80: nullopt when this process may bind it (or already runs in a
// namespace made here). Otherwise `argv` (argv[0] a path, or a name on PATH) runs in a new user
// and network namespace, the caller mapped to root and loopback up, saying so on `fd`, and its
// exit status comes back (128 + the signal that ended it; 127 when it cannot be started); where
// no namespace can be made, one line on `fd` says what to do, and the status is 1.
std::optional<int> RunWherePort80Binds(const std::vector<std::string>& argv, int fd);

// `agentdesk private-network COMMAND...`: COMMAND as it is where port 80 may be bound, otherwise
// as RunWherePort80Binds runs it (its lines on standard error). Returns the exit status.
int RunPrivateNetworkCommand(const std::vector<std::string>& command);

// This program's own path, for running it again.
std::string ExecutablePath();

}  // namespace agentdesk
