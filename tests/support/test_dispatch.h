#pragma once
// Helpers for tests that call across apartments: bounded waits, and reading reference counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "boundary/objects/com_ptr.h"

namespace testsupport {

// Long enough for a loaded CI machine under a sanitizer; only a deadlock should ever reach it.
constexpr std::chrono::seconds kDeadlockLimit{10};

// A wait that runs out means a deadlock. The test's own cleanup (joining threads, stopping the
// page) would then hang as well, so the program ends at once with a failure instead.
[[noreturn]] inline void FailOnDeadlock(const char* what) {
  ADD_FAILURE() << what << " did not finish within " << kDeadlockLimit.count() << " s: deadlock";
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

// Runs `body` on a new thread; pair with Await.
template <typename F>
auto Async(F&& body) {
  return std::async(std::launch::async, std::forward<F>(body));
}

template <typename T>
T Await(std::future<T>& future, const char* what) {
  if (future.wait_for(kDeadlockLimit) != std::future_status::ready) FailOnDeadlock(what);
  return future.get();
}

// Polls `condition` until it holds or `limit` passes; true when it held.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = kDeadlockLimit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// An object's reference count, read without changing it.
inline uint32_t RefCount(boundary::IUnknown* object) {
  object->AddRef();
  return object->Release();
}

}  // namespace testsupport
