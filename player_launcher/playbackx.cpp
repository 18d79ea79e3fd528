#include "playbackx.h"

#include <chrono>
#include <cstdio>

#include "boundary/values/codepage.h"

namespace ombrix {

namespace {

constexpr std::chrono::milliseconds kEndWait(10);

}  // namespace

bool BuildCommandLine(const char* exeName, const char* params, char (&buffer)[kCommandLineBuffer]) {
  int length = std::snprintf(buffer, sizeof buffer, "%s %s", exeName, params);
  if (length < 0 || static_cast<size_t>(length) >= sizeof buffer) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

int32_t CPlayBackX::RunExe(NarrowText ExeName, NarrowText Params) {
  std::string exe = ExeName.value_or("");
  std::string params = Params.value_or("");
  char commandLine[kCommandLineBuffer];
  if (!BuildCommandLine(exe.c_str(), params.c_str(), commandLine)) return 0;
  // CreateProcessA hands the command line on in the system's Unicode form; here that is UTF-8.
  // Converted before anything is ended, so that running out of memory here ends nothing.
  std::string systemLine = boundary::AnsiToSystem(commandLine);

  int32_t result = 0;
  if (m_launch.hProcess) {
    if (m_launch.hProcess.WaitFor(kEndWait) == platform::WaitResult::StillRunning)
      result = m_launch.hProcess.Terminate() ? 1 : 0;
    m_launch.hProcess.Close();
  }
  m_launch = LaunchRecord{};

  platform::SpawnOptions options;
  // The program gets no standard handles: the host's own may carry the page protocol.
  options.inheritStandardHandles = false;
  options.inheritHandles = true;
  platform::SpawnResult started = platform::Spawn(systemLine, options);
  if (started.error == 0) {
    m_launch.dwProcessId = static_cast<uint32_t>(started.process.Pid());
    m_launch.hProcess = std::move(started.process);
  }
  return result;
}

}  // namespace ombrix
