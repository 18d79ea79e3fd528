/*
 * Compile-time constants shared by the module's class table, the member tables and the embedding
 * object, so that registration and the running object give the same identifiers.
 */
#pragma once
// What the player launcher module's class and type library write into the registry.
#include "boundary/registration/class_identities.h"

namespace ombrix {

inline constexpr boundary::TypeLibIdentity kOmbrixTypeLib{
    .name = "OMBRIXLib",
    .libid = boundary::MakeGuid("{8E868BF1-5D1C-4EEB-B31E-52AFE07AFAF4}"),
    .version = "1.0",
    .description = "Ombrix 1.0 Type Library",
};

// miscStatus is the decimal text of kMiscStatus in playbackx_object.cpp, so change both together.
// typeLib holds the address of kOmbrixTypeLib, which must stay declared above.
inline constexpr boundary::ClassIdentity kPlayBackX{
    .name = "PlayBackX",
    .clsid = boundary::MakeGuid("{46A9A741-74B9-43AA-8E2B-1F16A47AA54C}"),
    .progId = "Ombrix.PlayBackX.1",
    .factoryProgId = "Ombrix.PlayBackX.1",
    .typeName = "PlayBackX Class",
    .dispatchName = "IPlayBackX",
    .dispatchIid = boundary::MakeGuid("{FE037601-51B7-4551-B3CB-5024A212C26B}"),
    .eventsName = "_IPlayBackXEvents",
    .eventsIid = boundary::MakeGuid("{2E020BC4-A430-46A7-A207-B2DB046878BF}"),
    .style = boundary::RegistrationStyle::Automation,
    .miscStatus = "132497",
    .toolboxBitmap = 102,
    .controlMarks = true,
    .typeLib = &kOmbrixTypeLib,
};

}  // namespace ombrix
