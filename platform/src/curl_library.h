#pragma once
// libcurl, loaded on the first request rather than with the module: it brings some thirty
// libraries (TLS, Kerberos, LDAP, ...) that a control which never sends a request should not
// map. Only the types come from curl.h; every call goes through these pointers.
#include <curl/curl.h>

#include <string>

namespace platform {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The loaded and globally initialised library, or null with `error` set. Loaded once per
// process, on first use, from any thread; never unloaded.
const CurlLibrary* Curl(std::string* error);

}  // namespace platform
