#pragma once
// What an embedded control and its container offer each other: the site, activation, the window,
// object safety, persistence and property pages.
#include <map>
#include <string>
#include <vector>

#include "boundary/apartments/apartment.h"
#include "boundary/objects/dispatch.h"

namespace boundary {

// The container's side: page services a control may use.
struct ISite : IUnknown {
  static constexpr IID iid = MakeGuid("{5A0E93C7-1D46-4B2F-8C71-E6F2A9B30D54}");
  // A modal message box; answers the button pressed (1 for OK).
  virtual int32_t MessageBox(std::u16string_view text, std::u16string_view caption,
                             uint32_t style) = 0;
  // Shows the property pages of `object` (the properties verb).
  virtual HRESULT ShowPropertyPages(IUnknown* object, const std::vector<CLSID>& pages) = 0;
  // The container's further services (the hosting browser's operations and the like).
  virtual HRESULT QueryService(const GUID& service, const IID& iid, void** object) = 0;
  // A modal picker that shows folders only, titled `title`, its confirm button labelled
  // `confirmLabel`: S_OK with the confirmed folder's full path in `folder`, S_FALSE when the user
  // cancels.
  virtual HRESULT BrowseForFolder(std::u16string_view title, std::u16string_view confirmLabel,
                                  std::u16string* folder) = 0;
};

constexpr int32_t OLEIVERB_PROPERTIES = -7;
constexpr int32_t OLEIVERB_INPLACEACTIVATE = -5;

// Embedding: the container sites the control and activates it, which gives the control its window
// in the container's apartment; Close takes the window away again.
struct IOleObject : IUnknown {
  static constexpr IID iid = MakeGuid("{00000112-0000-0000-C000-000000000046}");
  virtual HRESULT SetClientSite(ISite* site) = 0;
  virtual HRESULT GetClientSite(ISite** site) = 0;
  virtual HRESULT DoVerb(int32_t verb) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetMiscStatus(uint32_t* status) = 0;
};

struct IOleWindow : IUnknown {
  static constexpr IID iid = MakeGuid("{00000114-0000-0000-C000-000000000046}");
  // E_FAIL while the control has no window.
  virtual HRESULT GetWindow(HWND* window) = 0;
};

constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 1;
constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 2;

struct IObjectSafety : IUnknown {
  static constexpr IID iid = MakeGuid("{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");
  virtual HRESULT GetInterfaceSafetyOptions(const IID& iid, uint32_t* supported,
                                            uint32_t* enabled) = 0;
  virtual HRESULT SetInterfaceSafetyOptions(const IID& iid, uint32_t mask, uint32_t enabled) = 0;
};

// A bag of named values a control saves its state to and loads it from.
using PropertyBag = std::map<std::string, Variant>;

struct IPersistPropertyBag : IUnknown {
  static constexpr IID iid = MakeGuid("{37D84F60-42CB-11CE-8135-00AA004BB851}");
  virtual HRESULT InitNew() = 0;
  virtual HRESULT Load(const PropertyBag& bag) = 0;
  virtual HRESULT Save(PropertyBag* bag) = 0;
};

struct ISpecifyPropertyPages : IUnknown {
  static constexpr IID iid = MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
  virtual std::vector<CLSID> GetPages() = 0;
};

struct PropertyPageInfo {
  std::u16string title;
  int32_t widthDialogUnits = 0;
  int32_t heightDialogUnits = 0;
  std::u16string placeholderText;
};

struct IPropertyPage : IUnknown {
  static constexpr IID iid = MakeGuid("{B196B28D-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT GetPageInfo(PropertyPageInfo* info) = 0;
  virtual HRESULT SetObjects(const std::vector<ComPtr<IUnknown>>& objects) = 0;
  virtual HRESULT Apply() = 0;
};

}  // namespace boundary
