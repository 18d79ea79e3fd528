#pragma once
// Printing a PDF on the user's default printer through libcups, without a dialog.
//
// The print server is libcups's own choice: CUPS_SERVER, else ServerName of client.conf, else the
// local scheduler. The destination is the user's default: LPDEST or PRINTER, else the Default line
// of ~/.cups/lpoptions, else of the system's lpoptions, else the server's default; the options the
// user saved for that destination (lpoptions) go with the job. libcups reads CUPS_SERVER and HOME
// once per thread, at that thread's first call; lpoptions are read on every call.
//
// This adapter is for the host: it links libcups, which the component modules must not map.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

struct PrintBounds {
  std::chrono::milliseconds connect{5000};
  // The whole hand-over, from connecting to the server's acceptance of the job.
  std::chrono::milliseconds total{30000};
  // A larger document is refused before anything is sent.
  size_t maxDocumentSize = size_t{256} << 20;
};

struct PrintOutcome {
  bool printed = false;     // the server accepted the job
  int jobId = 0;            // the server's job number when printed
  std::string destination;  // the queue the job went to, when one was found
  std::string error;        // what failed, one line for standard error; empty when printed
};

// Hands `pdf` (a whole PDF document) to the default destination as one job titled `title`
// (UTF-8). Once the total time has passed, the next wait for the server ends the hand-over.
PrintOutcome PrintPdf(std::string_view pdf, const std::string& title, PrintBounds bounds = {});

// The same for the PDF file at `path` (a regular file, not opened through a link).
PrintOutcome PrintPdfFile(const std::filesystem::path& path, const std::string& title,
                          PrintBounds bounds = {});

}  // namespace platform
