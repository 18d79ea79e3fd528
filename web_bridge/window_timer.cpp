/*
 * Turns the timer messages of a window on the current apartment into calls of onTimer_. The window
 * is created on the first enable, kept while disabled and dropped by Destroy; enabling again then
 * creates a new one.
 */
#include "window_timer.h"

#include <utility>

namespace veltaro {

using namespace boundary;

WindowTimer::WindowTimer(uint32_t intervalMs, std::function<void()> onTimer)
    : intervalMs_(intervalMs), onTimer_(std::move(onTimer)) {}

WindowTimer::~WindowTimer() {
  Destroy();
}

HRESULT WindowTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return S_OK;
  if (!enabled) {
    enabled_ = false;
    if (window_) apartment_->KillTimer(window_, kTimerId);
    return S_OK;
  }
  if (!window_) {
    ComPtr<IApartment> apartment = CurrentApartment();
    if (!apartment) return E_UNEXPECTED;
    HWND window = apartment->CreateWindow(this);
    if (!window) return E_FAIL;
    apartment_ = std::move(apartment);
    window_ = window;
  }
  if (!apartment_->SetTimer(window_, kTimerId, intervalMs_)) return E_FAIL;
  enabled_ = true;
  return S_OK;
}

void WindowTimer::Destroy() {
  enabled_ = false;
  if (!window_) return;
  apartment_->DestroyWindow(std::exchange(window_, 0));
  apartment_.Reset();
}

LRESULT WindowTimer::WindowProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  // A tick queued before the timer was disabled may still arrive; checking enabled_ keeps it from
  // reaching onTimer_.
  if (message == WM_TIMER && wParam == kTimerId && enabled_) onTimer_();
  return 0;
}

}  // namespace veltaro
