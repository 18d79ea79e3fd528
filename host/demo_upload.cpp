/*
 * Stages a file upload from end to end: it writes notes to a temporary folder, starts an upload
 * server simulator there and drives the transfer control with page requests. Replies and events
 * land in one locked list, in which replies are found by id and the end of the transfer is
 * awaited. The control's own result is returned, unless the simulator's stored copy contradicts
 * it.
 */
#include "demo_upload.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <vector>

#include "boundary/apartments/mutex.h"
#include "demo_text.h"
#include "script_session.h"
#include "sim/upload_server.h"

namespace agentdesk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr char kServerAddress[] = "127.0.0.45";
constexpr auto kTransferLimit = std::chrono::seconds(10);

std::string ReadAll(const fs::path& file) {
  // A file that cannot be opened reads as empty text, which then fails the comparison with the
  // notes.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The call's notes as the page would upload them: about two thousand bytes.
std::string CallNotes() {
  std::string notes;
  // The size is tested before each whole line is added: nine lines of 69 bytes and twenty of 71
  // end the loop at 2041 bytes.
  for (int line = 1; notes.size() < 2000; ++line)
    notes += "Call note " + std::to_string(line) + ": customer asked about order 10" +
             std::to_string(line) + ", answered and confirmed.\n";
  return notes;
}

}  // namespace

std::optional<int32_t> DemoUpload(const boundary::RegistryStore& store, boundary::PageThread& page,
                                  const std::function<void(const std::string&)>& show) {
  std::error_code ignored;
  // The process id keeps demos running side by side apart; a folder left under the same id is
  // removed first.
  fs::path folder = fs::temp_directory_path() / ("agentdesk-upload-" + std::to_string(::getpid()));
  fs::remove_all(folder, ignored);
  fs::create_directories(folder / "local", ignored);
  const std::string notes = CallNotes();
  const fs::path local = folder / "local" / "call-notes.txt";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Send is called.
  std::ofstream(local, std::ios::binary) << notes;

  sim::UploadServer server({kServerAddress, 0, (folder / "root").string()});
  std::string error;
  if (!server.Start(&error)) {
    show("The upload server simulator did not start: " + error);
    fs::remove_all(folder, ignored);
    return std::nullopt;
  }
  show("The upload server simulator listens on " + std::string(kServerAddress) + ":" +
       std::to_string(server.Port()) + "; the page uploads " + std::to_string(notes.size()) +
       " bytes of call notes in chunks of 256 bytes:");

  // The lines with their lock, so that the lock can be named as their guard.
  struct {
    boundary::Mutex mutex;
    boundary::ConditionVariable arrived;
    std::vector<json> lines GUARDED_BY(mutex);
  } replies;
  // Declared after replies, so the session is destroyed before the list its callback writes to.
  ScriptSession session(store, [&](const std::string& line) {
    // Shown before it is recorded, so that nothing said after the wait comes out before it.
    show("<- " + Shortened(line));
    {
      boundary::MutexLock lock(replies.mutex);
      replies.lines.push_back(json::parse(line, nullptr, false));
    }
    replies.arrived.NotifyAll();
  });
  auto request = [&](const json& message) {
    std::string line = message.dump();
    show("-> " + line);
    session.HandleLineOn(page, line);
  };
  // Looks without waiting, so it counts on the request having delivered its reply by the time it
  // returned. Gives JSON null when there is none, which callers catch with is_object().
  auto reply = [&](int id) -> json {
    boundary::MutexLock lock(replies.mutex);
    for (const json& line : replies.lines)
      if (line.is_object() && line.value("id", 0) == id) return line;
    return nullptr;
  };
  // Searches the whole list each time, so an end event that came before the wait began is still
  // found.
  auto ended = [&]() REQUIRES(replies.mutex) {
    for (const json& line : replies.lines)
      if (line.is_object() && line.value("event", "") == "OnSendFile" && line.contains("args") &&
          line["args"] == json::array({"end"}))
        return true;
    return false;
  };

  std::optional<int32_t> result;
  request({{"id", 201}, {"op", "create"}, {"class", "Sendaro.FileTransformer.1"}});
  json created = reply(201);
  if (created.is_object() && created.contains("ok")) {
    // Advise comes before Send, so that the page is already listening when the end event is
    // raised.
    request({{"id", 202}, {"op", "advise"}, {"object", 1}});
    auto put = [&](int id, const char* name, json value) {
      request({{"id", id}, {"op", "put"}, {"object", 1}, {"name", name}, {"value", value}});
    };
    put(203, "LocalFilePath", local.string());
    put(204, "RemoteFilePath", "d:\\calls\\call-notes.txt");
    put(205, "ServerIp", kServerAddress);
    put(206, "ServerPort", server.Port());
    // At this size 2041 bytes take seven full packs and one of 249.
    put(207, "SendPackSize", 256);
    request({{"id", 208}, {"op", "call"}, {"object", 1}, {"name", "Send"}});
    json sent = reply(208);
    // An error reply has no "ok" and so counts as 0, not started; waiting for an end event would
    // then only use up the limit.
    bool started = sent.is_object() && sent.value("ok", 0) == 1;
    bool done = false;
    if (started) {
      boundary::MutexLock lock(replies.mutex);
      done = replies.arrived.WaitFor(replies.mutex, kTransferLimit, ended);
    }
    if (!started)
      show("Send did not start a transfer.");
    else if (!done)
      show("The transfer did not end within " + std::to_string(kTransferLimit.count()) + " s.");
    int id = 209;
    // The ids run from 209 to 212 in this order. Result has to stay first, because its reply is
    // looked up as 209 below.
    for (const char* name : {"Result", "LocalFileSize", "FileDataSent", "SentRatio"})
      request({{"id", id++}, {"op", "get"}, {"object", 1}, {"name", name}});
    json outcome = reply(209);
    // Without the end event Result is not trusted as final, and the function's result stays
    // nullopt.
    if (done && outcome.is_object() && outcome.contains("ok") && outcome["ok"].is_number_integer())
      result = outcome["ok"].get<int32_t>();
    request({{"id", 213}, {"op", "release"}, {"object", 1}});
  } else {
    show("The FileTransformer could not be created.");
  }

  // If no upload is recorded within two seconds, the comparison is skipped and the control's
  // result stands.
  if (server.WaitForUploads(1, std::chrono::seconds(2))) {
    sim::UploadRecord upload = server.Uploads().front();
    bool same = !upload.storedAt.empty() && ReadAll(upload.storedAt) == notes;
    show("The simulator received \"" + upload.remotePath + "\" in " +
         std::to_string(upload.chunkLengths.size()) + " chunks (" +
         std::to_string(upload.storedBytes) + " bytes) and stored it " +
         (upload.storedAt.empty()
              ? "nowhere (" + upload.refusal + ")"
              : std::string(same ? "byte for byte" : "DIFFERENT from the original")));
    // A reported success with a differing or refused copy becomes -1, so the caller sees a
    // failure; a nonzero result is kept as it is.
    if (!same && result && *result == 0) result = -1;
  }
  if (result)
    show("Result " + std::to_string(*result) +
         (*result == 0 ? ": the upload server accepted the file." : ": the upload failed."));
  server.Stop();
  // The simulator's root lies inside this folder, so it can go only after the stored copy has been
  // compared.
  fs::remove_all(folder, ignored);
  return result;
}

}  // namespace agentdesk
