/*
 * Writes and removes the control's registry entries through a set of callable steps.
 * StoreRegistrationSteps binds the steps to a registry store, and RegisterPellum and
 * UnregisterPellum run them in a fixed order. The category work goes through an ICatRegister that
 * each helper obtains anew from createCategoryManager; StoreCatRegister is the implementation that
 * writes to the store.
 */
#include "pellum_registration.h"

#include <cstdio>

#include "boundary/registration/registration.h"
#include "boundary/values/codepage.h"
#include "pellum_identities.h"

namespace pellum {

using namespace boundary;

namespace {

// What the system's type library unregistration answers when the library is not registered.
constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeCode(0x8002801C);

constexpr std::u16string_view kSafeForInitializingText =
    u"Controls safely initializable from persistent data!";
constexpr std::u16string_view kSafeForScriptingText = u"Controls safely scriptable!";

class StoreCatRegister final : public ICatRegister {
 public:
  explicit StoreCatRegister(RegistryStore store) : store_(std::move(store)) {}

  HRESULT RegisterCategories(std::span<const CategoryInfo> categories) override {
    for (const CategoryInfo& category : categories) {
      // A 32-bit locale prints as at most eight hex digits, so the buffer has room to spare.
      char locale[16];
      std::snprintf(locale, sizeof locale, "%x", category.lcid);
      // The limit is applied here too, because a caller can fill a CategoryInfo without going
      // through MakeCategoryInfo. The cut counts UTF-16 units and so comes before the conversion
      // to UTF-8.
      std::u16string_view description(category.description);
      if (description.size() > kCategoryDescriptionMax)
        description = description.substr(0, kCategoryDescriptionMax);
      HRESULT hr = store_.SetValue(CategoryKey(category.catid), locale, ToUtf8(description));
      // Categories earlier in the span stay written when a later one fails.
      if (Failed(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT RegisterClassImplCategories(const CLSID& clsid,
                                      std::span<const CATID> categories) override {
    for (const CATID& catid : categories) {
      HRESULT hr = store_.CreateKey(ImplementedCategoryKey(clsid, catid));
      if (Failed(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT UnRegisterClassImplCategories(const CLSID& clsid,
                                        std::span<const CATID> categories) override {
    for (const CATID& catid : categories) {
      HRESULT hr = store_.DeleteKey(ImplementedCategoryKey(clsid, catid));
      if (Failed(hr)) return hr;
    }
    return S_OK;
  }

 private:
  RegistryStore store_;
};

// Step 3 of DllRegisterServer: the category with its description.
HRESULT CreateComponentCategory(const RegistrationSteps& steps, const CATID& catid,
                                std::u16string_view description) {
  std::unique_ptr<ICatRegister> manager;
  HRESULT hr = steps.createCategoryManager(&manager);
  if (Failed(hr)) return hr;
  // The record must stay alive through the call below, since the span only points at it.
  CategoryInfo info = MakeCategoryInfo(catid, kCategoryLocale, description);
  hr = manager->RegisterCategories(std::span<const CategoryInfo>(&info, 1));
  return hr;
}

// Step 4: the class marked as implementing the category.
HRESULT RegisterCLSIDInCategory(const RegistrationSteps& steps, const CLSID& clsid,
                                const CATID& catid) {
  std::unique_ptr<ICatRegister> manager;
  HRESULT hr = steps.createCategoryManager(&manager);
  if (Succeeded(hr)) hr = manager->RegisterClassImplCategories(clsid, std::span(&catid, 1));
  return hr;
}

HRESULT UnRegisterCLSIDInCategory(const RegistrationSteps& steps, const CLSID& clsid,
                                  const CATID& catid) {
  std::unique_ptr<ICatRegister> manager;
  HRESULT hr = steps.createCategoryManager(&manager);
  if (Succeeded(hr)) hr = manager->UnRegisterClassImplCategories(clsid, std::span(&catid, 1));
  return hr;
}

}  // namespace

CategoryInfo MakeCategoryInfo(const CATID& catid, uint32_t lcid, std::u16string_view description) {
  // Cutting the view first means only the kept part is copied: 130 characters in give 127 in the
  // record.
  if (description.size() > kCategoryDescriptionMax)
    description = description.substr(0, kCategoryDescriptionMax);
  return {catid, lcid, std::u16string(description)};
}

std::unique_ptr<ICatRegister> StoreCategoryManager(RegistryStore store) {
  return std::make_unique<StoreCatRegister>(std::move(store));
}

std::string CategoryKey(const CATID& catid) {
  return "Component Categories\\" + ToString(catid);
}

std::string ImplementedCategoryKey(const CLSID& clsid, const CATID& catid) {
  return ClassKey(clsid) + "\\Implemented Categories\\" + ToString(catid);
}

RegistrationSteps StoreRegistrationSteps(RegistryStore store, std::string modulePath) {
  // Static storage lets the lambdas use the array without capturing it and keeps it valid when the
  // steps run, after this function has returned.
  static const ClassIdentity* const kClasses[] = {&kPellumCtrl, &kPellumPropPage};
  RegistrationSteps steps;
  // Each step owns its copies of the store and path, so it does not depend on the arguments'
  // lifetime; mutable lets it pass its store on as a non-const object.
  steps.registerTypeLib = [store, modulePath]() mutable {
    return RegisterTypeLib(store, kPellumTypeLib, kClasses, modulePath);
  };
  steps.registerClasses = [store, modulePath]() mutable {
    for (const ClassIdentity* identity : kClasses)
      if (HRESULT hr = RegisterClass(store, *identity, modulePath); Failed(hr)) return hr;
    return S_OK;
  };
  steps.unregisterTypeLib = [store]() mutable {
    // Version 1.0, locale 0: with nothing to remove the unregistration fails.
    std::string registered =
        TypeLibKey(kPellumTypeLib) + "\\" + std::string(kPellumTypeLib.version) + "\\0";
    // For this library the key tested ends in "\1.0\0"; UnregisterTypeLib is reached only when
    // that key exists.
    if (!store.KeyExists(registered)) return TYPE_E_REGISTRYACCESS;
    return UnregisterTypeLib(store, kPellumTypeLib, kClasses);
  };
  steps.unregisterClasses = [store]() mutable {
    // Unlike registration, a failure does not end the loop: both classes are tried and the last
    // failure is returned. If the control fails and the page succeeds, the control's code comes
    // back.
    HRESULT result = S_OK;
    for (const ClassIdentity* identity : kClasses)
      if (HRESULT hr = UnregisterClass(store, *identity); Failed(hr)) result = hr;
    return result;
  };
  steps.createCategoryManager = [store](std::unique_ptr<ICatRegister>* manager) {
    *manager = StoreCategoryManager(store);
    return S_OK;
  };
  return steps;
}

HRESULT RegisterPellum(const RegistrationSteps& steps) {
  // The step's own code is replaced here and for the classes, so the caller learns which stage
  // failed but not why.
  if (Failed(steps.registerTypeLib())) return SELFREG_E_TYPELIB;
  if (Failed(steps.registerClasses())) return SELFREG_E_CLASS;
  const CLSID& control = kPellumCtrl.clsid;
  // From here the manager's codes are returned unchanged. Each category is written before the
  // class is marked with it; a failure at the scripting category leaves the initializing one and
  // its mark in place.
  HRESULT hr = CreateComponentCategory(steps, CATID_SafeForInitializing, kSafeForInitializingText);
  if (Failed(hr)) return hr;
  hr = RegisterCLSIDInCategory(steps, control, CATID_SafeForInitializing);
  if (Failed(hr)) return hr;
  hr = CreateComponentCategory(steps, CATID_SafeForScripting, kSafeForScriptingText);
  if (Failed(hr)) return hr;
  hr = RegisterCLSIDInCategory(steps, control, CATID_SafeForScripting);
  if (Failed(hr)) return hr;
  return S_OK;
}

HRESULT UnregisterPellum(const RegistrationSteps& steps) {
  if (Failed(steps.unregisterTypeLib())) return SELFREG_E_TYPELIB;
  if (Failed(steps.unregisterClasses())) return SELFREG_E_CLASS;
  const CLSID& control = kPellumCtrl.clsid;
  // If this mark cannot be removed, the second is not tried, although the type library and class
  // steps have already run.
  HRESULT hr = UnRegisterCLSIDInCategory(steps, control, CATID_SafeForInitializing);
  if (Failed(hr)) return hr;
  hr = UnRegisterCLSIDInCategory(steps, control, CATID_SafeForScripting);
  if (Failed(hr)) return hr;
  return S_OK;
}

}  // namespace pellum
