#pragma once
// What a class and its type library write into the registry. Each module owns the identities of
// its classes and hands them to the boundary in its ModuleDefinition.
#include <string_view>

#include "boundary/values/guid.h"

namespace boundary {

struct TypeLibIdentity {
  std::string_view name;
  GUID libid;
  std::string_view version;
  std::string_view description{};  // "" when the name stands for it
  std::string_view helpFile{};     // "" when none
};

// How a class writes itself into the registry.
enum class RegistrationStyle {
  Control,       // an embeddable control with a type name, ProgIDs and control marks
  PropertyPage,  // class key with type name and module only
  Automation,    // versioned and version-independent ProgIDs, Programmable, TypeLib
  UserControl,   // registered by its user-control run time
};

// Written with designated initializers; what a class does not have is left out.
struct ClassIdentity {
  std::string_view name;
  CLSID clsid;
  std::string_view progId{};        // "" when none is written
  std::string_view factoryProgId;   // the ProgID the factory holds (written or not)
  std::string_view typeName;        // default value of the class key
  std::string_view dispatchName{};  // "" when the class has no dispatch interface
  IID dispatchIid{};
  std::string_view eventsName{};  // "" when the class has no event interface
  IID eventsIid{};
  RegistrationStyle style;
  std::string_view threadingModel{};  // "" when none is written
  std::string_view miscStatus{};      // "" when none is written
  int toolboxBitmap = 0;              // 0 when none
  bool controlMarks = false;          // Control, Insertable (automation classes)
  const TypeLibIdentity* typeLib = nullptr;
  // Whether a version-independent ProgID (with CurVer) is written besides the versioned one.
  bool independentProgId = true;
};

}  // namespace boundary
