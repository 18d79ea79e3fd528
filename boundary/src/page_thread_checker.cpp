/*
 * Takes the constructing thread as the page thread if it has an apartment, otherwise leaves page_
 * unset here; a reported violation goes to stderr and aborts the process.
 */
#include "boundary/apartments/page_thread_checker.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "boundary/apartments/apartment.h"

namespace boundary {

PageThreadChecker::PageThreadChecker() {
  if (CurrentApartment()) page_ = std::this_thread::get_id();
}

void FailOffPageThread(const char* what) {
  std::ostringstream thread;
  thread << std::this_thread::get_id();
  std::fprintf(stderr, "%s ran on thread %s, which is not its page thread\n", what,
               thread.str().c_str());
  std::abort();
}

}  // namespace boundary
