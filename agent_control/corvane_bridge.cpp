// The bridge: how a pushed text becomes an event. The dispatcher (HandlePushedText) runs on the
// listener's thread: it changes the call state and the server set under the control's lock and
// posts what the page must hear to the control's window, texts in text blocks. The window
// procedure runs on the page's thread: it raises the events, then frees the blocks.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "corvane_ctrl.h"

namespace corvane {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string Trim(std::string_view text) {
  size_t start = text.find_first_not_of(kWhiteSpace);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kWhiteSpace);
  return std::string(text.substr(start, end - start + 1));
}

// The "CallInfo" or "TheNine" fields, separated by bars: call type, called address, calling
// address, user data. The last one also ends at the end of the text; the others need their bar.
void ReadCallInfo(std::string_view rest, CallState& call) {
  std::string* fields[] = {&call.m_sCallType, &call.m_sCalledAddress, &call.m_sCallingAddress,
                           &call.m_sUUIData};
  for (int i = 0; i < 4; ++i) {
    size_t bar = rest.find('|');
    if (bar == std::string_view::npos) {
      if (i == 3) *fields[i] = std::string(rest);
      break;
    }
    *fields[i] = std::string(rest.substr(0, bar));
    rest.remove_prefix(bar + 1);
  }
}

// The blocks a message of the bridge carries, taken over from it.
struct CarriedBlocks {
  TextBlock w;
  TextBlock l;

  static CarriedBlocks Of(boundary::UINT message, boundary::WPARAM wParam,
                          boundary::LPARAM lParam) {
    if (message == WM_AGENT_POPUP) return {TextBlock::Adopt(wParam), {}};
    if (message == WM_AGENT_RECEIVE)
      return {TextBlock::Adopt(wParam), TextBlock::Adopt(static_cast<boundary::WPARAM>(lParam))};
    return {};
  }
  size_t Count() const { return static_cast<bool>(w) + static_cast<bool>(l); }
};

}  // namespace

TextBlock TextBlock::Copy(std::string_view text) {
  char* block = static_cast<char*>(std::calloc(1, std::max(kSize, text.size() + 1)));
  if (block) std::memcpy(block, text.data(), text.size());
  return TextBlock(block);
}

TextBlock& TextBlock::operator=(TextBlock&& other) noexcept {
  if (this != &other) {
    std::free(block_);
    block_ = other.Release();
  }
  return *this;
}

TextBlock::~TextBlock() {
  std::free(block_);
}

void CCorvaneCtrl::HandlePushedText(std::string_view text) {
  if (text.starts_with("STS:")) {
    Post(WM_AGENT_RECEIVE, {}, TextBlock::Copy(Trim(text.substr(4))));
    return;
  }
  if (text.starts_with("MSG:")) {
    std::string message = Trim(text.substr(4));
    if (message.starts_with("Logon")) {
      Post(WM_AGENT_LOGON);
    } else if (message.starts_with("Logout")) {
      Post(WM_AGENT_LOGOUT);
    } else if (message.starts_with("New CPID")) {
      std::string cpid = Trim(std::string_view(message).substr(8));
      WithCall([&](CallState& call) { call.m_sCPID = std::move(cpid); });
    } else if (message.starts_with("Clear CPID")) {
      WithCall([](CallState& call) { call.m_sCPID.clear(); });
    } else if (message.starts_with("CallInfo") || message.starts_with("TheNine")) {
      std::string_view rest =
          std::string_view(message).substr(message.starts_with("CallInfo") ? 8 : 7);
      WithCall([&](CallState& call) { ReadCallInfo(rest, call); });
    }
    Post(WM_AGENT_RECEIVE, TextBlock::Copy(message));
    return;
  }
  if (text.starts_with("SERVERIP:")) {
    std::string line = WithServers([&](ServerSet& servers) {
      servers.UsePushedServer(std::string(text.substr(9)));
      return "serverip changered,ctiisapi:" + servers.m_actionChannel.m_sURL +
             ",StatusISAPI:" + servers.m_sStatusISAPI;
    });
    m_log->WriteLog(line);
  }
}

void CCorvaneCtrl::Post(boundary::UINT message, TextBlock wText, TextBlock lText) {
  ControlWindow window = Target();
  // Counted before the post: the page may free the blocks before PostMessage returns.
  size_t blocks = static_cast<bool>(wText) + static_cast<bool>(lText);
  m_queuedBlocks.Take(blocks);
  if (window.m_apartment &&
      window.m_apartment->PostMessage(window.m_hWnd, message, wText.Param(), lText.Param())) {
    wText.Release();
    lText.Release();
    return;
  }
  // Not posted: the blocks are freed here, then no longer counted.
  wText = {};
  lText = {};
  m_queuedBlocks.Give(blocks);
}

bool CCorvaneCtrl::CreateControlWindow(boundary::IApartment* apartment) {
  if (Window()) return true;
  if (!apartment) return false;
  boundary::HWND window = apartment->CreateWindow(this);
  if (!window) return false;
  boundary::MutexLock lock(m_lock);
  m_window = {window, boundary::ComPtr<boundary::IApartment>(apartment)};
  return true;
}

void CCorvaneCtrl::DestroyControlWindow() {
  if (!Window()) return;
  Uninitialize();
  ControlWindow window;
  {
    boundary::MutexLock lock(m_lock);
    window = std::exchange(m_window, {});
  }
  window.m_apartment->DestroyWindow(window.m_hWnd);
}

boundary::HWND CCorvaneCtrl::Window() {
  return Target().m_hWnd;
}

boundary::LRESULT CCorvaneCtrl::WindowProc(boundary::HWND, boundary::UINT message,
                                           boundary::WPARAM wParam, boundary::LPARAM lParam) {
  boundary::ComPtr<boundary::IUnknown> alive = m_events.KeepAlive();
  size_t count;
  {
    CarriedBlocks blocks = CarriedBlocks::Of(message, wParam, lParam);
    count = blocks.Count();
    switch (message) {
      case WM_AGENT_LOGON:
        m_bLogon = true;
        m_events.Raise(kOnLogon);
        break;
      case WM_AGENT_LOGOUT:
        m_bLogon = false;
        m_events.Raise(kOnLogout);
        break;
      case WM_AGENT_POPUP:
        m_bPopup = true;
        m_events.Raise(kOnPopupPage, m_sPopupPage);
        break;
      case WM_AGENT_RECEIVE:
        if (blocks.w) m_events.Raise(kOnReceiveEvent, blocks.w.Text(), std::nullopt);
        if (blocks.l) m_events.Raise(kOnReceiveEvent, std::nullopt, blocks.l.Text());
        break;
      case WM_AGENT_RESCHANGED:
        m_events.Raise(kOnAgentResChanged, std::nullopt,
                       std::string(ResourceStatusText(static_cast<int32_t>(lParam))));
        break;
    }
  }
  m_queuedBlocks.Give(count);
  return 0;
}

void CCorvaneCtrl::DiscardMessage(boundary::UINT message, boundary::WPARAM wParam,
                                  boundary::LPARAM lParam) {
  size_t count = CarriedBlocks::Of(message, wParam, lParam).Count();  // freed here
  m_queuedBlocks.Give(count);
}

}  // namespace corvane
