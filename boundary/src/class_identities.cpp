/*
 * Holds the fixed identity data of five type libraries and the classes that belong to them, and
 * finds a class by its CLSID. Each class entry points at its library's entry, and one table of
 * pointers gathers the classes for listing and lookup. The entries are constants with static
 * storage, so the pointers handed out stay valid while the module is loaded and nobody frees them.
 * The initializers go by position: two neighbouring strings or GUIDs put in the wrong order still
 * compile.
 */
#include "boundary/class_identities.h"

#include <array>

namespace boundary {

// Fills an interface identifier slot when the class has no interface to name there. It is no
// class's CLSID, so looking it up with FindClassIdentity gives a null pointer.
constexpr GUID kNone{};

// MakeGuid reads the literal while compiling: data1 becomes 0x2C526B93, data2 0x4567, data3
// 0x42CA, and data4 starts with 0x80, 0x6D. A wrong length, a misplaced dash or a bad digit stops
// the build, but a mistyped valid digit silently makes another identifier.
const TypeLibIdentity kCorvaneTypeLib{"CORVANELib",
                                      MakeGuid("{2C526B93-4567-42CA-806D-D14C8A96160B}"), "1.0",
                                      "Corvane ActiveX Control module", "Corvane.hlp"};
// Shared by seven classes, from kWebPagePrinter to kWindowHelper, so a change here reaches all of
// them. The library name differs from the "Sendaro" prefix of their ProgIDs in case and ending;
// neither can be derived from the other.
const TypeLibIdentity kSendaroTypeLib{"SENDAROLib",
                                      MakeGuid("{17F25892-72F9-4072-B252-4AF4412B6404}"), "1.0",
                                      "Sendaro 1.0 Type Library", ""};
// Only kPlayBackX points here. The version is text, as in the other library entries, so "1.0" and
// "1" would be different values to a plain string comparison.
const TypeLibIdentity kOmbrixTypeLib{"OMBRIXLib",
                                     MakeGuid("{8E868BF1-5D1C-4EEB-B31E-52AFE07AFAF4}"), "1.0",
                                     "Ombrix 1.0 Type Library", ""};
// The library name is also the first half of the ProgID "Veltaro.Veltaro" in kVeltaro. That ProgID
// is written out there, so renaming the library means changing both places by hand.
const TypeLibIdentity kVeltaroTypeLib{"Veltaro", MakeGuid("{6ACC4F4D-6928-42B6-ABD1-96F197B6AF94}"),
                                      "25.0", "", ""};
// Serves both the control and its property page, which refer to it by address; neither entry holds
// its own copy of the name, version or GUID.
const TypeLibIdentity kPellumTypeLib{"PELLUMLib",
                                     MakeGuid("{11BE0B64-4403-420A-9DDB-28E22EC54CDC}"), "1.0",
                                     "Pellum ActiveX Control module", "Pellum.hlp"};

// The three GUIDs are, in order, the class, its main interface and its event interface. They have
// the same type, so the compiler cannot catch a swap, and FindClassIdentity would then miss the
// class because it compares only the first. By the rule of VersionIndependentProgId,
// "CORVANE.CorvaneCtrl.1" shortens to "CORVANE.CorvaneCtrl".
const ClassIdentity kCorvaneCtrl{"Corvane",
                                 MakeGuid("{54FD628A-B05F-41B8-A1F8-4F558DD8BA48}"),
                                 "CORVANE.CorvaneCtrl.1",
                                 "CORVANE.CorvaneCtrl.1",
                                 "Corvane Control",
                                 "_DCorvane",
                                 MakeGuid("{9835A182-6A25-4FAE-9731-F6D44BA6B5B7}"),
                                 "_DCorvaneEvents",
                                 MakeGuid("{A6D83BBB-F75D-481E-80E4-5186AFA6B024}"),
                                 RegistrationStyle::Control,
                                 "Apartment",
                                 "131473",
                                 1,
                                 true,
                                 &kCorvaneTypeLib};

// Only the second of the two ProgID slots is filled, while the controls and automation classes
// repeat one ProgID in both. Code that handles any class therefore cannot treat the two slots as
// interchangeable. The page has its own CLSID and is found separately from its control.
const ClassIdentity kCorvanePropPage{"CorvanePropPage",
                                     MakeGuid("{D79C7F36-25F7-40B0-9950-7EA6CAA41CFA}"),
                                     "",
                                     "CORVANE.CorvanePropPage.1",
                                     "Corvane Property Page",
                                     "",
                                     kNone,
                                     "",
                                     kNone,
                                     RegistrationStyle::PropertyPage,
                                     "",
                                     "",
                                     0,
                                     false,
                                     &kCorvaneTypeLib};

// The text, the number and the flag after "Apartment" go together: in this table the flag is true
// exactly where the number is not zero. Keep the three in step when changing one.
const ClassIdentity kWebPagePrinter{"WebPagePrinter",
                                    MakeGuid("{45095D26-9B45-44B5-A803-4B5DCF62A90F}"),
                                    "Sendaro.WebPagePrinter.1",
                                    "Sendaro.WebPagePrinter.1",
                                    "WebPagePrinter Class",
                                    "IWebPagePrinter",
                                    MakeGuid("{A86CC8A9-A6FC-4F3A-9849-87FB548E8265}"),
                                    "_IWebPagePrinterEvents",
                                    MakeGuid("{EC1A1676-75D0-48E8-B140-63689A663D63}"),
                                    RegistrationStyle::Automation,
                                    "Apartment",
                                    "132497",
                                    102,
                                    true,
                                    &kSendaroTypeLib};

// Has a main interface but no event interface, so the event name is empty and its identifier is
// kNone; the two slots have to change together if events are added.
const ClassIdentity kBinaryFile{"BinaryFile",
                                MakeGuid("{29CDA73A-29AC-4CB5-80F2-6DE085C818EF}"),
                                "Sendaro.BinaryFile.1",
                                "Sendaro.BinaryFile.1",
                                "BinaryFile Class",
                                "IBinaryFile",
                                MakeGuid("{E655F119-D31E-4E00-8846-FA85A38E08C0}"),
                                "",
                                kNone,
                                RegistrationStyle::Automation,
                                "Apartment",
                                "132497",
                                104,
                                true,
                                &kSendaroTypeLib};

// The event interface has a name and a GUID of its own, apart from the main interface; a client
// that holds one identifier cannot work out the other from it.
const ClassIdentity kThreadWorker{"ThreadWorker",
                                  MakeGuid("{34B619C6-635D-46E5-89F4-E82138B52C84}"),
                                  "Sendaro.ThreadWorker.1",
                                  "Sendaro.ThreadWorker.1",
                                  "ThreadWorker Class",
                                  "IThreadWorker",
                                  MakeGuid("{6CF2D4DD-533C-466C-B2DB-467B1F7E2984}"),
                                  "_IThreadWorkerEvents",
                                  MakeGuid("{D7C854E8-65FE-47F1-83BA-A78B2B3B22E0}"),
                                  RegistrationStyle::Automation,
                                  "Apartment",
                                  "132497",
                                  106,
                                  true,
                                  &kSendaroTypeLib};

// Belongs to the same library as kBinaryFile but leaves the text, number and flag before the
// library pointer unset. Being in one library does not make these settings common to its classes.
const ClassIdentity kTextFile{"TextFile",
                              MakeGuid("{B81C207E-BDDD-455F-A512-7D51CAF4FC55}"),
                              "Sendaro.TextFile.1",
                              "Sendaro.TextFile.1",
                              "TextFile Class",
                              "ITextFile",
                              MakeGuid("{DB1BFE63-8353-46A3-BFBB-AF23E1CD2FBC}"),
                              "",
                              kNone,
                              RegistrationStyle::Automation,
                              "Apartment",
                              "",
                              0,
                              false,
                              &kSendaroTypeLib};

// Every slot up to the library pointer is written out, even the unset ones, because leaving one
// out would shift the later values into the wrong fields.
const ClassIdentity kLocalCommander{"LocalCommander",
                                    MakeGuid("{A868795A-715E-4CF8-A51B-D7D7E4DFC100}"),
                                    "Sendaro.LocalCommander.1",
                                    "Sendaro.LocalCommander.1",
                                    "LocalCommander Class",
                                    "ILocalCommander",
                                    MakeGuid("{1C2F397F-D1BB-4AEC-9929-DB47AA9094D8}"),
                                    "",
                                    kNone,
                                    RegistrationStyle::Automation,
                                    "Apartment",
                                    "",
                                    0,
                                    false,
                                    &kSendaroTypeLib};

// Shows that the event interface and the flag before the library pointer are independent: this
// class has events and a false flag, while kBinaryFile has no events and a true one.
const ClassIdentity kFileTransformer{"FileTransformer",
                                     MakeGuid("{9003E92D-1B2B-484A-A5C1-E30AF15FB70F}"),
                                     "Sendaro.FileTransformer.1",
                                     "Sendaro.FileTransformer.1",
                                     "FileTransformer Class",
                                     "IFileTransformer",
                                     MakeGuid("{1B462BDC-4579-45F6-828B-1316E907136E}"),
                                     "_IFileTransformerEvents",
                                     MakeGuid("{C6795FE2-C003-487E-9105-320E855FAE97}"),
                                     RegistrationStyle::Automation,
                                     "Apartment",
                                     "",
                                     0,
                                     false,
                                     &kSendaroTypeLib};

// Carries the same status text as the controls, "131473", though its style is Automation; the text
// therefore cannot be inferred from the style and has to be set for each class.
const ClassIdentity kWindowHelper{"WindowHelper",
                                  MakeGuid("{5EFAFE5F-29C1-4060-A8ED-F4F856A117E8}"),
                                  "Sendaro.WindowHelper.1",
                                  "Sendaro.WindowHelper.1",
                                  "WindowHelper Class",
                                  "IWindowHelper",
                                  MakeGuid("{23E050BF-CAD1-4E4E-8CF4-6398F08F801B}"),
                                  "",
                                  kNone,
                                  RegistrationStyle::Automation,
                                  "Apartment",
                                  "131473",
                                  123,
                                  true,
                                  &kSendaroTypeLib};

// The one Automation entry that does not say "Apartment" after its style, so code must read that
// slot and not assume it from the style. Its number, 102, also occurs in kWebPagePrinter and so is
// no key across libraries.
const ClassIdentity kPlayBackX{"PlayBackX",
                               MakeGuid("{46A9A741-74B9-43AA-8E2B-1F16A47AA54C}"),
                               "Ombrix.PlayBackX.1",
                               "Ombrix.PlayBackX.1",
                               "PlayBackX Class",
                               "IPlayBackX",
                               MakeGuid("{FE037601-51B7-4551-B3CB-5024A212C26B}"),
                               "_IPlayBackXEvents",
                               MakeGuid("{2E020BC4-A430-46A7-A207-B2DB046878BF}"),
                               RegistrationStyle::Automation,
                               "",
                               "132497",
                               102,
                               true,
                               &kOmbrixTypeLib};

// The user-control run time composes the ProgID from the library's and the control's names.
const ClassIdentity kVeltaro{"Veltaro",
                             MakeGuid("{CF5BF945-D35E-42FD-A550-9A6EA1853F10}"),
                             "Veltaro.Veltaro",
                             "Veltaro.Veltaro",
                             "Veltaro",
                             "_Veltaro",
                             MakeGuid("{2192E65E-7A09-4FB3-94ED-39F0EE2D132A}"),
                             "__Veltaro",
                             MakeGuid("{49B059A2-B9E5-4DD7-B1BC-74C2B84CA010}"),
                             RegistrationStyle::UserControl,
                             "Apartment",
                             "131473",
                             30000,
                             true,
                             &kVeltaroTypeLib};

// The control registers its versioned ProgID only.
const ClassIdentity kPellumCtrl{"Pellum",
                                MakeGuid("{3B82C72C-2CCD-4EE0-9D75-88F457FECCFF}"),
                                "PELLUM.PellumCtrl.1",
                                "PELLUM.PellumCtrl.1",
                                "Pellum Control",
                                "_DPellum",
                                MakeGuid("{BDC69F1D-E4E8-41B7-8487-F51A3733B88F}"),
                                "_DPellumEvents",
                                MakeGuid("{9EAA791D-DE42-4494-B968-AA8D360D3B8C}"),
                                RegistrationStyle::Control,
                                "Apartment",
                                "131473",
                                1,
                                true,
                                &kPellumTypeLib,
                                false};

// Ends at the library pointer and so takes the default for the last flag, which kPellumCtrl sets
// to false explicitly. The control's setting does not carry over to its page, although they share
// a library.
const ClassIdentity kPellumPropPage{"PellumPropPage",
                                    MakeGuid("{DBD273A6-F4A0-4612-A1EB-5565E22E0ACB}"),
                                    "",
                                    "PELLUM.PellumPropPage.1",
                                    "Pellum Property Page",
                                    "",
                                    kNone,
                                    "",
                                    kNone,
                                    RegistrationStyle::PropertyPage,
                                    "",
                                    "",
                                    0,
                                    false,
                                    &kPellumTypeLib};

namespace {
// A new class must be added here and the count raised with it. An extra pointer beyond 13 does not
// compile, but a count that is too high leaves null pointers at the end, which the search below
// would dereference. A class left out still exists as a constant but cannot be found by CLSID.
const std::array<const ClassIdentity*, 13> kAll{
    &kCorvaneCtrl, &kCorvanePropPage, &kWebPagePrinter,  &kBinaryFile,   &kThreadWorker,
    &kTextFile,    &kLocalCommander,  &kFileTransformer, &kWindowHelper, &kPlayBackX,
    &kVeltaro,     &kPellumCtrl,      &kPellumPropPage};
}  // namespace

// Returns a view of the table itself, not a copy, with elements the caller cannot change. It spans
// all five libraries, so a caller concerned with one library has to pick out its classes.
std::span<const ClassIdentity* const> AllClassIdentities() {
  return kAll;
}

// Callers must test the result for null before using it, since any CLSID may be passed in,
// including one that belongs to no class here.
const ClassIdentity* FindClassIdentity(const CLSID& clsid) {
  // Goes through the table in order and stops at the first match: the CLSID of kTextFile is found
  // at the sixth comparison. If a copied entry kept its old CLSID, the later of the two could
  // never be returned.
  for (const ClassIdentity* identity : kAll)
    if (identity->clsid == clsid) return identity;
  // An unknown CLSID is an ordinary outcome here and carries no status code; turning it into a
  // failure such as CLASS_E_CLASSNOTAVAILABLE is left to the caller.
  return nullptr;
}

}  // namespace boundary
