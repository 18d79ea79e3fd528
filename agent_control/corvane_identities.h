/*
 * Holds the constant registration records for one type library, the control and its property page.
 * Both class records point at the type library record, so it is declared ahead of them. The
 * control's record also supplies the name and class id for CorvaneObject::Class, and the page's
 * class id is what CorvaneObject::GetPages returns.
 */
#pragma once
// What the agent control module's classes and type library write into the registry.
#include "boundary/registration/class_identities.h"

namespace corvane {

inline constexpr boundary::TypeLibIdentity kCorvaneTypeLib{
    .name = "CORVANELib",
    .libid = boundary::MakeGuid("{2C526B93-4567-42CA-806D-D14C8A96160B}"),
    .version = "1.0",
    .description = "Corvane ActiveX Control module",
    .helpFile = "Corvane.hlp",
};

// miscStatus repeats, as text, the number that CorvaneObject passes to its EmbeddedObject base;
// the two have to change together.
inline constexpr boundary::ClassIdentity kCorvaneCtrl{
    .name = "Corvane",
    .clsid = boundary::MakeGuid("{54FD628A-B05F-41B8-A1F8-4F558DD8BA48}"),
    .progId = "CORVANE.CorvaneCtrl.1",
    .factoryProgId = "CORVANE.CorvaneCtrl.1",
    .typeName = "Corvane Control",
    .dispatchName = "_DCorvane",
    .dispatchIid = boundary::MakeGuid("{9835A182-6A25-4FAE-9731-F6D44BA6B5B7}"),
    .eventsName = "_DCorvaneEvents",
    .eventsIid = boundary::MakeGuid("{A6D83BBB-F75D-481E-80E4-5186AFA6B024}"),
    .style = boundary::RegistrationStyle::Control,
    .threadingModel = "Apartment",
    .miscStatus = "131473",
    .toolboxBitmap = 1,
    .controlMarks = true,
    .typeLib = &kCorvaneTypeLib,
};

inline constexpr boundary::ClassIdentity kCorvanePropPage{
    .name = "CorvanePropPage",
    .clsid = boundary::MakeGuid("{D79C7F36-25F7-40B0-9950-7EA6CAA41CFA}"),
    .factoryProgId = "CORVANE.CorvanePropPage.1",
    .typeName = "Corvane Property Page",
    .style = boundary::RegistrationStyle::PropertyPage,
    .typeLib = &kCorvaneTypeLib,
};

}  // namespace corvane
