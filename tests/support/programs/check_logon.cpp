// A program the account tests start under pam_wrapper, so that PAM sees only the test's own
// service files: it creates LocalCommander through the registry on a page thread, calls
// CheckDomainLogon(userid, passwd, domain, mode) with its four arguments and prints the result.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boundary/apartments/page_thread.h"
#include "boundary/objects/dispatch.h"
#include "boundary/registration/creation.h"
#include "boundary/registration/registry_store.h"
#include "boundary/values/codepage.h"
#include "boundary/values/variant.h"

int main(int argc, char** argv) {
  using namespace boundary;
  if (argc != 5) {
    std::fprintf(stderr, "usage: check_logon userid passwd domain mode\n");
    return 2;
  }
  int exitCode = 1;
  {
    PageThread page;
    page.Run([&] {
      RegistryStore store(RegistryStore::DefaultPath());
      ComPtr<IUnknown> unknown;
      std::string error;
      if (CreateObject(store, "Sendaro.LocalCommander.1", &unknown, &error) != S_OK) {
        std::fprintf(stderr, "creation failed: %s\n", error.c_str());
        return;
      }
      std::vector<Variant> args{Variant(FromUtf8(argv[1])), Variant(FromUtf8(argv[2])),
                                Variant(FromUtf8(argv[3])), Variant(int32_t{std::atoi(argv[4])})};
      Variant result;
      ExcepInfo excep;
      HRESULT hr = CallByName(unknown.As<IDispatch>().Get(), u"CheckDomainLogon", DISPATCH_METHOD,
                              args, &result, &excep);
      if (hr != S_OK) {
        std::fprintf(stderr, "call failed: %08x\n", static_cast<unsigned>(hr));
        return;
      }
      std::printf("%d\n", result.I4());
      exitCode = 0;
    });
  }
  return exitCode;
}
