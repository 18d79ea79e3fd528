#include "pellum_object.h"

#include "boundary/values/codepage.h"
#include "pellum_identities.h"
#include "pellum_members.h"

namespace pellum {

using namespace boundary;

namespace {

constexpr uint32_t kMiscStatus = 131473;
constexpr uint32_t MB_OK = 0;
// The framework's default size, as the agent control has it: one inch by half an inch.

}  // namespace

PellumObject::PellumObject() : PellumObject(ProcessSessionQuery()) {}

PellumObject::PellumObject(platform::ISessionClientAddress& session)
    : EmbeddedObject(Class(), &m_ctrl, kMiscStatus), m_ctrl(session, *this) {}

PellumObject::~PellumObject() {
  DisconnectSinks();
  m_site.Reset();  // before the control ends: nothing it does then reaches the page
}

const ClassInfo& PellumObject::Class() {
  static const ClassInfo info{kPellumCtrl.name, kPellumCtrl.clsid, &PellumDispatch(),
                              &PellumEventsTable()};
  return info;
}

// Activation needs no window of the control's own: it only draws.
HRESULT PellumObject::DoVerb(int32_t verb) {
  if (verb == OLEIVERB_PROPERTIES) {
    if (!m_site) return E_UNEXPECTED;
    return m_site->ShowPropertyPages(Identity(), GetPages());
  }
  return EmbeddedObject::DoVerb(verb);
}

HRESULT PellumObject::InitNew() {
  return m_stock.InitNew();
}

// Only the version and the stock state are kept; no property of the control's own.
HRESULT PellumObject::Load(const PropertyBag& bag) {
  return m_stock.Load(bag);
}

HRESULT PellumObject::Save(PropertyBag* bag) {
  return m_stock.Save(bag);
}

std::vector<CLSID> PellumObject::GetPages() {
  return {kPellumPropPage.clsid};
}

// The page's site shows the dialog: its caption and its two text lines, with the OK button.
void PellumObject::ShowAboutDialog(const AboutDialog& dialog) {
  if (!m_site) return;
  ComPtr<ISite> site = m_site;
  std::u16string text = FromUtf8(dialog.versionLine) + u"\n" + FromUtf8(dialog.secondLine);
  site->MessageBox(text, FromUtf8(dialog.caption), MB_OK);
}

}  // namespace pellum
