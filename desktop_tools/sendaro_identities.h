/*
 * Compile-time records with what COM registration needs for the library's classes and their type
 * library: identifiers, ProgIDs, interface names and threading model. The class records point at
 * the one type library record, which therefore has to be declared before them. Running objects
 * draw on the same records: the class and member tables of TextFile and ThreadWorker take their
 * CLSIDs and interface IDs from here, so what is registered and what the objects report stay in
 * step.
 */
#pragma once
// What the desktop tools library module's classes and type library write into the registry.
#include "boundary/registration/class_identities.h"

namespace sendaro {

// Being inline, this is one object across all translation units, so the typeLib pointers below
// hold the same address everywhere. The version is spelled twice, in version and inside
// description; change both together.
inline constexpr boundary::TypeLibIdentity kSendaroTypeLib{
    .name = "SENDAROLib",
    .libid = boundary::MakeGuid("{17F25892-72F9-4072-B252-4AF4412B6404}"),
    .version = "1.0",
    .description = "Sendaro 1.0 Type Library",
};

// Clients find a COM class by its CLSID, ProgID and interface IDs, so changing one cuts off those
// already built against it. The fields are designated initializers, which C++ accepts only in the
// order the struct declares them.
inline constexpr boundary::ClassIdentity kWebPagePrinter{
    .name = "WebPagePrinter",
    .clsid = boundary::MakeGuid("{45095D26-9B45-44B5-A803-4B5DCF62A90F}"),
    .progId = "Sendaro.WebPagePrinter.1",
    .factoryProgId = "Sendaro.WebPagePrinter.1",
    .typeName = "WebPagePrinter Class",
    .dispatchName = "IWebPagePrinter",
    .dispatchIid = boundary::MakeGuid("{A86CC8A9-A6FC-4F3A-9849-87FB548E8265}"),
    .eventsName = "_IWebPagePrinterEvents",
    .eventsIid = boundary::MakeGuid("{EC1A1676-75D0-48E8-B140-63689A663D63}"),
    .style = boundary::RegistrationStyle::Automation,
    .threadingModel = "Apartment",
    .miscStatus = "132497",
    .toolboxBitmap = 102,
    .controlMarks = true,
    .typeLib = &kSendaroTypeLib,
};

// No eventsName or eventsIid is given, so both keep the defaults of ClassIdentity.
inline constexpr boundary::ClassIdentity kBinaryFile{
    .name = "BinaryFile",
    .clsid = boundary::MakeGuid("{29CDA73A-29AC-4CB5-80F2-6DE085C818EF}"),
    .progId = "Sendaro.BinaryFile.1",
    .factoryProgId = "Sendaro.BinaryFile.1",
    .typeName = "BinaryFile Class",
    .dispatchName = "IBinaryFile",
    .dispatchIid = boundary::MakeGuid("{E655F119-D31E-4E00-8846-FA85A38E08C0}"),
    .style = boundary::RegistrationStyle::Automation,
    .threadingModel = "Apartment",
    .miscStatus = "132497",
    .toolboxBitmap = 104,
    .controlMarks = true,
    .typeLib = &kSendaroTypeLib,
};

// The Apartment model keeps an object on the single-threaded apartment it was created in, which
// suits CThreadWorker: it must be made on the page's thread, where its events are raised.
// ThreadWorkerEventsTable takes eventsIid from here but spells the interface name again.
inline constexpr boundary::ClassIdentity kThreadWorker{
    .name = "ThreadWorker",
    .clsid = boundary::MakeGuid("{34B619C6-635D-46E5-89F4-E82138B52C84}"),
    .progId = "Sendaro.ThreadWorker.1",
    .factoryProgId = "Sendaro.ThreadWorker.1",
    .typeName = "ThreadWorker Class",
    .dispatchName = "IThreadWorker",
    .dispatchIid = boundary::MakeGuid("{6CF2D4DD-533C-466C-B2DB-467B1F7E2984}"),
    .eventsName = "_IThreadWorkerEvents",
    .eventsIid = boundary::MakeGuid("{D7C854E8-65FE-47F1-83BA-A78B2B3B22E0}"),
    .style = boundary::RegistrationStyle::Automation,
    .threadingModel = "Apartment",
    .miscStatus = "132497",
    .toolboxBitmap = 106,
    .controlMarks = true,
    .typeLib = &kSendaroTypeLib,
};

// Leaves out miscStatus, toolboxBitmap and controlMarks, unlike BinaryFile. TextFileDispatch
// repeats dispatchName as a literal, so a rename has to reach both.
inline constexpr boundary::ClassIdentity kTextFile{
    .name = "TextFile",
    .clsid = boundary::MakeGuid("{B81C207E-BDDD-455F-A512-7D51CAF4FC55}"),
    .progId = "Sendaro.TextFile.1",
    .factoryProgId = "Sendaro.TextFile.1",
    .typeName = "TextFile Class",
    .dispatchName = "ITextFile",
    .dispatchIid = boundary::MakeGuid("{DB1BFE63-8353-46A3-BFBB-AF23E1CD2FBC}"),
    .style = boundary::RegistrationStyle::Automation,
    .threadingModel = "Apartment",
    .typeLib = &kSendaroTypeLib,
};

// Has the same set of fields as TextFile: no events and no control entries.
inline constexpr boundary::ClassIdentity kLocalCommander{
    .name = "LocalCommander",
    .clsid = boundary::MakeGuid("{A868795A-715E-4CF8-A51B-D7D7E4DFC100}"),
    .progId = "Sendaro.LocalCommander.1",
    .factoryProgId = "Sendaro.LocalCommander.1",
    .typeName = "LocalCommander Class",
    .dispatchName = "ILocalCommander",
    .dispatchIid = boundary::MakeGuid("{1C2F397F-D1BB-4AEC-9929-DB47AA9094D8}"),
    .style = boundary::RegistrationStyle::Automation,
    .threadingModel = "Apartment",
    .typeLib = &kSendaroTypeLib,
};

// Has an event interface but none of the control entries; the two groups of fields are set
// independently.
inline constexpr boundary::ClassIdentity kFileTransformer{
    .name = "FileTransformer",
    .clsid = boundary::MakeGuid("{9003E92D-1B2B-484A-A5C1-E30AF15FB70F}"),
    .progId = "Sendaro.FileTransformer.1",
    .factoryProgId = "Sendaro.FileTransformer.1",
    .typeName = "FileTransformer Class",
    .dispatchName = "IFileTransformer",
    .dispatchIid = boundary::MakeGuid("{1B462BDC-4579-45F6-828B-1316E907136E}"),
    .eventsName = "_IFileTransformerEvents",
    .eventsIid = boundary::MakeGuid("{C6795FE2-C003-487E-9105-320E855FAE97}"),
    .style = boundary::RegistrationStyle::Automation,
    .threadingModel = "Apartment",
    .typeLib = &kSendaroTypeLib,
};

// Carries the control entries without events, as BinaryFile does, but its miscStatus is 131473
// where the other control entries have 132497.
inline constexpr boundary::ClassIdentity kWindowHelper{
    .name = "WindowHelper",
    .clsid = boundary::MakeGuid("{5EFAFE5F-29C1-4060-A8ED-F4F856A117E8}"),
    .progId = "Sendaro.WindowHelper.1",
    .factoryProgId = "Sendaro.WindowHelper.1",
    .typeName = "WindowHelper Class",
    .dispatchName = "IWindowHelper",
    .dispatchIid = boundary::MakeGuid("{23E050BF-CAD1-4E4E-8CF4-6398F08F801B}"),
    .style = boundary::RegistrationStyle::Automation,
    .threadingModel = "Apartment",
    .miscStatus = "131473",
    .toolboxBitmap = 123,
    .controlMarks = true,
    .typeLib = &kSendaroTypeLib,
};

}  // namespace sendaro
