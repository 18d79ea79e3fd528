/*
 * Hands a PDF to the default printer of a CUPS server as a job with one document and reports the
 * job id or an error text. PrintPdfFile loads a file within the size bound and passes its bytes to
 * PrintPdf, which connects, finds the printer, creates the job, streams the document and finishes
 * it, in that order. One deadline, taken before connecting, is shared with libcups through a
 * callback, so the steps after the connection draw on the same time budget.
 */
#include "platform/printer.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "boundary/files/private_files.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// libcups waits this long between looks at the deadline.
constexpr double kWaitSlice = 0.25;
constexpr size_t kWriteChunk = 64 * 1024;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};

// Ends a wait of libcups once the whole hand-over's time is up.
int WithinDeadline(http_t*, void* deadline) {
  // Returning 1 lets libcups wait another slice; 0 makes it give up.
  return Clock::now() < *static_cast<Clock::time_point*>(deadline) ? 1 : 0;
}

PrintOutcome Failure(std::string error, std::string destination = {}) {
  PrintOutcome outcome;
  outcome.error = std::move(error);
  outcome.destination = std::move(destination);
  return outcome;
}

std::string QueueName(const cups_dest_t& dest) {
  return dest.instance ? std::string(dest.name) + "/" + dest.instance : std::string(dest.name);
}

}  // namespace

PrintOutcome PrintPdf(std::string_view pdf, const std::string& title, PrintBounds bounds) {
  if (pdf.empty()) return Failure("nothing to print: the document is empty");
  if (pdf.size() > bounds.maxDocumentSize)
    return Failure("not printed: the document is larger than " +
                   std::to_string(bounds.maxDocumentSize) + " bytes");
  Clock::time_point deadline = Clock::now() + bounds.total;
  std::string server = cupsServer();
  int connectMs = static_cast<int>(std::min(bounds.connect, bounds.total).count());
  std::unique_ptr<http_t, HttpClose> http(httpConnect2(
      server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, connectMs, nullptr));
  if (!http)
    return Failure("cannot reach the print server " + server +
                   ": nothing accepts connections there within " + std::to_string(connectMs) +
                   " ms");
  // The callback gets the address of deadline, so a later change to the variable takes effect on
  // this connection. It is declared before http and therefore outlives it.
  httpSetTimeout(http.get(), kWaitSlice, &WithinDeadline, &deadline);
  // libcups's own text, unless the time ran out (its text then names only the last step).
  auto failed = [&](const std::string& what) {
    if (Clock::now() >= deadline)
      return "the print server " + server + " did not answer within " +
             std::to_string(bounds.total.count()) + " ms (" + what + ")";
    return what + ": " + cupsLastErrorString();
  };

  std::unique_ptr<cups_dest_t, DestFree> dest(cupsGetNamedDest(http.get(), nullptr, nullptr));
  if (!dest) return Failure(failed("no default printer"));
  std::string queue = QueueName(*dest);

  int jobId =
      cupsCreateJob(http.get(), dest->name, title.c_str(), dest->num_options, dest->options);
  if (jobId <= 0) return Failure(failed("cannot create a job on " + queue), queue);

  bool sent = cupsStartDocument(http.get(), dest->name, jobId, title.c_str(), CUPS_FORMAT_PDF, 1) ==
              HTTP_STATUS_CONTINUE;
  // A document of 150000 bytes goes out as 65536, 65536 and 18928 bytes; the first chunk that is
  // not accepted ends the loop.
  for (size_t at = 0; sent && at < pdf.size(); at += kWriteChunk) {
    size_t length = std::min(kWriteChunk, pdf.size() - at);
    sent = cupsWriteRequestData(http.get(), pdf.data() + at, length) == HTTP_STATUS_CONTINUE;
  }
  if (!sent || cupsFinishDocument(http.get(), dest->name) >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
    // The text is built before the cancel, because moving the deadline and calling libcups again
    // could change what failed reports.
    std::string error = failed("cannot send the document to " + queue);
    // A job left without its document would hold the queue: take it away again.
    deadline = Clock::now() + std::min(bounds.connect, bounds.total);
    cupsCancelJob2(http.get(), dest->name, jobId, 0);
    return Failure(std::move(error), queue);
  }
  PrintOutcome outcome;
  outcome.printed = true;
  outcome.jobId = jobId;
  outcome.destination = std::move(queue);
  return outcome;
}

PrintOutcome PrintPdfFile(const std::filesystem::path& path, const std::string& title,
                          PrintBounds bounds) {
  auto refused = [&](const std::string& why) {
    return Failure("cannot read " + path.string() + ": " + why);
  };
  boundary::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.Get() < 0) return refused(std::strerror(errno));
  struct stat info {};
  // The checks look at the open descriptor, not the path, so they hold for the very file that is
  // read below.
  if (::fstat(file.Get(), &info) != 0) return refused(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return refused("not a regular file");
  if (static_cast<uint64_t>(info.st_size) > bounds.maxDocumentSize)
    return refused("larger than " + std::to_string(bounds.maxDocumentSize) + " bytes");

  std::string pdf(static_cast<size_t>(info.st_size), '\0');
  size_t have = 0;
  while (have < pdf.size()) {
    ssize_t n = ::read(file.Get(), pdf.data() + have, pdf.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refused(std::strerror(errno));
    // The file may have shrunk since fstat: reading stops at its end and the resize below drops
    // the unfilled tail. Bytes appended beyond the measured size are not read.
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  pdf.resize(have);
  return PrintPdf(pdf, title, bounds);
}

}  // namespace platform
