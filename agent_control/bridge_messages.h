#pragma once
// The window messages by which the listener's thread hands pushed events to the page's thread.
#include <cstddef>

#include "boundary/types.h"

namespace corvane {

constexpr boundary::UINT WM_AGENT_LOGON = boundary::WM_USER + 101;
constexpr boundary::UINT WM_AGENT_LOGOUT = boundary::WM_USER + 102;
constexpr boundary::UINT WM_AGENT_POPUP = boundary::WM_USER + 103;
constexpr boundary::UINT WM_AGENT_RECEIVE = boundary::WM_USER + 104;
constexpr boundary::UINT WM_AGENT_RESCHANGED = boundary::WM_USER + 105;

// A text block: at least 256 bytes from malloc holding a zero-terminated narrow string. Whoever
// posts it hands it over with the message; the receiver frees it (with free) after raising the
// event.
constexpr size_t kTextBlockSize = 256;

// A new zero-filled block holding all of `text`: 256 bytes, or more for a longer text, which is
// carried whole rather than cut. nullptr when memory is short.
char* NewTextBlock(const char* text, size_t length);
void FreeTextBlock(boundary::WPARAM block);

}  // namespace corvane
