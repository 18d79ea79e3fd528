#pragma once
// The demo's step before logon: the page asks the terminal client address control for the
// agent's address, as a page on a terminal server does before it logs the agent on.
#include <functional>
#include <optional>
#include <string>

#include "boundary/apartments/page_thread.h"
#include "boundary/registration/registry_store.h"

namespace agentdesk {

// Creates PELLUM.PellumCtrl.1 (embedded, so it has a site), lists its members, calls GetIP and
// AboutBox, and releases it: each a page-protocol request of a session of its own (ids 101 on),
// run on `page`. `show` gets every line to display: the requests ("-> ..."), the replies and site
// messages ("<- ..."), and a closing note on what the address means. Returns GetIP's text (empty
// for a local session, the failure text when the session query failed), or nullopt when the
// control could not be created or called.
std::optional<std::string> DemoClientAddress(const boundary::RegistryStore& store,
                                             boundary::PageThread& page,
                                             const std::function<void(const std::string&)>& show);

}  // namespace agentdesk
