#pragma once
// The SASL strings IMAP and SMTP logins send.
#include <string>
#include <string_view>

namespace brindlex {

// The XOAUTH2 initial client response, base64-encoded: "user={user}^Aauth=Bearer {token}^A^A".
std::string sasl_xoauth2(std::string_view user, std::string_view access_token);

}  // namespace brindlex
