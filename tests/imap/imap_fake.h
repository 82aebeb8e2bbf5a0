#pragma once
// Shared pieces of the IMAP transcripts against the scripted server.
#include <string>

#include "model/records.h"
#include "support/fake_tls_server.h"

namespace brindlex::testing {

inline AccountConfig fake_account(uint16_t port, std::string host = "127.0.0.1") {
  AccountConfig a;
  a.id = "00000000-0000-4000-8000-000000000001";
  a.email = "user@example.com";
  a.imap_host = std::move(host);
  a.imap_port = port;
  a.smtp_host = "127.0.0.1";
  a.smtp_port = 1;
  a.username = "u";
  a.password = "p";  // a typed password: the credential store is not read
  return a;
}

// Greeting and a1 LOGIN accepted (with capabilities in the answer, as Dovecot sends them).
inline Script logged_in(std::string caps = "IMAP4rev1 MOVE UIDPLUS") {
  return {{S, "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Fake ready."},
          {C, "a1 LOGIN \"u\" \"p\""},
          {S, "a1 OK [CAPABILITY " + caps + "] Logged in"}};
}

inline Script operator+(Script a, const Script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Script logout(int tag) {
  std::string t = "a" + std::to_string(tag);
  return {{C, t + " LOGOUT"}, {S, "* BYE Logging out"}, {S, t + " OK Logout completed."}};
}

inline Script select_ok(int tag, const std::string& quoted_folder, int exists) {
  std::string t = "a" + std::to_string(tag);
  return {{C, t + " SELECT " + quoted_folder},
          {S, "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)"},
          {S, "* " + std::to_string(exists) + " EXISTS"},
          {S, "* 0 RECENT"},
          {S, "* OK [UIDVALIDITY 1712345678] UIDs valid"},
          {S, t + " OK [READ-WRITE] Select completed."}};
}

}  // namespace brindlex::testing
