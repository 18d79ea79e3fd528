#pragma once
// The registration identity of every class of every module, in one place.
#include <span>
#include <string_view>

#include "boundary/guid.h"

namespace boundary {

struct TypeLibIdentity {
  std::string_view name;
  GUID libid;
  std::string_view version;
  std::string_view description;
  std::string_view helpFile;  // "" when none
};

// How a class writes itself into the registry.
enum class RegistrationStyle {
  Control,       // an embeddable control with a type name, ProgIDs and control marks
  PropertyPage,  // class key with type name and module only
  Automation,    // versioned and version-independent ProgIDs, Programmable, TypeLib
  UserControl,   // registered by its user-control run time
};

struct ClassIdentity {
  std::string_view name;
  CLSID clsid;
  std::string_view progId;         // "" when none is written
  std::string_view factoryProgId;  // the ProgID the factory holds (written or not)
  std::string_view typeName;       // default value of the class key
  std::string_view dispatchName;
  IID dispatchIid;
  std::string_view eventsName;  // "" when the class has no event interface
  IID eventsIid;
  RegistrationStyle style;
  std::string_view threadingModel;  // "" when none is written
  std::string_view miscStatus;      // "" when none is written
  int toolboxBitmap;                // 0 when none
  bool controlMarks;                // Control, Insertable (automation classes)
  const TypeLibIdentity* typeLib;
  // Whether a version-independent ProgID (with CurVer) is written besides the versioned one.
  bool independentProgId = true;
};

extern const TypeLibIdentity kCorvaneTypeLib;
extern const TypeLibIdentity kSendaroTypeLib;
extern const TypeLibIdentity kOmbrixTypeLib;
extern const TypeLibIdentity kVeltaroTypeLib;
extern const TypeLibIdentity kPellumTypeLib;

extern const ClassIdentity kCorvaneCtrl;
extern const ClassIdentity kCorvanePropPage;
extern const ClassIdentity kWebPagePrinter;
extern const ClassIdentity kBinaryFile;
extern const ClassIdentity kThreadWorker;
extern const ClassIdentity kTextFile;
extern const ClassIdentity kLocalCommander;
extern const ClassIdentity kFileTransformer;
extern const ClassIdentity kWindowHelper;
extern const ClassIdentity kPlayBackX;
extern const ClassIdentity kVeltaro;
extern const ClassIdentity kPellumCtrl;
extern const ClassIdentity kPellumPropPage;

// Every class above.
std::span<const ClassIdentity* const> AllClassIdentities();

// The class whose identifier is `clsid`, or nullptr.
const ClassIdentity* FindClassIdentity(const CLSID& clsid);

}  // namespace boundary
