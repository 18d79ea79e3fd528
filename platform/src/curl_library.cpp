/*
 * Loads libcurl at run time and fills a table of function pointers with the calls the program
 * uses. The first call to Curl opens the library, binds each symbol and runs the global set-up;
 * later calls return that stored outcome. A failure is kept just as a success is, so it is
 * reported again on each call and loading is not tried anew.
 */
#include "curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace platform {
namespace {

// The soname of libcurl's ABI; the -dev package's curl.h describes the same ABI.
constexpr const char* kSoname = "libcurl.so.4";

struct Loaded {
  CurlLibrary library{};
  std::string error;
  bool ok = false;
};

// Function is deduced from the slot's declared type, so the untyped address from dlsym takes the
// signature that CurlLibrary gives it.
template <typename Function>
bool Bind(void* handle, const char* name, Function*& slot, std::string* error) {
  slot = reinterpret_cast<Function*>(dlsym(handle, name));
  if (!slot) *error = std::string(kSoname) + " lacks " + name;
  return slot != nullptr;
}

Loaded Load() {
  Loaded loaded;
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    loaded.error = std::string("cannot load ") + kSoname + (why ? std::string(": ") + why : "");
    return loaded;
  }
  CurlLibrary& c = loaded.library;
  std::string* e = &loaded.error;
  // The chain stops at the first missing symbol, so the error names that one and the later slots
  // stay null.
  bool bound = Bind(handle, "curl_global_init", c.global_init, e) &&
               Bind(handle, "curl_easy_init", c.easy_init, e) &&
               Bind(handle, "curl_easy_setopt", c.easy_setopt, e) &&
               Bind(handle, "curl_easy_perform", c.easy_perform, e) &&
               Bind(handle, "curl_easy_getinfo", c.easy_getinfo, e) &&
               Bind(handle, "curl_easy_cleanup", c.easy_cleanup, e) &&
               Bind(handle, "curl_easy_strerror", c.easy_strerror, e) &&
               Bind(handle, "curl_slist_append", c.slist_append, e) &&
               Bind(handle, "curl_slist_free_all", c.slist_free_all, e);
  if (!bound) return loaded;
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.error = "libcurl's global set-up failed";
    return loaded;
  }
  loaded.ok = true;
  return loaded;
}

}  // namespace

const CurlLibrary* Curl(std::string* error) {
  static std::once_flag once;
  static Loaded* loaded = nullptr;  // never freed: the library stays loaded
  // Threads that arrive during the first load block here until it has finished, so none sees a
  // half-filled table.
  std::call_once(once, [] { loaded = new Loaded(Load()); });
  if (!loaded->ok) {
    if (error) *error = loaded->error;
    return nullptr;
  }
  return &loaded->library;
}

}  // namespace platform
