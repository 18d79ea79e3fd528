#include "platform/accounts.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

struct Conversation {
  const std::string* user;
  const std::string* password;
};

void FreeReplies(pam_response* replies, int count) {
  for (int i = 0; i < count; ++i) {
    if (replies[i].resp) {
      explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
      std::free(replies[i].resp);
    }
  }
  std::free(replies);
}

// Answers password prompts with the password and echoed prompts with the user name; messages are
// only taken note of. Some modules send messages with no place for replies at all.
int Converse(int count, const pam_message** messages, pam_response** response, void* data) {
  if (count <= 0 || !messages || !data) return PAM_CONV_ERR;
  const auto& conversation = *static_cast<const Conversation*>(data);
  bool asks = false;
  for (int i = 0; i < count; ++i) {
    int style = messages[i] ? messages[i]->msg_style : PAM_ERROR_MSG;
    asks = asks || style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON;
  }
  if (!response) return asks ? PAM_CONV_ERR : PAM_SUCCESS;
  *response = nullptr;
  auto* replies = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const std::string* answer = nullptr;
    if (messages[i] && messages[i]->msg_style == PAM_PROMPT_ECHO_OFF)
      answer = conversation.password;
    if (messages[i] && messages[i]->msg_style == PAM_PROMPT_ECHO_ON) answer = conversation.user;
    if (!answer) continue;
    replies[i].resp = strdup(answer->c_str());
    if (!replies[i].resp) {
      FreeReplies(replies, count);
      return PAM_BUF_ERR;
    }
  }
  *response = replies;
  return PAM_SUCCESS;
}

}  // namespace

std::string AccountName(std::string_view user, std::string_view domain) {
  if (user.empty() || domain.empty() || domain == "." || user.find('@') != std::string_view::npos ||
      user.find('\\') != std::string_view::npos)
    return std::string(user);
  return std::string(user) + "@" + std::string(domain);
}

int CheckAccountPassword(const std::string& accountName, const std::string& password,
                         const char* service) {
  // No name to check: a module would only ask for one, and nobody is there to answer.
  if (accountName.empty()) return PAM_USER_UNKNOWN;
  // The conversation only reads the caller's password; no copy of it is made here.
  Conversation conversation{&accountName, &password};
  pam_conv conv{&Converse, &conversation};
  pam_handle_t* handle = nullptr;
  int result = pam_start(service, accountName.c_str(), &conv, &handle);
  if (result == PAM_SUCCESS)
    result = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (result == PAM_SUCCESS) result = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (handle) pam_end(handle, result);
  return result;
}

}  // namespace platform
