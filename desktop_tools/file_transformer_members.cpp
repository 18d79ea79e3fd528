/*
 * Builds the two tables through which a page works with a CFileTransformer: one ties member names
 * and numbers to its getters, setters and methods, the other describes the event it raises. Each
 * table is a function-local static, built on the first call and returned by reference from then
 * on. The class description in FileTransformerObject takes the addresses of both, so they have to
 * outlive a single call.
 */
#include "file_transformer_members.h"

#include "boundary/objects/binding.h"
#include "boundary/objects/event_declaration.h"
#include "file_transformer.h"
#include "sendaro_identities.h"

namespace sendaro {

using namespace boundary;

const InterfaceInfo& FileTransformerDispatch() {
  using C = CFileTransformer;
  // A get and a put entry under one number make a read-write property, as LocalFilePath does at 1.
  // Numbers 6 to 9 have a get entry only, because those values come from the last transfer.
  static const InterfaceInfo table{"IFileTransformer",
                                   kFileTransformer.dispatchIid,
                                   {
                                       PropertyGet<&C::GetLocalFilePath>("LocalFilePath", 1),
                                       PropertyPut<&C::PutLocalFilePath>("LocalFilePath", 1),
                                       PropertyGet<&C::GetRemoteFilePath>("RemoteFilePath", 2),
                                       PropertyPut<&C::PutRemoteFilePath>("RemoteFilePath", 2),
                                       Method<&C::Send>("Send", 3),
                                       PropertyGet<&C::GetServerIp>("ServerIp", 4),
                                       PropertyPut<&C::PutServerIp>("ServerIp", 4),
                                       PropertyGet<&C::GetServerPort>("ServerPort", 5),
                                       PropertyPut<&C::PutServerPort>("ServerPort", 5),
                                       PropertyGet<&C::GetResult>("Result", 6),
                                       PropertyGet<&C::GetLocalFileSize>("LocalFileSize", 7),
                                       PropertyGet<&C::GetFileDataSent>("FileDataSent", 8),
                                       PropertyGet<&C::GetSentRatio>("SentRatio", 9),
                                       PropertyGet<&C::GetSendPackSize>("SendPackSize", 10),
                                       PropertyPut<&C::PutSendPackSize>("SendPackSize", 10),
                                       Method<&C::CancelSend>("CancelSend", 11),
                                   }};
  return table;
}

const InterfaceInfo& FileTransformerEventsTable() {
  // Built from the same kOnSendFile that the worker's hook raises with, so the described event and
  // the raised one agree.
  static const InterfaceInfo table =
      EventInterface("_IFileTransformerEvents", kFileTransformer.eventsIid, kOnSendFile);
  return table;
}

}  // namespace sendaro
