/*
 * Holds the constant identities that registration, the class objects and the member tables read,
 * so the GUIDs are stated once for them. Both classes point at kPellumTypeLib, which ties their
 * entries to the one library. The control's miscStatus text repeats the number that
 * pellum_object.cpp passes to its base class, so the two must change together.
 */
#pragma once
// What the terminal client address module's classes and type library write into the registry.
#include "boundary/registration/class_identities.h"

namespace pellum {

inline constexpr boundary::TypeLibIdentity kPellumTypeLib{
    .name = "PELLUMLib",
    .libid = boundary::MakeGuid("{11BE0B64-4403-420A-9DDB-28E22EC54CDC}"),
    .version = "1.0",
    .description = "Pellum ActiveX Control module",
    .helpFile = "Pellum.hlp",
};

// The control registers its versioned ProgID only.
inline constexpr boundary::ClassIdentity kPellumCtrl{
    .name = "Pellum",
    .clsid = boundary::MakeGuid("{3B82C72C-2CCD-4EE0-9D75-88F457FECCFF}"),
    .progId = "PELLUM.PellumCtrl.1",
    .factoryProgId = "PELLUM.PellumCtrl.1",
    .typeName = "Pellum Control",
    .dispatchName = "_DPellum",
    .dispatchIid = boundary::MakeGuid("{BDC69F1D-E4E8-41B7-8487-F51A3733B88F}"),
    .eventsName = "_DPellumEvents",
    .eventsIid = boundary::MakeGuid("{9EAA791D-DE42-4494-B968-AA8D360D3B8C}"),
    .style = boundary::RegistrationStyle::Control,
    .threadingModel = "Apartment",
    .miscStatus = "131473",
    .toolboxBitmap = 1,
    .controlMarks = true,
    .typeLib = &kPellumTypeLib,
    .independentProgId = false,
};

// Unlike the control, the page has no progId; PellumObject::GetPages hands its clsid to the host.
inline constexpr boundary::ClassIdentity kPellumPropPage{
    .name = "PellumPropPage",
    .clsid = boundary::MakeGuid("{DBD273A6-F4A0-4612-A1EB-5565E22E0ACB}"),
    .factoryProgId = "PELLUM.PellumPropPage.1",
    .typeName = "Pellum Property Page",
    .style = boundary::RegistrationStyle::PropertyPage,
    .typeLib = &kPellumTypeLib,
};

}  // namespace pellum
