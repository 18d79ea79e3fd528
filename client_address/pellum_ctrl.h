#pragma once
// The terminal client address control's logic: GetIP asks the session query for the address of
// the current session's remote client; AboutBox shows the about dialog. It keeps no state.
#include <string>
#include <string_view>

#include "platform/session_client_address.h"

namespace pellum {

// The about dialog as template 1 describes it.
struct AboutDialog {
  std::string_view caption;
  std::string_view versionLine;
  std::string_view secondLine;
};

// What the control asks of the object around it; called on the page's thread.
class PellumFrame {
 public:
  // Runs the dialog modally; returns when the user has closed it. Without a site nothing is shown.
  virtual void ShowAboutDialog(const AboutDialog& dialog) = 0;

 protected:
  ~PellumFrame() = default;
};

class CPellumCtrl {
 public:
  CPellumCtrl(platform::ISessionClientAddress& session, PellumFrame& frame);
  CPellumCtrl(const CPellumCtrl&) = delete;
  CPellumCtrl& operator=(const CPellumCtrl&) = delete;

  // The client's IPv4 address as dotted text; empty without one; the failure text and the error
  // number when the query fails. Narrow text in the ANSI code page.
  std::string GetIP();
  void AboutBox();

 private:
  platform::ISessionClientAddress& m_session;
  PellumFrame& m_frame;
};

// The session query of the process (the real adapter), shared by every control of the module.
platform::ISessionClientAddress& ProcessSessionQuery();

}  // namespace pellum
