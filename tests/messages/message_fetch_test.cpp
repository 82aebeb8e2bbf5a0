/*
 * Checks fetching whole messages, raw sources and attachments, and saving drafts, by calling the
 * IMAP functions directly against a scripted server. Each test joins script pieces for login,
 * SELECT, the command under test and, where the session ends normally, LOGOUT. The pieces carry
 * fixed tags, so they must be joined in the order the client sends its commands. After the call a
 * test compares the result or the exact error text, then calls finish() on the server, where an
 * empty list means the conversation went as scripted.
 */
#include <gtest/gtest.h>

#include "imap/imap_fake.h"
#include "mail/imap/imap.h"
#include "mail/mime/mime.h"
#include "model/records_json.h"

namespace brindlex {
namespace {

using testing::C;
using testing::close_connection;
using testing::fake_account;
using testing::FakeTlsServer;
using testing::logged_in;
using testing::logout;
using testing::S;
using testing::Script;
using testing::select_ok;
using Problems = std::vector<std::string>;
using testing::operator+;

// A text part and one attachment. The base64 line of 12 characters decodes to the 9 bytes
// "%PDF-1.4\n", the size and content expected below. The two file names differ on purpose: the
// result must be report.pdf from Content-Disposition, not a.pdf from Content-Type.
const std::string kMessage =
    "From: Taro <taro@example.jp>\r\n"
    "To: you@example.jp\r\n"
    "Subject: =?UTF-8?B?5Lya6K2w?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "hello\r\n"
    "--b\r\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--b--\r\n";

// Builds the untagged answer that carries a message as a literal. The length is counted from the
// message in bytes, so samples can be edited freely. seq is the position in the folder and is
// independent of uid.
std::string fetch_item(int seq, uint32_t uid, const std::string& message) {
  return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " RFC822 {" +
         std::to_string(message.size()) + "}\r\n" + message + ")";
}

// The fetch step as a3, following login and SELECT. The untagged lines are served in the order
// given, and an empty list gives a fetch that completes without any item.
Script fetch_ok(uint32_t uid, std::vector<std::string> untagged) {
  Script s{{C, "a3 UID FETCH " + std::to_string(uid) + " (UID RFC822)"}};
  for (auto& u : untagged) s.push_back({S, std::move(u)});
  s.push_back({S, "a3 OK Fetch completed."});
  return s;
}

TEST(GetMessage, TakesTheItemOfTheRequestedUid) {
  // another client changed flags of message 1 just before: its FETCH comes first
  FakeTlsServer server(logged_in() + select_ok(2, "\"INBOX\"", 3) +
                       fetch_ok(42, {"* 1 FETCH (FLAGS (\\Seen \\Flagged))", "* 2 FETCH (UID 41 FLAGS (\\Seen))",
                                     fetch_item(3, 42, kMessage)}) +
                       logout(4));
  // Three FETCH items arrive: one without a UID, one for UID 41 and the wanted one for 42. Taking
  // the first item, or the first with a UID, would give an answer without a message.
  auto body = imap_get_message(fake_account(server.port()), "INBOX", 42);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->uid, 42u);
  EXPECT_EQ(body->subject, "会議");
  EXPECT_EQ(body->from_name, "Taro");
  // The line break before the next boundary belongs to the boundary, so the text is "hello"
  // without CRLF.
  EXPECT_EQ(body->text, "hello");
  ASSERT_EQ(body->attachments.size(), 1u);
  EXPECT_EQ(body->attachments[0], (AttachmentMeta{"report.pdf", 9, "application/pdf"}));
  EXPECT_EQ(server.finish(), Problems{});
}

// get_message's answer is the body of imap_get_message written as JSON, whether its text comes with
// the message, is made from a small HTML body, or from a big one on a thread of its own.
TEST(GetMessage, AnswerIsTheBodyAsJson) {
  // Has no text part, so the body's text has to be made from the HTML.
  auto html_only = [](const std::string& html) {
    return "From: News <news@example.org>\r\nSubject: letter\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n";
  };
  // Grows to at least 600,000 bytes to reach the path with its own thread. If the size at which
  // that path starts is raised above this, the case still passes but no longer covers it.
  std::string big;
  for (int i = 0; big.size() < 600'000; ++i)
    big += "<table><tr><td><p class=\"x\">Item " + std::to_string(i) + " &amp; more</p></td></tr></table>\r\n";
  const std::string messages[] = {kMessage, html_only("<p>short &lt;one&gt;</p><br>next"), html_only(big)};
  for (const auto& message : messages) {
    // Builds a fresh script each time, because the two calls open a session each and so need a
    // server each.
    auto script = [&] { return logged_in() + select_ok(2, "\"INBOX\"", 3) + fetch_ok(42, {fetch_item(3, 42, message)}) + logout(4); };
    FakeTlsServer one(script()), other(script());
    auto body = imap_get_message(fake_account(one.port()), "INBOX", 42);
    auto answer = imap_get_message_json(fake_account(other.port()), "INBOX", 42);
    ASSERT_TRUE(body && answer) << message.size();
    // The body is moved into the writer, so nothing may read it after this line. Comparing bytes
    // rather than parsed JSON also pins field order and escaping.
    EXPECT_EQ(*answer, message_body_to_json_bytes(std::move(*body))) << message.size();
    EXPECT_EQ(one.finish(), Problems{});
    EXPECT_EQ(other.finish(), Problems{});
  }
  // The fetch completes with OK but without an item, which must become the not-found error and not
  // an empty answer.
  FakeTlsServer missing(logged_in() + select_ok(2, "\"INBOX\"", 3) + fetch_ok(42, {}) + logout(4));
  auto none = imap_get_message_json(fake_account(missing.port()), "INBOX", 42);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "メッセージが見つかりませんでした");
}

// The same server answers go through both readers. Reading a parsed message tells a missing item
// from an item without data, while the raw reader reports an empty body in all three cases.
TEST(WholeFetch, MissingItemsAndData) {
  struct Case {
    const char* label;
    std::vector<std::string> untagged;
    std::string get_error, raw_error;
  } cases[] = {
      {"no item", {}, "メッセージが見つかりませんでした", "本文が空です"},
      {"only another message's item", {"* 1 FETCH (UID 7 FLAGS ())"}, "メッセージが見つかりませんでした", "本文が空です"},
      {"item without message data", {"* 3 FETCH (UID 42 FLAGS (\\Seen))"}, "本文が空です", "本文が空です"},
  };
  for (const auto& c : cases) {
    for (bool raw : {false, true}) {
      // no LOGOUT after these failures
      FakeTlsServer server(logged_in() + select_ok(2, "\"INBOX\"", 3) + fetch_ok(42, c.untagged));
      std::string error = raw ? imap_fetch_raw(fake_account(server.port()), "INBOX", 42).error()
                              : imap_get_message(fake_account(server.port()), "INBOX", 42).error();
      EXPECT_EQ(error, raw ? c.raw_error : c.get_error) << c.label;
      EXPECT_EQ(server.finish(), Problems{}) << c.label;
    }
  }
}

// The prefix of the error names the step that failed. What follows comes from the server: NO turns
// into "No Response: ", BAD into "Bad Response: ", each with the server's text, and a closed
// connection into "Connection Lost".
TEST(WholeFetch, ServerRefusals) {
  struct Case {
    const char* label;
    Script after_login;
    std::string error;
  } cases[] = {
      {"select",
       {{C, "a2 SELECT \"Archive/2024\""}, {S, "a2 NO Mailbox doesn't exist: Archive/2024"}},
       "フォルダ選択に失敗しました (Archive/2024): No Response: Mailbox doesn't exist: Archive/2024"},
      {"fetch",
       select_ok(2, "\"Archive/2024\"", 1) + Script{{C, "a3 UID FETCH 42 (UID RFC822)"}, {S, "a3 BAD Error in IMAP command"}},
       "本文取得に失敗しました: Bad Response: Error in IMAP command"},
      {"dropped during fetch", select_ok(2, "\"Archive/2024\"", 1) + Script{{C, "a3 UID FETCH 42 (UID RFC822)"}, close_connection()},
       "本文取得に失敗しました: Connection Lost"},
  };
  for (const auto& c : cases) {
    FakeTlsServer server(logged_in() + c.after_login);
    // The folder is quoted in the SELECT line but appears without quotes in the error.
    auto r = imap_get_message(fake_account(server.port()), "Archive/2024", 42);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
    EXPECT_EQ(server.finish(), Problems{}) << c.label;
  }
}

TEST(FetchRaw, GivesTheBytesAsServed) {
  // Bare LF line ends and a base64 body show that nothing is changed: no CRLF is put in, and
  // "AAEC" stays as it is instead of becoming the bytes 0, 1, 2.
  std::string lf_message = "Subject: x\nContent-Transfer-Encoding: base64\n\nAAEC\n";
  FakeTlsServer server(logged_in() + select_ok(2, "\"INBOX\"", 1) + fetch_ok(5, {fetch_item(1, 5, lf_message)}) +
                       logout(4));
  auto raw = imap_fetch_raw(fake_account(server.port()), "INBOX", 5);
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(*raw, lf_message);
  EXPECT_EQ(server.finish(), Problems{});
}

// Indexes count from zero, so with one attachment 0 is found and 1 is the first value out of
// range. Both scripts include LOGOUT: a bad index is no reason to break off the session.
TEST(FetchAttachment, ByIndexAfterLogout) {
  struct Case {
    std::size_t index;
    std::optional<std::pair<std::string, std::string>> result;
  } cases[] = {
      {0, std::pair<std::string, std::string>{"report.pdf", "%PDF-1.4\n"}},
      {1, std::nullopt},  // as many as there are attachments: none left
  };
  for (const auto& c : cases) {
    FakeTlsServer server(logged_in() + select_ok(2, "\"INBOX\"", 1) + fetch_ok(42, {fetch_item(1, 42, kMessage)}) +
                         logout(4));
    auto r = imap_fetch_attachment(fake_account(server.port()), "INBOX", 42, c.index);
    if (c.result) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.result);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "指定した添付が見つかりませんでした");
    }
    EXPECT_EQ(server.finish(), Problems{}) << c.index;
  }
}

TEST(SaveDraft, RefusalsAndMissingFolder) {
  DraftInput d;
  d.to = "you@example.jp";
  d.bcc = "hidden@example.jp";
  d.subject = "draft";
  d.body = "text";
  // Port 1 is never contacted. This account only serves to build the message locally and learn its
  // size.
  AccountConfig probe_account = fake_account(1);
  auto built = build_message(probe_account, d);
  ASSERT_TRUE(built);
  // The size must match that of the message imap_save_draft builds on its own later. The test
  // therefore relies on two builds of one draft having equal length, also when they are made at
  // different moments.
  std::string append_line = "a3 APPEND \"INBOX.Drafts\" () {" + std::to_string(built->bytes.size()) + "}";
  // No folder is flagged as the drafts folder, so INBOX.Drafts has to be recognised by its name,
  // below INBOX with "." as the separator.
  Script list = {{C, "a2 LIST \"\" *"},
                 {S, "* LIST (\\HasNoChildren) \".\" INBOX"},
                 {S, "* LIST (\\HasNoChildren) \".\" INBOX.Drafts"},
                 {S, "a2 OK List completed."}};
  // In the first case the server answers APPEND with NO where it could have asked for the data,
  // and the script expects no message bytes after that. In the second, neither INBOX nor the
  // unselectable Other may be taken for a drafts folder.
  struct Case {
    const char* label;
    Script after_login;
    std::string error;
  } cases[] = {
      {"append refused before the data", list + Script{{C, append_line}, {S, "a3 NO [OVERQUOTA] Quota exceeded"}},
       "下書き保存に失敗しました: "},
      {"no drafts folder",
       {{C, "a2 LIST \"\" *"}, {S, "* LIST () \"/\" INBOX"}, {S, "* LIST (\\Noselect) \"/\" Other"}, {S, "a2 OK"}},
       "下書きフォルダが見つかりませんでした"},
      {"list refused", {{C, "a2 LIST \"\" *"}, {S, "a2 BAD no"}}, "フォルダ一覧の取得に失敗しました: Bad Response: no"},
  };
  for (const auto& c : cases) {
    FakeTlsServer server(logged_in() + c.after_login);
    AccountConfig acc = fake_account(server.port());
    auto r = imap_save_draft(acc, d);
    ASSERT_FALSE(r) << c.label;
    // An expected error that ends in ": " is only a prefix, used where the rest of the text is
    // left open. The others must match in full.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.label << ": " << r.error();
    else
      EXPECT_EQ(r.error(), c.error) << c.label;
    EXPECT_EQ(server.finish(), Problems{}) << c.label;
  }
}

TEST(SaveDraft, CompositionFailsBeforeConnecting) {
  DraftInput d;
  // With Cc and Bcc unset as well, the draft has no recipient at all.
  d.to = "";
  d.subject = "s";
  d.body = "b";
  // nothing listens on port 1: a connection attempt would give a connection error instead
  auto r = imap_save_draft(fake_account(1), d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "メール組み立てに失敗しました: missing destination address, invalid envelope");
}

}  // namespace
}  // namespace brindlex
