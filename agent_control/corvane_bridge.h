#pragma once
// The bridge from the listener's thread to the page's: the window messages that carry pushed
// events to the control's window, and the text blocks they carry (corvane_bridge.cpp).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "boundary/values/types.h"

namespace corvane {

constexpr boundary::UINT WM_AGENT_LOGON = boundary::WM_USER + 101;
constexpr boundary::UINT WM_AGENT_LOGOUT = boundary::WM_USER + 102;
constexpr boundary::UINT WM_AGENT_POPUP = boundary::WM_USER + 103;
constexpr boundary::UINT WM_AGENT_RECEIVE = boundary::WM_USER + 104;
constexpr boundary::UINT WM_AGENT_RESCHANGED = boundary::WM_USER + 105;

// A text block: at least 256 zero-filled bytes from malloc holding a zero-terminated narrow string,
// whole however long. Ownership passes with the message that carries it; whoever holds it last
// frees it (with free), exactly once.
class TextBlock {
 public:
  static constexpr size_t kSize = 256;

  TextBlock() = default;
  // A new block holding `text`; empty when memory is short.
  static TextBlock Copy(std::string_view text);
  // Takes over the block a message carried (0: none).
  static TextBlock Adopt(boundary::WPARAM block) {
    return TextBlock(reinterpret_cast<char*>(block));
  }

  TextBlock(TextBlock&& other) noexcept : block_(other.Release()) {}
  TextBlock& operator=(TextBlock&& other) noexcept;
  ~TextBlock();

  explicit operator bool() const { return block_ != nullptr; }
  std::string Text() const { return block_; }
  // The value a message carries: the block's address, or 0.
  boundary::WPARAM Param() const { return reinterpret_cast<boundary::WPARAM>(block_); }
  // Gives up ownership, to a message that has been posted.
  char* Release() { return std::exchange(block_, nullptr); }

 private:
  explicit TextBlock(char* block) : block_(block) {}

  char* block_ = nullptr;
};

}  // namespace corvane
