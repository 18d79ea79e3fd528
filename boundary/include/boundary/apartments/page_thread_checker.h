#pragma once
// Objects live on their page thread. A PageThreadChecker remembers which thread that is: the
// dispatch entry answers RPC_E_WRONG_THREAD to a call from any other, and checked builds (debug
// and sanitizer builds) stop the process where page-only code finds itself elsewhere.
#include <thread>

namespace boundary {

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kPageThreadChecks = true;
#elif defined(__has_feature)
inline constexpr bool kPageThreadChecks =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kPageThreadChecks = false;
#endif

// Names `what` and the thread it ran on, and aborts.
[[noreturn]] void FailOffPageThread(const char* what);

class PageThreadChecker {
 public:
  // Bound to the calling thread when it runs an apartment; without one there is no page to keep
  // to, and every thread passes.
  PageThreadChecker();

  bool OnPageThread() const {
    return page_ == std::thread::id() || page_ == std::this_thread::get_id();
  }
  // Checked builds only: fails loudly, naming `what`, off the page thread.
  void CheckOnPageThread(const char* what) const {
    if constexpr (kPageThreadChecks)
      if (!OnPageThread()) FailOffPageThread(what);
  }

 private:
  std::thread::id page_;
};

}  // namespace boundary
