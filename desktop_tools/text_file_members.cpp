/*
 * Maps the names and numbers a script calls on ITextFile to the methods of CTextFile, in a table
 * built once and shared by every TextFile object.
 */
#include "text_file_members.h"

#include "boundary/objects/binding.h"
#include "sendaro_identities.h"
#include "text_file.h"

namespace sendaro {

using namespace boundary;

// Callers may keep the address, as TextFileObject::Class does, because the table is a
// function-local static.
const InterfaceInfo& TextFileDispatch() {
  using C = CTextFile;
  static const InterfaceInfo table{"ITextFile",
                                   kTextFile.dispatchIid,
                                   {
                                       Method<&C::Open>("Open", 1, {"filepath", "mode"}),
                                       Method<&C::Close>("Close", 2),
                                       Method<&C::Write>("Write", 3, {"data"}),
                                       Method<&C::WriteLine>("WriteLine", 4, {"data"}),
                                   }};
  return table;
}

}  // namespace sendaro
