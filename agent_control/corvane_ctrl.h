#pragma once
// The agent control: one agent seat's session state, its properties and the window-message bridge
// that turns the listener's posted messages into events on the page's thread.
#include <cstdint>
#include <mutex>
#include <string>

#include "boundary/apartment.h"
#include "boundary/binding.h"

namespace corvane {

using boundary::NarrowText;
using boundary::VARIANT_BOOL;

// Where the control's events go; called on the page's thread only. A missing text is nullopt.
class CorvaneEvents {
 public:
  virtual void OnLogon() = 0;
  virtual void OnLogout() = 0;
  virtual void OnPopupPage(const NarrowText& page) = 0;
  virtual void OnReceiveEvent(const NarrowText& reaction, const NarrowText& event) = 0;
  virtual void OnAgentResChanged(const NarrowText& action, const NarrowText& agentRes) = 0;
  // A reference that keeps the control alive while the bridge raises events: a sink may release
  // the page's last reference from inside one.
  virtual boundary::ComPtr<boundary::IUnknown> KeepAlive() = 0;

 protected:
  ~CorvaneEvents() = default;
};

class CCorvaneCtrl final : private boundary::IWindowProc {
 public:
  explicit CCorvaneCtrl(CorvaneEvents& events);
  ~CCorvaneCtrl();
  CCorvaneCtrl(const CCorvaneCtrl&) = delete;
  CCorvaneCtrl& operator=(const CCorvaneCtrl&) = delete;

  // Properties.
  VARIANT_BOOL GetbOpenLog();
  void SetbOpenLog(VARIANT_BOOL value);
  std::string GetCalledAddress();
  std::string GetCallingAddress();
  std::string GetsCPID();
  VARIANT_BOOL GetbLogon();
  VARIANT_BOOL GetbPopup();
  std::string GetCurrentStatus();
  std::string GetAgentResStatus();
  std::string GetCallType();
  std::string GetUUIData();
  int16_t GetLocalPort();

  // Members whose whole behaviour is that they change nothing and succeed.
  VARIANT_BOOL ActionConfDialUser(NarrowText sPhoneNo);
  VARIANT_BOOL ActionConfAddUser();
  VARIANT_BOOL ActionConfDialAgent(NarrowText sAgentID);
  VARIANT_BOOL ActionConfAddAgent();
  VARIANT_BOOL ActionConfExit();
  void WantRecvingPage();
  void ShutdownRecvingPage();
  void SetStationPhoneNo(NarrowText PhoneNo);

  // Stops what Initialize started; safe to call at any time.
  void Uninitialize();

  // The control's window in `apartment` (the bridge's target); the control must be on that
  // apartment's thread. Destroying it runs Uninitialize first.
  bool CreateControlWindow(boundary::IApartment* apartment);
  void DestroyControlWindow();
  boundary::HWND Window() const { return m_hWnd; }
  boundary::IApartment* WindowApartment() const { return m_apartment.Get(); }

  // Text of a resource-status index; 7 ("Invalidate") for any index outside 0 to 6.
  static const char* ResourceStatusText(int32_t index);

 private:
  boundary::LRESULT WindowProc(boundary::HWND window, boundary::UINT message,
                               boundary::WPARAM wParam, boundary::LPARAM lParam) override;
  void DiscardMessage(boundary::UINT message, boundary::WPARAM wParam,
                      boundary::LPARAM lParam) override;
  std::string Guarded(const std::string& field);

  CorvaneEvents& m_events;
  boundary::ComPtr<boundary::IApartment> m_apartment;
  boundary::HWND m_hWnd = 0;

  // Guards the fields that the listener's dispatcher writes; never held while an event is raised
  // or a request runs.
  std::mutex m_lock;

  bool m_bOpenLog = false;
  int32_t m_nLocalPort = 0;
  bool m_bPortInIP = false;
  bool m_bInitialized = false;
  std::string m_sServerIP;
  std::string m_sServerIP1;
  std::string m_sServerIP2;
  std::string m_sISAPI;
  std::string m_sCTIISAPI;
  std::string m_sStatusISAPI;
  std::string m_sStationPhoneNo;
  std::string m_sCPID = "1";
  std::string m_sCallType;
  std::string m_sCalledAddress;
  std::string m_sCallingAddress;
  std::string m_sUUIData;
  bool m_bLogon = false;
  bool m_bPopup = false;
  std::string m_sPopupPage;
  std::string m_sCurrentStatus;
  int32_t m_nResStatus = 0;
};

}  // namespace corvane
