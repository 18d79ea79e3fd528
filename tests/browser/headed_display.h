#pragma once
// An X display of the test's own for a browser with windows: Xvfb on a display number it picks
// itself (so suites side by side never share one) with openbox managing its windows. Both are
// started and stopped by their pids, each within a bound.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace browsertest {

class HeadedDisplay {
 public:
  HeadedDisplay() = default;
  ~HeadedDisplay() { Stop(); }
  HeadedDisplay(const HeadedDisplay&) = delete;
  HeadedDisplay& operator=(const HeadedDisplay&) = delete;

  // `folder` is the test's own: openbox's configuration and its start mark go there. False, with
  // Error() saying why, when the display is not up and managed within `bound`.
  bool Start(const std::string& folder, std::chrono::milliseconds bound = std::chrono::seconds(20));
  void Stop();

  const std::string& Name() const { return name_; }  // ":N"
  const std::string& Error() const { return error_; }

 private:
  bool Fail(std::string error);

  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
  std::string name_;
  std::string error_;
};

}  // namespace browsertest
