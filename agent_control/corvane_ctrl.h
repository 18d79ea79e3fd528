#pragma once
// The agent control: one agent seat's session state, its properties, commands and queries, and
// the window-message bridge (corvane_bridge.cpp) that turns pushed texts into events on the page's
// thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/apartments/apartment.h"
#include "boundary/apartments/mutex.h"
#include "boundary/objects/binding.h"
#include "command_channel.h"
#include "command_text.h"
#include "corvane_bridge.h"
#include "corvane_events.h"
#include "diagnostic_log.h"
#include "event_listener.h"
#include "platform/http_client.h"
#include "server_set.h"
#include "text_block_quota.h"

namespace corvane {

// The current call as the dispatcher last heard of it.
struct CallState {
  std::string m_sCPID = "1";
  std::string m_sCallType;
  std::string m_sCalledAddress;
  std::string m_sCallingAddress;
  std::string m_sUUIData;
};

// Where the bridge posts: the control's window in its page's apartment.
struct ControlWindow {
  boundary::HWND m_hWnd = 0;
  boundary::ComPtr<boundary::IApartment> m_apartment;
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

  // Startup and server selection.
  VARIANT_BOOL Initialize(NarrowText srvIP);
  VARIANT_BOOL Initialize2(NarrowText srvIP1, NarrowText srvIP2);
  VARIANT_BOOL Initialize3(NarrowText srvIP1, NarrowText srvIP2, NarrowText LocalPort);
  void SetStatusServerIP(NarrowText StatusServerIP);
  boundary::Result<VARIANT_BOOL> GetServerStatus(NarrowText ServerIP);

  // Commands.
  boundary::Result<VARIANT_BOOL> SendAction(NarrowText sAction);
  boundary::Result<VARIANT_BOOL> ActionLogon(NarrowText PersonID, NarrowText PassWord,
                                             NarrowText PersonName, NarrowText GroupNo);
  boundary::Result<VARIANT_BOOL> ActionLogon2(NarrowText PersonID, NarrowText PassWord,
                                              NarrowText PersonName, NarrowText GroupNo,
                                              NarrowText PhoneNo);
  boundary::Result<VARIANT_BOOL> ActionLogout();
  boundary::Result<VARIANT_BOOL> ActionLogoutByAgentID(NarrowText AgentID);

  // The command entry of every command member: logs, then sends through the action channel;
  // "Ping" is the direct probe of the server in use.
  boundary::Result<VARIANT_BOOL> SetAction(const std::string& command);
  // Sends a command to both servers without reading the replies.
  VARIANT_BOOL BroadcastAction(const std::string& command);
  // The form POST; a failure to send is shown once to the user.
  ServerReply Put(const std::string& url, const std::string& body);

  // Directory queries: the status server first, then (unless it is the same URL) the command
  // server. A null result means every URL tried failed or answered "FALSE".
  template <CommandText Text>
  boundary::Result<NarrowText> Directory() {
    return Query(Text.String(), false, true);
  }
  template <CommandText Keyword>
  boundary::Result<NarrowText> Directory1(NarrowText arg) {
    return Query(Keyword.String() + arg.value_or(""), false, true);
  }
  boundary::Result<NarrowText> GetTalkingAgentsInGroup(NarrowText GroupList);
  boundary::Result<NarrowText> GetAgentStatus2();

  // Page variables of the current call.
  boundary::Result<VARIANT_BOOL> SetVar(NarrowText VarName, NarrowText VarValue);
  boundary::Result<NarrowText> GetVar(NarrowText VarName);
  boundary::Result<VARIANT_BOOL> ActionNextPage();

  // Command members: the text is the keyword, then the arguments after the separator `Sep`. A
  // null string argument counts as empty; the dial members refuse a null number.
  template <CommandText Text>
  boundary::Result<VARIANT_BOOL> Command() {
    return SetAction(Text.String());
  }
  template <CommandText Keyword>
  boundary::Result<VARIANT_BOOL> Command1(NarrowText a) {
    return SetAction(Keyword.String() + a.value_or(""));
  }
  template <CommandText Keyword, CommandText Sep>
  boundary::Result<VARIANT_BOOL> Command2(NarrowText a, NarrowText b) {
    return SetAction(Keyword.String() + a.value_or("") + Sep.String() + b.value_or(""));
  }
  template <CommandText Keyword>
  boundary::Result<VARIANT_BOOL> Command3(NarrowText a, NarrowText b, NarrowText c) {
    return SetAction(Keyword.String() + a.value_or("") + "," + b.value_or("") + "," +
                     c.value_or(""));
  }
  template <CommandText Keyword>
  boundary::Result<VARIANT_BOOL> CommandNumber(int32_t value) {
    return SetAction(Keyword.String() + std::to_string(value));
  }
  template <CommandText Keyword>
  boundary::Result<VARIANT_BOOL> Dial1(NarrowText phone) {
    if (!phone) return boundary::Result<VARIANT_BOOL>::Ok(boundary::VARIANT_FALSE);
    return Command1<Keyword>(phone);
  }
  template <CommandText Keyword>
  boundary::Result<VARIANT_BOOL> Dial2(NarrowText phone, NarrowText data) {
    if (!phone) return boundary::Result<VARIANT_BOOL>::Ok(boundary::VARIANT_FALSE);
    return Command2<Keyword, ",">(phone, data);
  }
  template <CommandText Keyword>
  boundary::Result<VARIANT_BOOL> Dial3(NarrowText phone, NarrowText data, NarrowText user) {
    if (!phone) return boundary::Result<VARIANT_BOOL>::Ok(boundary::VARIANT_FALSE);
    return Command3<Keyword>(phone, data, user);
  }
  // Sent to both servers; the replies are not read.
  template <CommandText Keyword>
  VARIANT_BOOL Broadcast1(NarrowText a) {
    return BroadcastAction(Keyword.String() + a.value_or(""));
  }
  template <CommandText Keyword>
  VARIANT_BOOL Broadcast2(NarrowText a, NarrowText b) {
    return BroadcastAction(Keyword.String() + a.value_or("") + " " + b.value_or(""));
  }

  // Through the action channel without a log line, on the port the last command set.
  boundary::Result<VARIANT_BOOL> ActionPlayStart(NarrowText sItem);
  // The media members that need a resource state the control never reaches: they send nothing.
  VARIANT_BOOL ActionRecordStart(NarrowText sComment);
  VARIANT_BOOL ActionRecordEnd();
  VARIANT_BOOL ActionPlayEnd();
  VARIANT_BOOL ActionRecvDtmfStart();
  std::string ActionRecvDtmf();
  std::string GetAgentRecords(NarrowText sStart, NarrowText sEnd);

  // Members whose whole behaviour is that they change nothing and succeed.
  VARIANT_BOOL ActionConfDialUser(NarrowText sPhoneNo);
  VARIANT_BOOL ActionConfAddUser();
  VARIANT_BOOL ActionConfDialAgent(NarrowText sAgentID);
  VARIANT_BOOL ActionConfAddAgent();
  VARIANT_BOOL ActionConfExit();
  void WantRecvingPage();
  void ShutdownRecvingPage();
  void SetStationPhoneNo(NarrowText PhoneNo);

  // Stops the listener if Initialize started it; safe to call at any time.
  void Uninitialize();

  // Whether a pushed connection from `peer` comes from a configured server.
  bool IsServerAddress(const sockaddr_in& peer);

  // The bridge (corvane_bridge.cpp). The dispatcher gives meaning to one pushed text; it runs on
  // the listener's thread.
  void HandlePushedText(std::string_view text);
  // Text blocks posted to the page's thread and not yet handled there.
  size_t QueuedTextBlocks() const { return m_queuedBlocks.Queued(); }
  // The control's window in `apartment` (the bridge's target); the control must be on that
  // apartment's thread. Destroying it runs Uninitialize first.
  bool CreateControlWindow(boundary::IApartment* apartment);
  void DestroyControlWindow();
  boundary::HWND Window();

  // How a server's host name becomes its IPv4 addresses (network byte order).
  using Resolver = std::function<std::vector<in_addr_t>(const std::string& name)>;

  // Test seams: the HTTP client, the host-name resolver and the log's folder and clock.
  void SetHttpClient(std::unique_ptr<platform::HttpClient> http) { m_http = std::move(http); }
  void SetResolver(Resolver resolver) { m_resolve = std::move(resolver); }
  void SetLogFolder(std::string folder, CDiagnosticLog::Clock clock = {});

  // Text of a resource-status index; 7 ("Invalidate") for any index outside 0 to 6.
  static const char* ResourceStatusText(int32_t index);

 private:
  // The bridge's page side (corvane_bridge.cpp).
  boundary::LRESULT WindowProc(boundary::HWND window, boundary::UINT message,
                               boundary::WPARAM wParam, boundary::LPARAM lParam) override;
  void DiscardMessage(boundary::UINT message, boundary::WPARAM wParam,
                      boundary::LPARAM lParam) override;
  // From any thread: without a window the message is dropped and its blocks are freed.
  void Post(boundary::UINT message, TextBlock wText = {}, TextBlock lText = {});

  // The shared state is read through copies and changed through one function each, so that every
  // access holds m_lock for its whole length and never longer.
  std::string CallField(std::string CallState::*field) EXCLUDES(m_lock);
  ServerSet Servers() EXCLUDES(m_lock);
  ControlWindow Target() EXCLUDES(m_lock);
  // Runs `use` on the call state or the server set under m_lock; what it answers.
  template <typename Use>
  auto WithCall(Use use) EXCLUDES(m_lock) {
    boundary::MutexLock lock(m_lock);
    return use(m_call);
  }
  template <typename Use>
  auto WithServers(Use use) EXCLUDES(m_lock) {
    boundary::MutexLock lock(m_lock);
    return use(m_servers);
  }

  bool ProbeServer(const std::string& stationPhoneNo);
  // Looks up, on the page's thread, the servers given by host name, so that the listener's
  // sender check compares numbers only. Called whenever the page changes servers.
  void ResolveServerNames();
  static std::vector<in_addr_t> LookUpHost(const std::string& name);
  // SetAction's logged send with the log's command text built by the caller.
  boundary::Result<VARIANT_BOOL> SendLogged(const std::string& command, const std::string& shown);
  boundary::Result<VARIANT_BOOL> SendLogon(const NarrowText& PersonID, const NarrowText& PassWord,
                                           const NarrowText& PersonName, const NarrowText& GroupNo,
                                           const std::string& phone);
  void StartListener();
  boundary::Result<NarrowText> Query(const std::string& text, bool withAddress,
                                     bool fallBackToCommandUrl);

  CorvaneEvents& m_events;

  // Guards the state the listener's thread shares with the page's; never held while an event is
  // raised or a request runs.
  boundary::Mutex m_lock;
  CallState m_call GUARDED_BY(m_lock);        // written by the dispatcher
  ServerSet m_servers GUARDED_BY(m_lock);     // the dispatcher changes the server in use
  ControlWindow m_window GUARDED_BY(m_lock);  // the dispatcher posts to it

  // The page's thread alone.
  std::atomic<bool> m_bOpenLog{false};  // read by the listener's log lines too
  bool m_bInitialized = false;
  std::string m_sStationPhoneNo;
  bool m_bLogon = false;
  bool m_bPopup = false;
  std::string m_sPopupPage;
  std::string m_sCurrentStatus;
  int32_t m_nResStatus = 0;

  // Counts what the dispatcher posts and the window procedure frees; the listener reads only
  // while it has room. Outlives the listener, whose thread asks it.
  TextBlockQuota m_queuedBlocks{kQueuedTextBlockLimit};
  CEventListener m_listener;
  std::unique_ptr<CDiagnosticLog> m_log;
  std::unique_ptr<platform::HttpClient> m_http;
  Resolver m_resolve = &CCorvaneCtrl::LookUpHost;
};

}  // namespace corvane
