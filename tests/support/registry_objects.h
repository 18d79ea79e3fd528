#pragma once
// Objects created the way a page creates them: through the registry, with their module loaded by
// the host layer, on a page thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "boundary/apartments/page_thread.h"
#include "boundary/objects/dispatch.h"
#include "boundary/registration/creation.h"
#include "boundary/values/codepage.h"

namespace boundary {
// Readable values in test failures.
inline void PrintTo(const Variant& value, std::ostream* out) {
  *out << Describe(value);
}
}  // namespace boundary

namespace testsupport {

// The build tree's store, which CTest names in AGENTDESK_REGISTRY.
inline std::string RegistryPath() {
  return boundary::RegistryStore::DefaultPath();
}

inline std::string ModulePath(const std::string& shortName) {
  const char* folder = std::getenv("AGENTDESK_MODULE_DIR");
  return std::string(folder ? folder : "modules") + "/lib" + shortName + ".so";
}

// The outcome of a call by name: its code as a script sees it, and its result.
struct Outcome {
  boundary::HRESULT code = boundary::S_OK;
  boundary::Variant value;
  std::u16string message;
};

// Calls a member by name on the calling thread.
inline Outcome Invoke(boundary::IDispatch* object, const std::string& name, uint16_t flags,
                      std::vector<boundary::Variant> args = {}) {
  Outcome outcome;
  boundary::ExcepInfo excep;
  outcome.code =
      boundary::CallByName(object, boundary::FromUtf8(name), flags, args, &outcome.value, &excep);
  outcome.message = excep.description;
  return outcome;
}

// A page thread with objects created on it through the registry.
class PageFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    page_.Run([this] { ReleaseObjects(); });
  }

  // Creates on the page thread; fails the test when creation fails.
  boundary::ComPtr<boundary::IDispatch> Create(const std::string& name) {
    boundary::ComPtr<boundary::IDispatch> object;
    page_.Run([&] {
      boundary::RegistryStore store(RegistryPath());
      boundary::ComPtr<boundary::IUnknown> unknown;
      std::string error;
      boundary::HRESULT hr = boundary::CreateObject(store, name, &unknown, &error);
      ASSERT_EQ(hr, boundary::S_OK) << error;
      object = unknown.As<boundary::IDispatch>();
      held_.push_back(unknown);
    });
    return object;
  }

  // Runs a call on the page thread.
  Outcome Call(boundary::IDispatch* object, const std::string& name,
               std::vector<boundary::Variant> args = {}) {
    return OnPage(object, name, boundary::DISPATCH_METHOD, std::move(args));
  }
  Outcome Get(boundary::IDispatch* object, const std::string& name) {
    return OnPage(object, name, boundary::DISPATCH_PROPERTYGET, {});
  }
  Outcome Put(boundary::IDispatch* object, const std::string& name, boundary::Variant value) {
    return OnPage(object, name, boundary::DISPATCH_PROPERTYPUT, {std::move(value)});
  }

  Outcome OnPage(boundary::IDispatch* object, const std::string& name, uint16_t flags,
                 std::vector<boundary::Variant> args) {
    Outcome outcome;
    page_.Run([&] { outcome = Invoke(object, name, flags, std::move(args)); });
    return outcome;
  }

  // Objects are released on the page thread, as a page releases them.
  virtual void ReleaseObjects() { held_.clear(); }

  boundary::PageThread page_;
  std::vector<boundary::ComPtr<boundary::IUnknown>> held_;
};

inline std::string Utf8(const boundary::Variant& value) {
  return boundary::ToUtf8(value.Deref().Str().Text());
}

}  // namespace testsupport
