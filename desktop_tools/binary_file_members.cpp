/*
 * Ties the names and dispatch ids of IBinaryFile to CBinaryFile's members in one static table,
 * built on the first call and shared afterwards. A caller may bind by number, so the ids 4 to 11
 * must stay with their names.
 */
#include "binary_file_members.h"

#include "binary_file.h"
#include "boundary/objects/binding.h"
#include "sendaro_identities.h"

namespace sendaro {

using namespace boundary;

const InterfaceInfo& BinaryFileDispatch() {
  using C = CBinaryFile;
  static const InterfaceInfo table{
      "IBinaryFile",
      kBinaryFile.dispatchIid,
      {
          Method<&C::Close>("Close", 4),
          Method<&C::Open>("Open", 5, {"filepath", "mode"}),
          Method<&C::Read>("Read", 6, {"size"}),
          PropertyGet<&C::GetIsEOF>("IsEOF", 7),
          PropertyGet<&C::GetFileSize>("FileSize", 8),
          PropertyGet<&C::GetCurrentPosition>("CurrentPosition", 9),
          Method<&C::Write>("Write", 10, {"data"}),
          Method<&C::ShowFolderDialog>("ShowFolderDialog", 11, {"params"}),
      }};
  return table;
}

}  // namespace sendaro
