// The desktop tools library module. Its classes are served and registered as their logic is
// built; the sockets layer needs no start-up on Linux (sends use MSG_NOSIGNAL instead of relying
// on a process-wide SIGPIPE setting).
#include "boundary/registration/module.h"

#include "binary_file_object.h"
#include "file_transformer_object.h"
#include "local_commander_object.h"
#include "sendaro_identities.h"
#include "text_file_object.h"
#include "thread_worker_object.h"
#include "web_page_printer_object.h"
#include "window_helper_object.h"

namespace sendaro {
namespace {

const boundary::ClassEntry kClasses[] = {
    {&kFileTransformer, &boundary::CreateInstanceOf<FileTransformerObject>},
    {&kThreadWorker, &boundary::CreateInstanceOf<ThreadWorkerObject>},
    {&kLocalCommander, &boundary::CreateInstanceOf<LocalCommanderObject>},
    {&kBinaryFile, &boundary::CreateInstanceOf<BinaryFileObject>},
    {&kTextFile, &boundary::CreateInstanceOf<TextFileObject>},
    {&kWebPagePrinter, &boundary::CreateInstanceOf<WebPagePrinterObject>},
    {&kWindowHelper, &boundary::CreateInstanceOf<WindowHelperObject>},
};

const boundary::ModuleDefinition kModule{kClasses, &kSendaroTypeLib};

}  // namespace
}  // namespace sendaro

AGENTDESK_MODULE_ENTRY_POINTS(sendaro::kModule)
