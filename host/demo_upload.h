#pragma once
// The demo's file upload during the call: the page uploads a local file with the desktop tools
// library's FileTransformer to the upload server simulator and follows its progress events.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "boundary/apartments/page_thread.h"
#include "boundary/registration/registry_store.h"

namespace agentdesk {

// Starts the upload server simulator on 127.0.0.45 with a root folder of its own, writes a small
// local file, creates Sendaro.FileTransformer.1, connects to its events, sets the file and server
// properties, calls Send, waits (bounded) for the "end" event, reads Result, LocalFileSize,
// FileDataSent and SentRatio, and releases the object: each a page-protocol request of a session
// of its own (ids 201 on), run on `page`. `show` gets every line to display: the requests
// ("-> ..."), the replies and events ("<- ..."), and what the simulator received. Cleans up its
// files. Returns the transfer's Result (0 when the server accepted the file), or nullopt when the
// simulator, the object or the transfer did not come about.
std::optional<int32_t> DemoUpload(const boundary::RegistryStore& store, boundary::PageThread& page,
                                  const std::function<void(const std::string&)>& show);

}  // namespace agentdesk
