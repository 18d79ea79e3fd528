/*
 * GetIP turns one session query into text, taking the failed, missing and IPv4 answers in that
 * order, while AboutBox hands fixed strings to the frame. The constructor keeps references only,
 * so the session and the frame must outlive the control.
 */
#include "pellum_ctrl.h"

#include <cstdio>

#include "boundary/values/codepage.h"
#include "resources.h"

namespace pellum {

CPellumCtrl::CPellumCtrl(platform::ISessionClientAddress& session, PellumFrame& frame)
    : m_session(session), m_frame(frame) {}

std::string CPellumCtrl::GetIP() {
  std::string result;
  platform::ClientAddressAnswer answer = m_session.Query();
  if (!answer.succeeded) {
    result = boundary::ToAnsi(boundary::FromUtf8(kGetIPFailed)) + std::to_string(answer.error);
    return result;
  }
  if (!answer.record) return result;  // no buffer: nothing to read or free
  if (answer.record->AddressFamily == platform::kClientAddressInet) {
    const auto& a = answer.record->Address;
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[2], a[3], a[4], a[5]);
    result = text;
  }
  answer.record.reset();  // WTSFreeMemory
  return result;
}

void CPellumCtrl::AboutBox() {
  m_frame.ShowAboutDialog({kAboutCaption, kAboutVersionLine, kAboutSecondLine});
}

platform::ISessionClientAddress& ProcessSessionQuery() {
  static platform::SessionClientAddress query;
  return query;
}

}  // namespace pellum
