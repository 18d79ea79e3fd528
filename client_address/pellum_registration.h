#pragma once
// DllRegisterServer and DllUnregisterServer of the terminal client address control: the type
// library, the class entries, and the two component categories its control class implements.
//
// The component categories manager (ICatRegister) writes, as Windows does:
//   Component Categories\{catid}            value "409" (the locale in hex) = the description
//   CLSID\{clsid}\Implemented Categories\{catid}
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "boundary/registration/registry_store.h"
#include "boundary/values/guid.h"
#include "boundary/values/hresult.h"

namespace pellum {

using CATID = boundary::GUID;

constexpr CATID CATID_SafeForScripting =
    boundary::MakeGuid("{7DD95801-9882-11CF-9FA9-00AA006C42C4}");
constexpr CATID CATID_SafeForInitializing =
    boundary::MakeGuid("{7DD95802-9882-11CF-9FA9-00AA006C42C4}");
constexpr uint32_t kCategoryLocale = 0x0409;

// One category record (CATEGORYINFO): the description is at most 127 UTF-16 characters.
struct CategoryInfo {
  CATID catid;
  uint32_t lcid = 0;
  std::u16string description;
};
constexpr size_t kCategoryDescriptionMax = 127;

// The record with `description` cut to at most 127 characters.
CategoryInfo MakeCategoryInfo(const CATID& catid, uint32_t lcid, std::u16string_view description);

class ICatRegister {
 public:
  virtual ~ICatRegister() = default;
  virtual boundary::HRESULT RegisterCategories(std::span<const CategoryInfo> categories) = 0;
  virtual boundary::HRESULT RegisterClassImplCategories(const boundary::CLSID& clsid,
                                                        std::span<const CATID> categories) = 0;
  virtual boundary::HRESULT UnRegisterClassImplCategories(const boundary::CLSID& clsid,
                                                          std::span<const CATID> categories) = 0;
};

// The categories manager over a registry store.
std::unique_ptr<ICatRegister> StoreCategoryManager(boundary::RegistryStore store);

// The registry keys the manager writes.
std::string CategoryKey(const CATID& catid);
std::string ImplementedCategoryKey(const boundary::CLSID& clsid, const CATID& catid);

// The steps of the two entry points, each a seam (tests make one fail).
struct RegistrationSteps {
  std::function<boundary::HRESULT()> registerTypeLib;
  std::function<boundary::HRESULT()> registerClasses;
  std::function<boundary::HRESULT()> unregisterTypeLib;
  std::function<boundary::HRESULT()> unregisterClasses;
  // CoCreateInstance of the categories manager: a fresh manager each time.
  std::function<boundary::HRESULT(std::unique_ptr<ICatRegister>*)> createCategoryManager;
};

// The steps over `store` for the module at `modulePath`.
RegistrationSteps StoreRegistrationSteps(boundary::RegistryStore store, std::string modulePath);

// DllRegisterServer: stops at the first failing step and returns its code (0x80040200
// for the type library, 0x80040201 for the classes, the manager's own codes for the categories),
// leaving what earlier steps wrote.
boundary::HRESULT RegisterPellum(const RegistrationSteps& steps);
// DllUnregisterServer: the type library, the class entries, then the two category marks
// of the control's class; the categories themselves stay. A type library that is not registered
// (a second unregistration) fails the first step: 0x80040200, and nothing is removed.
boundary::HRESULT UnregisterPellum(const RegistrationSteps& steps);

}  // namespace pellum
