#pragma once
// What the telephone web bridge module's user control and type library write into the registry.
#include "boundary/registration/class_identities.h"

namespace veltaro {

inline constexpr boundary::TypeLibIdentity kVeltaroTypeLib{
    .name = "Veltaro",
    .libid = boundary::MakeGuid("{6ACC4F4D-6928-42B6-ABD1-96F197B6AF94}"),
    .version = "25.0",
};

// The user-control run time composes the ProgID from the library's and the control's names.
inline constexpr boundary::ClassIdentity kVeltaro{
    .name = "Veltaro",
    .clsid = boundary::MakeGuid("{CF5BF945-D35E-42FD-A550-9A6EA1853F10}"),
    .progId = "Veltaro.Veltaro",
    .factoryProgId = "Veltaro.Veltaro",
    .typeName = "Veltaro",
    .dispatchName = "_Veltaro",
    .dispatchIid = boundary::MakeGuid("{2192E65E-7A09-4FB3-94ED-39F0EE2D132A}"),
    .eventsName = "__Veltaro",
    .eventsIid = boundary::MakeGuid("{49B059A2-B9E5-4DD7-B1BC-74C2B84CA010}"),
    .style = boundary::RegistrationStyle::UserControl,
    .threadingModel = "Apartment",
    .miscStatus = "131473",
    .toolboxBitmap = 30000,
    .controlMarks = true,
    .typeLib = &kVeltaroTypeLib,
};

}  // namespace veltaro
