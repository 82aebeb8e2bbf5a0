/*
 * Fills the table of mail operations with lambdas that forward to the IMAP functions. They capture
 * nothing: the account comes with each call, so one table serves every account.
 */
#include "mcp/mcp.h"

#include "mail/imap/imap.h"

namespace brindlex {

McpMail default_mcp_mail() {
  McpMail m;
  m.list_folders = [](const AccountConfig& a) { return imap_list_folders(a); };
  m.list_messages = [](const AccountConfig& a, const std::string& f, uint32_t n) {
    return imap_list_messages(a, f, n);
  };
  m.get_message = [](const AccountConfig& a, const std::string& f, uint32_t uid) {
    return imap_get_message(a, f, uid);
  };
  m.search = [](const AccountConfig& a, const std::string& f, const std::string& q, uint32_t n) {
    return imap_search(a, f, q, n);
  };
  return m;
}

}  // namespace brindlex
