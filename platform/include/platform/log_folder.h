#pragma once
// The folder that stands in for the fixed log folder of the workstation.
#include <string>

namespace platform {

// AGENTDESK_LOG_DIR when set; else $XDG_STATE_HOME/agentdesk/log; else
// ~/.local/state/agentdesk/log. Read when asked, so tests can point it elsewhere.
std::string LogFolder();

}  // namespace platform
