/*
 * Turns class and type library identities into registry entries and removes them again.
 * Registering sends its writes through a Writer, which holds on to the first error, so long chains
 * need one check at the end. Unregistering instead tries each key and returns E_FAIL if a deletion
 * failed. Both directions build their paths with the same key helpers, which keeps them in step. A
 * failed registration leaves its earlier writes in place; undoing them is up to the caller.
 */
#include "boundary/registration/registration.h"

#include <filesystem>

namespace boundary {
namespace {

// Stops at the first failure and keeps its code.
class Writer {
 public:
  explicit Writer(RegistryStore& store) : store_(store) {}
  Writer& Key(const std::string& key) {
    if (Succeeded(hr_)) hr_ = store_.CreateKey(key);
    return *this;
  }
  // SetValue creates the key and its parents when missing, so no Key call is needed first. An
  // empty name sets the key's default value.
  Writer& Value(const std::string& key, std::string_view name, std::string_view value) {
    if (Succeeded(hr_)) hr_ = store_.SetValue(key, name, value);
    return *this;
  }
  HRESULT Result() const { return hr_; }

 private:
  RegistryStore& store_;
  HRESULT hr_ = S_OK;
};

constexpr std::string_view kDispatchProxy = "{00020420-0000-0000-C000-000000000046}";

// `independent` is the version-independent ProgID, or empty for none.
void WriteProgIds(Writer& writer, const ClassIdentity& identity, const std::string& clsid,
                  const std::string& independent) {
  std::string progId(identity.progId);
  writer.Value(progId, "", identity.typeName).Value(progId + "\\CLSID", "", clsid);
  if (independent.empty()) return;
  // For "Demo.Thing.2" the key "Demo.Thing" gets the same name and CLSID, and its CurVer points
  // back to "Demo.Thing.2".
  writer.Value(independent, "", identity.typeName)
      .Value(independent + "\\CLSID", "", clsid)
      .Value(independent + "\\CurVer", "", progId);
}

}  // namespace

std::string ClassKey(const CLSID& clsid) {
  return "CLSID\\" + ToString(clsid);
}
std::string TypeLibKey(const TypeLibIdentity& typeLib) {
  return "TypeLib\\" + ToString(typeLib.libid);
}
std::string InterfaceKey(const IID& iid) {
  return "Interface\\" + ToString(iid);
}

// Drops a last part made of digits alone: "Demo.Thing.2" gives "Demo.Thing". "Demo.Thing",
// "Demo.Thing." and a name without a dot give an empty string, which callers take as none.
std::string VersionIndependentProgId(std::string_view progId) {
  size_t dot = progId.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == progId.size()) return {};
  for (char c : progId.substr(dot + 1))
    if (c < '0' || c > '9') return {};
  return std::string(progId.substr(0, dot));
}

HRESULT RegisterClass(RegistryStore& store, const ClassIdentity& identity,
                      const std::string& modulePath) {
  Writer writer(store);
  std::string clsid = ToString(identity.clsid);
  std::string key = ClassKey(identity.clsid);
  writer.Value(key, "", identity.typeName).Value(key + "\\InprocServer32", "", modulePath);
  if (!identity.threadingModel.empty())
    writer.Value(key + "\\InprocServer32", "ThreadingModel", identity.threadingModel);
  // A property page is complete with its name, server path and optional threading model; the
  // ProgID, control and TypeLib entries below are not written for it.
  if (identity.style == RegistrationStyle::PropertyPage) return writer.Result();

  if (!identity.progId.empty()) {
    std::string independent =
        identity.independentProgId ? VersionIndependentProgId(identity.progId) : "";
    WriteProgIds(writer, identity, clsid, independent);
    writer.Value(key + "\\ProgID", "", identity.progId);
    if (!independent.empty()) writer.Value(key + "\\VersionIndependentProgID", "", independent);
  }
  if (identity.style == RegistrationStyle::Automation) writer.Key(key + "\\Programmable");
  // Insertable needs both controlMarks and the Automation style; the other marks need controlMarks
  // alone.
  if (identity.controlMarks) {
    writer.Key(key + "\\Control");
    if (identity.style == RegistrationStyle::Automation) writer.Key(key + "\\Insertable");
    // Zero means no bitmap. With module "/opt/m.so" and bitmap 101 the value is "/opt/m.so, 101".
    if (identity.toolboxBitmap)
      writer.Value(key + "\\ToolboxBitmap32", "",
                   modulePath + ", " + std::to_string(identity.toolboxBitmap));
    if (!identity.miscStatus.empty())
      writer.Value(key + "\\MiscStatus", "", "0")
          .Value(key + "\\MiscStatus\\1", "", identity.miscStatus);
    writer.Value(key + "\\Version", "", identity.typeLib ? identity.typeLib->version : "1.0");
  }
  if (identity.typeLib) writer.Value(key + "\\TypeLib", "", ToString(identity.typeLib->libid));
  return writer.Result();
}

HRESULT UnregisterClass(RegistryStore& store, const ClassIdentity& identity) {
  HRESULT result = S_OK;
  auto remove = [&](const std::string& key) {
    // DeleteKey rejects an empty path, so a ProgID without a version part would otherwise count as
    // a failure. A key that is already absent yields S_FALSE, which is not one.
    if (!key.empty() && Failed(store.DeleteKey(key))) result = E_FAIL;
  };
  if (!identity.progId.empty()) {
    remove(std::string(identity.progId));
    remove(VersionIndependentProgId(identity.progId));
  }
  // Deleting the class key takes its whole subtree along, so the subkeys need no removal of their
  // own.
  remove(ClassKey(identity.clsid));
  return result;
}

HRESULT RegisterTypeLib(RegistryStore& store, const TypeLibIdentity& typeLib,
                        std::span<const ClassIdentity* const> classes,
                        const std::string& modulePath) {
  Writer writer(store);
  // Everything about the library sits under its version, as in "TypeLib\{libid}\1.0".
  std::string key = TypeLibKey(typeLib) + "\\" + std::string(typeLib.version);
  std::string folder = std::filesystem::path(modulePath).parent_path().string();
  writer.Value(key, "", typeLib.description.empty() ? typeLib.name : typeLib.description)
      .Value(key + "\\0\\linux", "", modulePath)
      .Value(key + "\\FLAGS", "", "0")
      .Value(key + "\\HELPDIR", "", folder);
  std::string libid = ToString(typeLib.libid);
  for (const ClassIdentity* identity : classes) {
    auto writeInterface = [&](std::string_view name, const IID& iid) {
      // An empty name means the class declares no such interface; UnregisterTypeLib makes the same
      // test.
      if (name.empty()) return;
      std::string interfaceKey = InterfaceKey(iid);
      writer.Value(interfaceKey, "", name)
          .Value(interfaceKey + "\\ProxyStubClsid32", "", kDispatchProxy)
          .Value(interfaceKey + "\\TypeLib", "", libid)
          .Value(interfaceKey + "\\TypeLib", "Version", typeLib.version);
    };
    writeInterface(identity->dispatchName, identity->dispatchIid);
    writeInterface(identity->eventsName, identity->eventsIid);
  }
  return writer.Result();
}

HRESULT UnregisterTypeLib(RegistryStore& store, const TypeLibIdentity& typeLib,
                          std::span<const ClassIdentity* const> classes) {
  HRESULT result = S_OK;
  auto remove = [&](const std::string& key) {
    if (Failed(store.DeleteKey(key))) result = E_FAIL;
  };
  for (const ClassIdentity* identity : classes) {
    if (!identity->dispatchName.empty()) remove(InterfaceKey(identity->dispatchIid));
    if (!identity->eventsName.empty()) remove(InterfaceKey(identity->eventsIid));
  }
  // Removes the libid key itself, and with it every version stored beneath.
  remove(TypeLibKey(typeLib));
  return result;
}

}  // namespace boundary
