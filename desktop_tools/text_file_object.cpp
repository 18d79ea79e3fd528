/*
 * Joins TextFile's identity to its member table; the null last entry means it has no event
 * interface.
 */
#include "text_file_object.h"

#include "sendaro_identities.h"
#include "text_file_members.h"

namespace sendaro {

using namespace boundary;

const ClassInfo& TextFileObject::Class() {
  static const ClassInfo info{kTextFile.name, kTextFile.clsid, &TextFileDispatch(), nullptr};
  return info;
}

}  // namespace sendaro
