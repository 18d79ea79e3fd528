// The print adapter against a print server of the test's own: a PDF handed over arrives as one
// job on the user's default queue, and what fails comes back as a text, within its bound.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "platform/printer.h"
#include "support/child_process.h"
#include "support/private_cups.h"
#include "support/programs/launch_record.h"
#include "support/test_dispatch.h"
#include "support/tiny_pdf.h"

namespace {

using platform::PrintOutcome;
using testsupport::CapturedJob;
using testsupport::PrivateCups;

// libcups reads CUPS_SERVER and HOME once per thread: each hand-over runs on a thread of its own,
// started after the test has set them. One that never returns fails as a deadlock.
PrintOutcome PrintOnNewThread(const std::function<PrintOutcome()>& print) {
  auto done = testsupport::Async(print);
  return testsupport::Await(done, "the hand-over to the print server");
}

// Passing "-" makes pdftotext write to its standard output, which the child's result carries. A
// failed conversion is recorded without ending the test, so the caller's own checks still run on
// whatever output there was.
std::string PdfText(const std::filesystem::path& pdf) {
  testsupport::ChildResult result = testsupport::RunChild({"/usr/bin/pdftotext", pdf, "-"}, "");
  EXPECT_TRUE(result.finished && result.exitCode == 0) << "pdftotext failed on " << pdf;
  return result.output;
}

// Accepts connections into its backlog and never answers them.
class SilentServer {
 public:
  // The constructor reports nothing itself: a step that fails ends the && chain and leaves
  // listening_ false, so a test has to ask Listening() before relying on the server.
  explicit SilentServer(const std::filesystem::path& socketPath) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short of the array, so the path stays
    // terminated whatever its length.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Nothing ever calls accept: the kernel completes a connection into the backlog of 8 by
    // itself. A client therefore connects at once and then waits for a reply, which is a different
    // failure from a socket nobody listens on.
    listening_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
  }
  ~SilentServer() {
    // Closing ends the listening but leaves the socket's name in the file system.
    if (fd_ >= 0) ::close(fd_);
  }
  bool Listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

class PrintPdfTest : public ::testing::Test {
 protected:
  // As a member of the fixture the folder outlives the servers, which are locals of the test
  // bodies and keep their files in it.
  testsupport::ScratchFolder folder_{"printing"};
};

TEST_F(PrintPdfTest, APdfArrivesAsExactlyOneJobOnTheUsersDefaultQueue) {
  // The flag marks the server's default queue, here office. A user default of desk must win over
  // it.
  PrivateCups server(folder_.Path(), {{"office", true}, {"desk", false}});
  ASSERT_TRUE(server.Start()) << server.Error();
  testsupport::CupsClientScope client(server);
  std::filesystem::path file = folder_ / "record.pdf";

  struct Case {
    const char* userDefault;  // "" for no lpoptions: the server's default counts
    bool fromFile;
    const char* queue;
  };
  // Jobs stay in their queues from case to case, so the counts run on: after the three cases
  // office stands at 1 and desk at 2.
  std::map<std::string, size_t> expected{{"office", 0}, {"desk", 0}};
  for (const Case& c :
       {Case{"", false, "office"}, Case{"desk", false, "desk"}, Case{"desk", true, "desk"}}) {
    std::string title = std::string("Call record for ") + c.queue + (c.fromFile ? " (file)" : "");
    SCOPED_TRACE(title);
    server.SetUserDefault(c.userDefault);
    std::string pdf = testsupport::TinyPdf({"Call record 4711", title});
    std::filesystem::remove(file);
    // The temporary stream is closed at the end of this statement, so the whole PDF is on disk
    // before the hand-over reads it.
    std::ofstream(file, std::ios::binary) << pdf;

    PrintOutcome outcome = PrintOnNewThread([&] {
      return c.fromFile ? platform::PrintPdfFile(file, title) : platform::PrintPdf(pdf, title);
    });
    ASSERT_TRUE(outcome.printed) << outcome.error << "\n" << server.Log();
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.destination, c.queue);

    ++expected[c.queue];
    ASSERT_TRUE(server.WaitForJobs(c.queue, expected[c.queue])) << server.Log();
    std::vector<CapturedJob> jobs = server.Jobs(c.queue);
    // The exact count rules out a duplicate. It also ensures that jobs is not empty, because the
    // count was raised just above, so back() is valid.
    ASSERT_EQ(jobs.size(), expected[c.queue]);
    const CapturedJob& job = jobs.back();
    EXPECT_EQ(job.id, outcome.jobId);
    EXPECT_EQ(job.title, title);
    EXPECT_EQ(testsupport::FileText(job.document), pdf) << "the queue is raw: the PDF as sent";
    std::string text = PdfText(job.document);
    EXPECT_NE(text.find("Call record 4711"), std::string::npos) << text;
    EXPECT_NE(text.find(title), std::string::npos) << text;
    // pdftotext ends each page with a form feed, and TinyPdf was given two texts, so two of them
    // mean one page per text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 2) << "two pages";
  }
  // Both queues are counted again at the end, which shows a job that went to the wrong queue or
  // came in after its own case was checked.
  for (const auto& [queue, count] : expected)
    EXPECT_EQ(server.Jobs(queue).size(), count) << queue << " received another job";
}

TEST_F(PrintPdfTest, WhatFailsComesBackAsATextWithinItsBound) {
  PrivateCups server(folder_.Path(), {{"office", false}});  // no default on the server
  ASSERT_TRUE(server.Start()) << server.Error();
  SilentServer silent(folder_ / "silent.sock");
  ASSERT_TRUE(silent.Listening());
  std::filesystem::path file = folder_ / "record.pdf";
  std::ofstream(file, std::ios::binary) << testsupport::TinyPdf({"Call record 4711"});
  std::filesystem::create_symlink(file, folder_ / "link.pdf");
  // Opening the stream already creates the file; nothing is written, so it has zero bytes.
  std::ofstream(folder_ / "empty.pdf", std::ios::binary).flush();

  platform::PrintBounds brief;
  brief.connect = std::chrono::milliseconds(500);
  // This bound appears in the expected text "did not answer within 1000 ms", and the size limit
  // below in "larger than 100"; change each pair together.
  brief.total = std::chrono::milliseconds(1000);
  platform::PrintBounds small;
  small.maxDocumentSize = 100;
  struct Case {
    const char* what;
    std::filesystem::path socket;
    const char* userDefault;
    std::filesystem::path fromFile;  // empty: the bytes of a tiny PDF
    platform::PrintBounds bounds;
    // Only a part of the message, looked up with find, so the wording around it may vary.
    const char* error;
  };
  // Each case breaks one thing. The file and size cases get the running server and its real queue
  // office, so that neither the connection nor the destination can be what fails.
  const Case cases[] = {
      {"no default anywhere", server.Socket(), "", {}, {}, "no default printer"},
      {"a default the server does not know",
       server.Socket(),
       "nowhere",
       {},
       {},
       "no default printer"},
      {"the server is down",
       folder_ / "gone.sock",
       "office",
       {},
       {},
       "cannot reach the print server"},
      {"the server never answers",
       folder_ / "silent.sock",
       "office",
       {},
       brief,
       "did not answer within 1000 ms"},
      {"a file through a link", server.Socket(), "office", folder_ / "link.pdf", {}, "cannot read"},
      {"no such file", server.Socket(), "office", folder_ / "none.pdf", {}, "cannot read"},
      {"a folder", server.Socket(), "office", folder_.Path(), {}, "not a regular file"},
      {"a document over the limit", server.Socket(), "office", {}, small, "larger than 100"},
      {"an empty file", server.Socket(), "office", folder_ / "empty.pdf", {}, "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The client settings last for one case, since the socket differs between cases, and must be
    // in place before the thread below starts.
    testsupport::CupsClientScope client(c.socket, server);
    server.SetUserDefault(c.userDefault);
    PrintOutcome outcome = PrintOnNewThread([&] {
      return c.fromFile.empty() ? platform::PrintPdf(testsupport::TinyPdf({"Call record 4711"}),
                                                     "record", c.bounds)
                                : platform::PrintPdfFile(c.fromFile, "record", c.bounds);
    });
    EXPECT_FALSE(outcome.printed);
    EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    EXPECT_EQ(outcome.error.find('\n'), std::string::npos) << "one line: " << outcome.error;
  }
  // Checked once after all cases: office is the server's only queue, so a job left by any of them
  // would be found here.
  EXPECT_TRUE(server.Jobs("office").empty()) << "a failed hand-over left a job";
}

}  // namespace
