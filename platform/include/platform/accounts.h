#pragma once
// Checking a user name and password against the workstation's account database through PAM, as
// LogonUserA checked a domain account.
//
// The PAM service is "agentdesk" (/etc/pam.d/agentdesk; where that file is missing PAM uses its
// "other" service). A check runs the authentication stage and then the account stage (an expired
// or locked account is refused even with the right password); no session is opened and no
// credentials are set. Empty passwords are refused (PAM_DISALLOW_NULL_AUTHTOK), and the modules are
// asked to stay silent (PAM_SILENT). The password is handed to the modules through the
// conversation only; it is never logged, and the adapter's own copies are wiped before it returns.
#include <string>
#include <string_view>

namespace platform {

inline constexpr char kAccountService[] = "agentdesk";

// The user name PAM sees for `user` in `domain`. An empty user stays empty; an empty domain or "."
// (this workstation) gives the user name alone, and so does a user name that already names its
// domain ("user@domain" or "DOMAIN\\user"); any other domain gives "user@domain", the form that
// directory-backed PAM set-ups (SSSD, winbind with an "@" separator) take.
std::string AccountName(std::string_view user, std::string_view domain);

// 0 (PAM_SUCCESS) when `password` is right for `accountName` and the account may log on;
// otherwise the PAM result code of the first stage that refused (PAM_AUTH_ERR, 7, for a wrong
// password; PAM_USER_UNKNOWN, 10, also for an empty name, which PAM is not asked about;
// PAM_ACCT_EXPIRED, 13; PAM_PERM_DENIED, 6; ...).
int CheckAccountPassword(const std::string& accountName, const std::string& password,
                         const char* service = kAccountService);

}  // namespace platform
