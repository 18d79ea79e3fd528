#pragma once
// A timer child of a control: disabled at creation; while enabled, its handler runs on every tick
// of the page thread's loop. Its window is made in the apartment of the thread that first enables
// it, so the ticks come on the control's page thread.
#include <cstdint>
#include <functional>

#include "boundary/apartments/apartment.h"

namespace veltaro {

class WindowTimer final : private boundary::IWindowProc {
 public:
  WindowTimer(uint32_t intervalMs, std::function<void()> onTimer);
  ~WindowTimer();
  WindowTimer(const WindowTimer&) = delete;
  WindowTimer& operator=(const WindowTimer&) = delete;

  // Enabling an enabled timer changes nothing. E_UNEXPECTED when no apartment runs on this
  // thread, E_FAIL when the loop refuses the window or the timer.
  boundary::HRESULT SetEnabled(bool enabled);
  bool Enabled() const { return enabled_; }
  // Disables the timer and gives its window back; a later enable makes a new one.
  void Destroy();

 private:
  boundary::LRESULT WindowProc(boundary::HWND window, boundary::UINT message,
                               boundary::WPARAM wParam, boundary::LPARAM lParam) override;

  static constexpr uintptr_t kTimerId = 1;

  uint32_t intervalMs_;
  std::function<void()> onTimer_;
  boundary::ComPtr<boundary::IApartment> apartment_;
  boundary::HWND window_ = 0;
  bool enabled_ = false;
};

}  // namespace veltaro
