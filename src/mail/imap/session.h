#pragma once
// The logged-in IMAP connection that one operation owns from imap_connect to its close, and the
// command layer every operation shares: tags "a1", "a2", ..., quoting and validation of arguments,
// literals, reading responses, and the descriptions of IMAP errors that appear inside user texts.
//
// Typical operation:
//   auto s = imap_open_folder(account, folder);  // connect + SELECT; the error text is the result, unchanged
//   if (!s) return fail(s.error());
//   ...
//   s->logout();                               // outcome ignored
// On the first failure simply return: the session's destructor closes the connection without LOGOUT.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/response.h"
#include "mail/imap/texts.h"
#include "mail/tls/tls_stream.h"
#include "model/records.h"
#include "model/result.h"

namespace brindlex {

// A server silent for this long ends the call with the socket's time-out description.
inline constexpr IoTimeout IMAP_READ_TIMEOUT = std::chrono::seconds(120);
// Tests shorten the wait; the product keeps IMAP_READ_TIMEOUT. Applies to connections opened afterwards.
void imap_set_read_timeout(IoTimeout timeout);
IoTimeout imap_read_timeout();

// A server that keeps answering the XOAUTH2 response with continuations is cut off after this many.
inline constexpr int XOAUTH2_MAX_CONTINUATIONS = 4;

// Fills each "{}" of a text constant in turn with the next argument.
std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> args);

// ---- quoting and validation ----

// The quoted form: backslashes doubled, then double quotes escaped, wrapped in double quotes; other
// bytes (non-ASCII included) unchanged. Not validated: for text validated as a whole later (a search).
std::string imap_quoted(std::string_view text);
// imap_quoted, failing with the invalid-character description for CR or LF.
[[nodiscard]] Result<std::string> imap_quote(std::string_view text);
// A sequence or UID set: refuses blank, tab, CR, LF and form feed.
[[nodiscard]] Status imap_validate_sequence_set(std::string_view set);
// Fetch items and other raw arguments that must stay on one line: refuses CR and LF.
[[nodiscard]] Status imap_validate_line(std::string_view text);
// "Invalid character in input: '\n'" for the character c.
std::string imap_invalid_character(char c);

// A sequence set ("1:5,9,12:*") as closed ranges, "*" as the largest number; nothing when malformed.
std::optional<std::vector<std::pair<uint32_t, uint32_t>>> imap_parse_sequence_set(std::string_view set);

// ---- the session ----

// The untagged responses a command reads, as they arrive; a command without one keeps none of them.
// All responses of one command together stay within the bounds of one response
// (imap::MAX_RESPONSE_BYTES, imap::MAX_RESPONSE_TOKENS): beyond, the command fails with "Unable to
// parse status response" and the connection is dropped.
using UntaggedSink = std::function<void(imap::Response&&)>;

struct CommandReply {
  imap::Response done;  // the tagged OK
};

struct SelectInfo {
  uint32_t exists = 0;
  std::optional<uint32_t> uidvalidity;
  std::optional<uint32_t> uidnext;
};

class ImapSession {
 public:
  // Connects (TLS from the first byte) and reads the greeting; not logged in yet.
  // Errors are plain descriptions (TLS layer / system); `imap_connect` wraps them.
  [[nodiscard]] static Result<ImapSession> open(const std::string& host, uint16_t port);

  // Sends "a<N> <line>" CR LF and reads up to its tagged response. A tagged NO gives "No Response: {}",
  // BAD "Bad Response: {}", a closed connection "Connection Lost". The line is sent as given: quote and
  // validate arguments first.
  [[nodiscard]] Result<CommandReply> command(std::string_view line, const UntaggedSink& sink = {});
  // As command(), for a line that ends in a literal announcement "{n}": after the server's "+"
  // continuation, `literal` is sent, then CR LF. A first answer other than "+" gives the description
  // `refusal` (when set) or that of the tagged answer.
  [[nodiscard]] Result<CommandReply> command_with_literal(std::string_view line, std::string_view literal,
                                                          std::optional<std::string_view> refusal = {},
                                                          const UntaggedSink& sink = {});

  // ---- the commands the operations use, each with its arguments quoted/validated ----
  [[nodiscard]] Status login(const std::string& user, const std::string& password);
  // SASL XOAUTH2 without initial response; every continuation gets the same answer, a bounded number
  // of times.
  [[nodiscard]] Status authenticate_xoauth2(const std::string& user, const std::string& access_token);
  [[nodiscard]] Result<SelectInfo> select(const std::string& mailbox);
  [[nodiscard]] Result<std::vector<imap::ListEntry>> list(const std::string& reference, std::string_view pattern);
  [[nodiscard]] Result<imap::StatusData> status(const std::string& mailbox, std::string_view items);
  [[nodiscard]] Status create(const std::string& mailbox);
  [[nodiscard]] Status delete_mailbox(const std::string& mailbox);
  [[nodiscard]] Status rename(const std::string& from, const std::string& to);
  // One item per message of the set (by sequence number, or by UID for uid_fetch) that the server
  // sent data for, in the order its data first came: repeated and split data (an unsolicited flag
  // update included) merged into it, data of other messages dropped.
  [[nodiscard]] Result<std::vector<imap::FetchItem>> fetch(std::string_view set, std::string_view items);
  [[nodiscard]] Result<std::vector<imap::FetchItem>> uid_fetch(std::string_view set, std::string_view items);
  // `criteria` is sent raw as pieces of line text and literal data, alternating: a text before a
  // literal ends in "{n}" (the literal waits for the server's "+") or "{n+}" (LITERAL+, sent at once).
  // Nothing is sent when any piece holds CR or LF.
  [[nodiscard]] Result<std::vector<uint32_t>> uid_search(const std::vector<std::string>& criteria);
  [[nodiscard]] Status uid_store(std::string_view set, std::string_view item);
  [[nodiscard]] Status uid_move(std::string_view set, const std::string& mailbox);
  [[nodiscard]] Status expunge();
  [[nodiscard]] Status uid_expunge(std::string_view set);
  // APPEND mailbox (flags) {n} + message. Refusal of the command line: "Could not append mail to mailbox".
  [[nodiscard]] Status append(const std::string& mailbox, std::string_view flags, std::string_view message);
  // Whether the server announced the capability (after login; asks with CAPABILITY when nothing was
  // announced yet).
  [[nodiscard]] Result<bool> has_capability(std::string_view name);
  // Whether the capabilities the server announced so far (after login) name `name`; never asks.
  [[nodiscard]] bool announced_capability(std::string_view name) const;
  // "LOGOUT"; its outcome is ignored; the connection is closed afterwards.
  void logout();
  // Closes without LOGOUT.
  void close();

  // The counter of the next tag ("a1" is the first command of the connection).
  uint32_t next_tag() const;

  ImapSession(ImapSession&&) noexcept;
  ImapSession& operator=(ImapSession&&) noexcept;
  ~ImapSession();

  struct Impl;

 private:
  friend Result<ImapSession> imap_connect_resolved(const AccountConfig& resolved);
  explicit ImapSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The start of every IMAP operation: resolve_credentials on a copy of the account, then
// imap_connect_resolved. Error texts are complete user texts.
[[nodiscard]] Result<ImapSession> imap_connect(const AccountConfig& account);
// SELECT with the operations' failure text "フォルダ選択に失敗しました ({folder}): {error}".
[[nodiscard]] Result<SelectInfo> imap_select_folder(ImapSession& session, const std::string& folder);
// Connect, then imap_select_folder: the first steps of every operation on one folder's messages.
// `info`, when given, receives what SELECT reported.
[[nodiscard]] Result<ImapSession> imap_open_folder(const AccountConfig& account, const std::string& folder,
                                                   SelectInfo* info = nullptr);
// The text of a refused LOGIN: the app-password hint when the server's description says the
// credentials are wrong (Gmail's hint for Google hosts), else "ログインに失敗しました: {}".
std::string imap_login_failure_text(const AccountConfig& account, const std::string& description);
// Connect and log in with an account whose credentials are already resolved (password or
// access_token filled in). TLS init, connection, OAuth and login texts of the session.
[[nodiscard]] Result<ImapSession> imap_connect_resolved(const AccountConfig& resolved);

// Header fetch items shared by the listing and searching operations.
inline constexpr const char* HEADER_FETCH_ITEMS = "(UID FLAGS BODY.PEEK[HEADER])";

}  // namespace brindlex
