#pragma once
// The player launcher's logic: RunExe ends the program that the control started last, if it still
// runs, and starts a new one.
#include <cstddef>
#include <cstdint>

#include "boundary/objects/binding.h"
#include "platform/process.h"

namespace ombrix {

using boundary::NarrowText;

// The launch record (the platform's PROCESS_INFORMATION). The process handle is the adapter's
// handle of the program; there is no first-thread handle on Linux, so none is ever held.
struct LaunchRecord {
  platform::Process hProcess;  // empty when none is held
  uint32_t dwProcessId = 0;    // as the start returned it; not used
  uint32_t dwThreadId = 0;     // none on Linux; stays 0
};

// The command-line buffer: 511 characters (bytes of the ANSI code page) and the terminating zero.
constexpr size_t kCommandLineBuffer = 512;

// Builds "%s %s" from the program name and the parameters (each taken up to its first zero byte,
// as "%s" takes it) into `buffer`. False, with nothing written past the buffer, when the line
// needs more than 511 characters.
bool BuildCommandLine(const char* exeName, const char* params, char (&buffer)[kCommandLineBuffer]);

class CPlayBackX {
 public:
  CPlayBackX() = default;
  // The held program is let go of, not ended.
  ~CPlayBackX() = default;
  CPlayBackX(const CPlayBackX&) = delete;
  CPlayBackX& operator=(const CPlayBackX&) = delete;

  // 1 when the program of the previous call still ran after 10 ms and has now been ended; 0
  // otherwise. A command line longer than 511 characters is refused: 0, nothing ended or started.
  int32_t RunExe(NarrowText ExeName, NarrowText Params);

  const LaunchRecord& Launch() const { return m_launch; }

 private:
  LaunchRecord m_launch;
};

}  // namespace ombrix
