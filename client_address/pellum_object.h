#pragma once
// The terminal client address control as the host sees it: dispatch, an event interface without
// events, embedding, persistence and its property page around CPellumCtrl.
#include "boundary/controls/embedded_object.h"
#include "boundary/controls/stock_state.h"
#include "boundary/objects/events.h"
#include "boundary/objects/object.h"
#include "pellum_ctrl.h"

namespace pellum {

class PellumObject final : public boundary::EmbeddedObject<boundary::IPersistPropertyBag,
                                                           boundary::ISpecifyPropertyPages>,
                           private PellumFrame {
 public:
  // The process's session query; `session` for tests.
  PellumObject();
  explicit PellumObject(platform::ISessionClientAddress& session);
  ~PellumObject() override;

  static const boundary::ClassInfo& Class();

  // IOleObject
  boundary::HRESULT DoVerb(int32_t verb) override;
  // IPersistPropertyBag
  boundary::HRESULT InitNew() override;
  boundary::HRESULT Load(const boundary::PropertyBag& bag) override;
  boundary::HRESULT Save(boundary::PropertyBag* bag) override;
  // ISpecifyPropertyPages
  std::vector<boundary::CLSID> GetPages() override;

 private:
  void ShowAboutDialog(const AboutDialog& dialog) override;

  CPellumCtrl m_ctrl;
  boundary::StockState m_stock;
};

}  // namespace pellum
