// The dispatcher: what each pushed text means. It runs on the listener's thread, changes the
// control's fields under its lock and hands everything meant for the page to the page's thread
// as window messages.
#include <string>

#include "bridge_messages.h"
#include "corvane_ctrl.h"
#include "server_urls.h"

namespace corvane {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string Trim(std::string_view text) {
  size_t start = text.find_first_not_of(kWhiteSpace);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kWhiteSpace);
  return std::string(text.substr(start, end - start + 1));
}

boundary::WPARAM Block(const std::string& text) {
  return reinterpret_cast<boundary::WPARAM>(NewTextBlock(text.data(), text.size()));
}

}  // namespace

void CCorvaneCtrl::Post(boundary::UINT message, boundary::WPARAM wParam, boundary::LPARAM lParam) {
  boundary::HWND window;
  boundary::ComPtr<boundary::IApartment> apartment;
  {
    std::lock_guard lock(m_lock);
    window = m_hWnd;
    apartment = m_apartment;
  }
  // Counted before the post: the page may free the blocks before PostMessage returns.
  size_t blocks = (wParam != 0) + (lParam != 0);
  m_queuedBlocks.Take(blocks);
  // Without a window the message is dropped; its blocks are freed here.
  if (!apartment || !apartment->PostMessage(window, message, wParam, lParam)) {
    FreeTextBlock(wParam);
    FreeTextBlock(static_cast<boundary::WPARAM>(lParam));
    m_queuedBlocks.Give(blocks);
  }
}

void CCorvaneCtrl::HandlePushedText(std::string_view text) {
  if (text.starts_with("STS:")) {
    Post(WM_AGENT_RECEIVE, 0, static_cast<boundary::LPARAM>(Block(Trim(text.substr(4)))));
    return;
  }
  if (text.starts_with("MSG:")) {
    std::string message = Trim(text.substr(4));
    std::string_view rest;
    if (message.starts_with("Logon")) {
      Post(WM_AGENT_LOGON, 0, 0);
    } else if (message.starts_with("Logout")) {
      Post(WM_AGENT_LOGOUT, 0, 0);
    } else if (message.starts_with("New CPID")) {
      std::lock_guard lock(m_lock);
      m_sCPID = Trim(std::string_view(message).substr(8));
    } else if (message.starts_with("Clear CPID")) {
      std::lock_guard lock(m_lock);
      m_sCPID.clear();
    } else if (message.starts_with("CallInfo") || message.starts_with("TheNine")) {
      rest = std::string_view(message).substr(message.starts_with("CallInfo") ? 8 : 7);
      std::string* fields[] = {&m_sCallType, &m_sCalledAddress, &m_sCallingAddress, &m_sUUIData};
      std::lock_guard lock(m_lock);
      for (int i = 0; i < 4; ++i) {
        size_t bar = rest.find('|');
        // The last field also ends at the end of the text; the others need their bar.
        if (bar == std::string_view::npos) {
          if (i == 3) *fields[i] = std::string(rest);
          break;
        }
        *fields[i] = std::string(rest.substr(0, bar));
        rest.remove_prefix(bar + 1);
      }
    }
    Post(WM_AGENT_RECEIVE, Block(message), 0);
    return;
  }
  if (text.starts_with("SERVERIP:")) {
    std::string address(text.substr(9));
    std::string line;
    {
      std::lock_guard lock(m_lock);
      m_sServerIP = address;
      if (m_sStatusISAPI == m_sCTIISAPI) m_sStatusISAPI = CommandUrl(address);
      m_sCTIISAPI = CommandUrl(address);
      m_actionChannel.m_sURL = m_sCTIISAPI;
      m_sISAPI = PageVariableUrl(address);
      line = "serverip changered,ctiisapi:" + m_actionChannel.m_sURL +
             ",StatusISAPI:" + m_sStatusISAPI;
    }
    m_log->WriteLog(line);
  }
}

}  // namespace corvane
