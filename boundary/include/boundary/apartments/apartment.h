#pragma once
// Apartments: the page thread's message loop, its windows, timers and calls marshalled to it.
#include <chrono>
#include <functional>

#include "boundary/apartments/task.h"
#include "boundary/objects/com_ptr.h"
#include "boundary/values/types.h"

namespace boundary {

// The receiver of a window's messages; called on the apartment's thread only.
struct IWindowProc {
  virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // A message still queued for the window when the window is destroyed: free what it carries.
  virtual void DiscardMessage(UINT message, WPARAM wParam, LPARAM lParam) {}

 protected:
  ~IWindowProc() = default;
};

struct IApartment : IUnknown {
  static constexpr IID iid = MakeGuid("{6F1A3C52-8E0B-4D77-9B2A-3C5E61D0A9F4}");

  virtual bool IsApartmentThread() = 0;

  // Windows are registered on the apartment's thread (checked builds stop the process when not);
  // their handles are never reused.
  virtual HWND CreateWindow(IWindowProc* proc) = 0;
  // Drops the window's queued messages through DiscardMessage and stops its timers.
  virtual bool DestroyWindow(HWND window) = 0;
  virtual bool IsWindow(HWND window) = 0;
  // From any thread. False when the window does not exist: the message was not queued and the
  // poster keeps ownership of whatever it carries. Messages are handled in the order posted.
  virtual bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // Repeating WM_TIMER with wParam = id, served by the same loop.
  virtual bool SetTimer(HWND window, uintptr_t id, uint32_t intervalMs) = 0;
  virtual bool KillTimer(HWND window, uintptr_t id) = 0;

  // Runs `task` on the apartment's thread and waits for it to finish; at once when called there.
  // RPC_E_DISCONNECTED when the apartment has stopped before the task could run.
  virtual HRESULT Call(const std::function<void()>& task) = 0;
  // Queues `task` to run on the apartment's thread after what is queued already. A task that never
  // runs (RPC_E_DISCONNECTED here, or the loop stops first) is let go unrun.
  virtual HRESULT PostTask(Task task) = 0;

  // On the apartment's thread: serves marshalled calls (never posted messages) until `done`
  // answers true or `timeout` passes. Elsewhere: waits without serving. True when done.
  virtual bool ModalWait(const std::function<bool()>& done, std::chrono::milliseconds timeout) = 0;
  // Makes a modal wait look at its condition again.
  virtual void Wake() = 0;
};

// The apartment the calling thread runs, or empty.
ComPtr<IApartment> CurrentApartment();

// Waits up to `timeout` until `done` answers true: a modal wait of the calling thread's apartment
// when it runs one (so the calls it serves meanwhile cannot deadlock against the wait), otherwise
// by polling every millisecond. True when done.
bool WaitServingCalls(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Links a module's copy of this layer to the host's runtime, so that the module sees the
// apartments the host runs. Every class factory answers IRuntimeBinding.
struct IRuntime : IUnknown {
  static constexpr IID iid = MakeGuid("{0D9B6E41-27C3-4F8A-A1E5-7B42C9F3D816}");
  virtual ComPtr<IApartment> CurrentApartment() = 0;
};

struct IRuntimeBinding : IUnknown {
  static constexpr IID iid = MakeGuid("{C3E7F0A2-5B19-4D6E-8F34-92A1B7D5E0C8}");
  virtual void Bind(IRuntime* runtime) = 0;
};

// This copy's runtime, handed to modules as they are loaded.
IRuntime* LocalRuntime();
void BindRuntime(IRuntime* runtime);

}  // namespace boundary
