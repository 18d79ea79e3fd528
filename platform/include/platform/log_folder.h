#pragma once
// The folder that stands in for the fixed log folder of the workstation.
#include <string>

namespace platform {

// AGENTDESK_LOG_DIR when set; else $XDG_STATE_HOME/agentdesk/log; else
// ~/.local/state/agentdesk/log, the home being $HOME or, without it, the user's home in the
// password database. Relative XDG_STATE_HOME and HOME are passed over. "" when the user has no
// home at all: there is no log folder then. Read when asked, so tests can point it elsewhere.
std::string LogFolder();

}  // namespace platform
