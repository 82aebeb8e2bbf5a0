// The IMAP operations against the harness's Dovecot. Each test logs in as a user of its own, so its
// mailbox starts empty and tests can run in parallel.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mail/imap/imap.h"
#include "mail/imap/session.h"

// Search criteria below name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

// An unset variable reads as empty, so callers test both with empty(). Building a std::string from
// a null pointer would be undefined.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A macro because GTEST_SKIP and ASSERT_FALSE return from the function they stand in; inside a
// helper they would leave the helper and the test would run on. Without the servers variable the
// test is skipped, but once that is set, a missing port, password or tool path is a failure.
#define REQUIRE_DOVECOT()                                                                        \
  do {                                                                                           \
    if (env("BRINDLEX_TEST_SERVERS").empty()) GTEST_SKIP() << "servers not started";            \
    for (const char* v : {"BRINDLEX_TEST_IMAP_PORT", "BRINDLEX_TEST_IMAP_PASS", "BRINDLEX_TEST_LDA", \
                          "BRINDLEX_TEST_MAILDIR_ADD"})                                          \
      ASSERT_FALSE(env(v).empty()) << v << " is not set";                                        \
  } while (0)

// Six random bytes become twelve hex digits after "t-"; a byte 0x3f adds "3f". The name holds no
// quote or blank, which the shell commands below rely on when they put it between single quotes.
std::string random_user() {
  unsigned char b[6];
  RAND_bytes(b, sizeof b);
  std::string out = "t-";
  for (unsigned char c : b) {
    static const char* hex = "0123456789abcdef";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Needs REQUIRE_DOVECOT to have passed first, because std::stoi throws on an empty port. The SMTP
// fields are filled in only to complete the account; the operations tested here are IMAP ones.
AccountConfig account_for(const std::string& user, const std::string& host = "127.0.0.1") {
  AccountConfig a;
  a.id = "00000000-0000-4000-8000-00000000d00e";
  a.email = user + "@example.com";
  a.imap_host = host;
  a.imap_port = static_cast<uint16_t>(std::stoi(env("BRINDLEX_TEST_IMAP_PORT")));
  a.smtp_host = host;
  a.smtp_port = 1;
  a.username = user;
  a.password = env("BRINDLEX_TEST_IMAP_PASS");
  return a;
}

// Delivers one message with dovecot-lda (folder names here are our own constants).
void deliver(const std::string& user, const std::string& message, const std::string& folder = "") {
  // The folder argument is left out altogether when empty, rather than passed as an empty string.
  // Names are quoted but not escaped, so one with a single quote would break the command.
  std::string cmd = env("BRINDLEX_TEST_LDA") + " '" + user + "'" + (folder.empty() ? "" : " '" + folder + "'");
  FILE* p = ::popen(cmd.c_str(), "w");
  // Returns from this helper alone: the calling test is marked failed but goes on.
  ASSERT_NE(p, nullptr);
  std::fwrite(message.data(), 1, message.size(), p);
  // pclose closes the pipe, which ends the message, and waits for the command to exit. The message
  // is therefore handed over before the test makes its next IMAP call.
  ASSERT_EQ(::pclose(p), 0) << cmd;
}

// Many messages at once, written straight into the user's Maildir, in order (flags: Maildir letters).
void add_many(const std::string& user, const std::string& folder, const std::vector<std::string>& messages,
              const std::string& flags = "") {
  // The random suffix keeps tests running in parallel from sharing, and then deleting, one
  // directory.
  fs::path dir = fs::temp_directory_path() / ("brindlex-msgs-" + random_user());
  fs::create_directories(dir);
  std::string cmd = env("BRINDLEX_TEST_MAILDIR_ADD") + " '" + user + "' '" + folder + "'";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    fs::path f = dir / (std::to_string(i) + ".eml");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // command reads it. Binary mode leaves the CRLF line ends alone.
    std::ofstream(f, std::ios::binary) << messages[i];
    // Each argument is a path with optional flags after a colon, such as '.../0.eml:S'. Arguments
    // follow the order of the messages, and the tests count on UIDs being given in that order.
    cmd += " '" + f.string() + (flags.empty() ? "" : ":" + flags) + "'";
  }
  // EXPECT rather than ASSERT, so that the directory is removed even when the command fails.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  fs::remove_all(dir);
}

// The subject also goes into the Message-ID and the body, so different subjects make different
// messages. It is written without header encoding, so pass ASCII. The date is the same for all,
// which leaves arrival order to tell messages apart.
std::string simple_message(const std::string& subject, const std::string& from = "Sender <sender@example.com>") {
  return "From: " + from + "\r\nTo: rcpt@example.com\r\nSubject: " + subject +
         "\r\nDate: Tue, 05 Mar 2024 09:15:00 +0900\r\nMessage-ID: <" + subject + "@example.com>\r\n\r\nbody of " +
         subject + "\r\n";
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the content.
std::vector<std::string> subjects(const std::vector<MessageMeta>& metas) {
  std::vector<std::string> out;
  for (const auto& m : metas) out.push_back(m.subject);
  return out;
}

// On failure this records the error and returns an empty T, and the test carries on. Check the
// size with ASSERT before indexing what it returns.
template <class T>
T ok(Result<T> r) {
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.has_value() ? std::move(*r) : T{};
}
void ok(const Status& s) { EXPECT_TRUE(s.has_value()) << s.error(); }

// Folders are created and renamed to by their readable names, but addressed afterwards by the
// server's name in modified UTF-7, where a literal & is written "&-".
TEST(DovecotFolders, ListCreateRenameDeleteWithJapaneseNames) {
  REQUIRE_DOVECOT();
  auto a = account_for(random_user(), "localhost");
  ok(imap_create_folder(a, "日本語"));
  ok(imap_create_folder(a, "プロジェクト.報告&議事"));
  ok(imap_create_folder(a, "a[b"));  // listed as a bare atom
  auto folders = ok(imap_list_folders(a));
  // Guards folders[0] below; INBOX has to come first whatever the order of the rest.
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders[0].name, "INBOX");
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& f : folders) names.emplace_back(f.name, f.display_name);
  // The parent "プロジェクト" is expected although only its child was created, because "." is the
  // delimiter and splits the name into two levels.
  for (const auto& want : std::vector<std::pair<std::string, std::string>>{
           {"&ZeVnLIqe-", "日本語"},
           {"&MNcw7TC4MKcwrzDI-", "プロジェクト"},
           {"&MNcw7TC4MKcwrzDI-.&WDFUSg-&-&i3BOiw-", "プロジェクト.報告&議事"},
           {"Trash", "Trash"},
           {"a[b", "a[b"},
           {"Junk", "Junk"}})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want.second;
  // Starts at 2 because INBOX at index 0 stands outside the sorting. The comparison is strict, so
  // a folder listed twice fails too.
  for (std::size_t i = 2; i < folders.size(); ++i) EXPECT_LT(folders[i - 1].name, folders[i].name);
  for (const auto& f : folders) EXPECT_EQ(f.delimiter, ".");

  // The old name is the encoded one from the listing, the new name is readable text.
  ok(imap_rename_folder(a, "&ZeVnLIqe-", "名前変更"));
  // Creating the new name must fail, which shows that the rename really made that folder.
  auto created_again = imap_create_folder(a, "名前変更");
  ASSERT_FALSE(created_again.has_value());
  EXPECT_TRUE(created_again.error().starts_with("フォルダ作成に失敗しました: No Response: ")) << created_again.error();
  // This is "名前変更" in encoded form. The second delete fails because the first one worked.
  ok(imap_delete_folder(a, "&VA1STVkJZvQ-"));
  auto gone = imap_delete_folder(a, "&VA1STVkJZvQ-");
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().starts_with("フォルダ削除に失敗しました: No Response: ")) << gone.error();
  auto renamed_missing = imap_rename_folder(a, "NoSuch", "x");
  ASSERT_FALSE(renamed_missing.has_value());
  EXPECT_TRUE(renamed_missing.error().starts_with("フォルダ名の変更に失敗しました: No Response: "));

  folders = ok(imap_list_folders(a));
  bool has_old = false, has_new = false;
  for (const auto& f : folders) {
    has_old |= f.display_name == "日本語";
    has_new |= f.display_name == "名前変更";
  }
  EXPECT_FALSE(has_old);
  EXPECT_FALSE(has_new);
}

// Three unread messages and one stored with the Maildir flag S (seen) must count as 3, not 4.
TEST(DovecotFolders, UnreadCounts) {
  REQUIRE_DOVECOT();
  std::string user = random_user();
  auto a = account_for(user);
  for (int i = 0; i < 3; ++i) deliver(user, simple_message("unread" + std::to_string(i)));
  add_many(user, "INBOX", {simple_message("read")}, "S");
  deliver(user, simple_message("junk"), "Junk");
  auto counts = ok(imap_unread_counts(a));
  // Returns nullopt for a folder that is not listed, so Trash must be present with 0 and cannot
  // pass by being absent.
  auto find = [&](const std::string& name) -> std::optional<uint32_t> {
    for (const auto& c : counts)
      if (c.folder == name) return c.unseen;
    return std::nullopt;
  };
  EXPECT_EQ(find("INBOX"), 3u);
  EXPECT_EQ(find("Junk"), 1u);
  EXPECT_EQ(find("Trash"), 0u);
}

TEST(DovecotLists, NewestFirstWithLimits) {
  REQUIRE_DOVECOT();
  std::string user = random_user();
  auto a = account_for(user);
  std::vector<std::string> messages;
  char name[16];
  for (int i = 1; i <= 300; ++i) {
    // Zero padding makes the search for "m2" below exact: it matches m200 to m299, while message 2
    // is "m002" and does not match.
    std::snprintf(name, sizeof name, "m%03d", i);
    messages.push_back(simple_message(name));
  }
  add_many(user, "INBOX", messages);

  // In a new mailbox the 300 messages get UIDs 1 to 300, so the newest fifty run from 300 down to
  // 251.
  auto fifty = ok(imap_list_messages(a, "INBOX", 50));
  ASSERT_EQ(fifty.size(), 50u);
  EXPECT_EQ(fifty.front().uid, 300u);
  EXPECT_EQ(fifty.back().uid, 251u);
  EXPECT_EQ(fifty.front().subject, "m300");
  EXPECT_EQ(fifty.back().subject, "m251");
  EXPECT_TRUE(std::is_sorted(fifty.begin(), fifty.end(), [](auto& x, auto& y) { return x.uid > y.uid; }));
  EXPECT_EQ(fifty.front().from_name, "Sender");
  EXPECT_EQ(fifty.front().from_addr, "sender@example.com");
  // The sender's +09:00 offset is kept rather than converted to UTC.
  EXPECT_EQ(fifty.front().date, "2024-03-05T09:15:00+09:00");
  EXPECT_FALSE(fifty.front().seen);  // listing peeks

  // A limit of 0 still gives one message, the newest.
  auto one = ok(imap_list_messages(a, "INBOX", 0));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].subject, "m300");
  EXPECT_EQ(ok(imap_list_messages(a, "INBOX", 1000)).size(), 300u);
  EXPECT_TRUE(ok(imap_list_messages(a, "Junk", 50)).empty());

  // A hundred subjects match, and the limit keeps the five newest of them.
  auto found = ok(imap_search(a, "INBOX", "m2", 5));
  EXPECT_EQ(subjects(found), (std::vector<std::string>{"m299", "m298", "m297", "m296", "m295"}));
  EXPECT_TRUE(ok(imap_search(a, "INBOX", "no such words", 50)).empty());

  auto missing = imap_list_messages(a, "NoSuchFolder", 50);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("フォルダ選択に失敗しました (NoSuchFolder): No Response: ")) << missing.error();
  // Listing never marked anything read.
  EXPECT_EQ(ok(imap_advanced_search(a, "INBOX", SearchCriteria{.unseen = true}, 1000)).size(), 300u);
}

TEST(DovecotLists, JapaneseMessagesAndSearches) {
  REQUIRE_DOVECOT();
  std::string user = random_user();
  auto a = account_for(user);
  // ISO-2022-JP subject and sender name, as Japanese mailers write them.
  deliver(user,
          "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>\r\n"
          "To: rcpt@example.com\r\n"
          "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsJE43b0w+GyhC?=\r\n"
          "Date: Mon, 01 Apr 2024 18:30:00 -0000\r\n"
          "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n"
          "\x1b$BK\\J8\x1b(B\r\n");
  deliver(user, simple_message("plain english", "Bob <bob@example.com>"));
  // The newest comes first, so the Japanese message, delivered earlier, is at index 1.
  auto list = ok(imap_list_messages(a, "INBOX", 50));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].subject, "日本語の件名");
  EXPECT_EQ(list[1].from_name, "山田");
  EXPECT_EQ(list[1].from_addr, "yamada@example.jp");
  // An offset of -0000 in the header comes out as Z.
  EXPECT_EQ(list[1].date, "2024-04-01T18:30:00Z");

  // The query is UTF-8 while the stored subject is encoded ISO-2022-JP, so a match needs the
  // header decoded before comparing.
  EXPECT_EQ(subjects(ok(imap_search(a, "INBOX", "日本語", 50))), (std::vector<std::string>{"日本語の件名"}));
  EXPECT_EQ(subjects(ok(imap_advanced_search(a, "INBOX", SearchCriteria{.subject = "件名"}, 50))),
            (std::vector<std::string>{"日本語の件名"}));
  EXPECT_EQ(subjects(ok(imap_advanced_search(a, "INBOX", SearchCriteria{.from = "bob"}, 50))),
            (std::vector<std::string>{"plain english"}));
  EXPECT_EQ(ok(imap_advanced_search(a, "INBOX", SearchCriteria{.since = "2000-01-01"}, 50)).size(), 2u);
  EXPECT_TRUE(ok(imap_advanced_search(a, "INBOX", SearchCriteria{.since = "2999-01-01"}, 50)).empty());
  // Criteria with no field set match every message instead of none.
  EXPECT_EQ(ok(imap_advanced_search(a, "INBOX", SearchCriteria{}, 50)).size(), 2u);

  // A line break in a query is refused with an error that spells it as a backslash and an n.
  auto bad = imap_search(a, "INBOX", "two\nlines", 50);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "検索に失敗しました: Invalid character in input: '\\n'");
}

// UIDs follow delivery: "first" is 1 and "second" is 2, so in the newest-first list they stand at
// index 1 and 0.
TEST(DovecotActions, FlagsAndPlainMoves) {
  REQUIRE_DOVECOT();
  std::string user = random_user();
  auto a = account_for(user);
  ok(imap_create_folder(a, "作業"));
  deliver(user, simple_message("first"));
  deliver(user, simple_message("second"));

  ok(imap_set_seen(a, "INBOX", 1, true));
  ok(imap_set_flagged(a, "INBOX", 1, true));
  ok(imap_set_seen(a, "INBOX", 1, false));  // -FLAGS keeps the star
  auto list = ok(imap_list_messages(a, "INBOX", 50));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].uid, 1u);
  EXPECT_FALSE(list[1].seen);
  EXPECT_TRUE(list[1].flagged);
  ok(imap_set_flagged(a, "INBOX", 1, false));
  ok(imap_set_seen(a, "INBOX", 2, true));
  list = ok(imap_list_messages(a, "INBOX", 50));
  EXPECT_FALSE(list[1].flagged);
  EXPECT_TRUE(list[0].seen);

  // The target is the encoded name of "作業", the folder created above.
  ok(imap_move_message(a, "INBOX", 2, "&T1xpbQ-"));
  EXPECT_EQ(subjects(ok(imap_list_messages(a, "INBOX", 50))), (std::vector<std::string>{"first"}));
  EXPECT_EQ(subjects(ok(imap_list_messages(a, "&T1xpbQ-", 50))), (std::vector<std::string>{"second"}));

  auto to_nowhere = imap_move_message(a, "INBOX", 1, "NoSuchFolder");
  ASSERT_FALSE(to_nowhere.has_value());
  EXPECT_TRUE(to_nowhere.error().starts_with("移動に失敗しました: No Response: ")) << to_nowhere.error();
  // UIDs start at 1, so the server rejects 0 as malformed: the error says Bad where a missing
  // folder gives No.
  auto uid0 = imap_set_seen(a, "INBOX", 0, true);
  ASSERT_FALSE(uid0.has_value());
  EXPECT_TRUE(uid0.error().starts_with("フラグ更新に失敗しました: Bad Response: ")) << uid0.error();
  // Here selecting the folder fails, so the error is about the selection and not about the flag
  // update.
  auto no_folder = imap_set_flagged(a, "NoSuchFolder", 1, true);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().starts_with("フォルダ選択に失敗しました (NoSuchFolder): No Response: "));
}

TEST(DovecotActions, SpecialFoldersAndTrashPurge) {
  REQUIRE_DOVECOT();
  std::string user = random_user();
  auto a = account_for(user);
  for (const char* s : {"spam", "keep", "bin", "other"}) deliver(user, simple_message(s));

  // UIDs 1 to 4 follow the delivery order and stay put as other messages leave, so each call can
  // use the number its message started with. Sequence numbers would shift after every move.
  ok(imap_report_spam(a, "INBOX", 1));
  ok(imap_archive_message(a, "INBOX", 2));
  ok(imap_move_to_trash(a, "INBOX", 3));
  ok(imap_move_to_trash(a, "INBOX", 4));
  EXPECT_TRUE(ok(imap_list_messages(a, "INBOX", 50)).empty());
  EXPECT_EQ(subjects(ok(imap_list_messages(a, "Junk", 50))), (std::vector<std::string>{"spam"}));
  EXPECT_EQ(subjects(ok(imap_list_messages(a, "Archive", 50))), (std::vector<std::string>{"keep"}));
  auto trash = ok(imap_list_messages(a, "Trash", 50));
  // "other" was moved last and so is listed first. This must be an ASSERT because trash[0] and
  // trash[1] are used below.
  ASSERT_EQ(subjects(trash), (std::vector<std::string>{"other", "bin"}));

  // Another client marked "other" \Deleted without expunging it; purging "bin" must leave it.
  {
    // Uses the session directly to set the flag alone. It logs out without an expunge, so the
    // message is still there, marked, when the purge runs.
    auto s = imap_connect(a);
    ASSERT_TRUE(s.has_value()) << s.error();
    ASSERT_TRUE(s->select("Trash").has_value());
    ASSERT_TRUE(s->uid_store(std::to_string(trash[0].uid), "+FLAGS (\\Deleted)").has_value());
    s->logout();
  }
  // With the trash itself as the source folder, the message is deleted for good instead of moved.
  // Only its own UID may be expunged, or "other" would go with it.
  ok(imap_move_to_trash(a, "Trash", trash[1].uid));
  EXPECT_EQ(subjects(ok(imap_list_messages(a, "Trash", 50))), (std::vector<std::string>{"other"}));

  // A folder name differing from the trash only in letter case is not the trash: the message moves.
  auto wrong_case = imap_move_to_trash(a, "TRASH", trash[0].uid);
  ASSERT_FALSE(wrong_case.has_value());
  EXPECT_TRUE(wrong_case.error().starts_with("フォルダ選択に失敗しました (TRASH): ")) << wrong_case.error();
}

// A refused login must give the fixed advice about app passwords, compared in full, rather than
// the server's own reply.
TEST(DovecotLogin, WrongPasswordGivesTheHint) {
  REQUIRE_DOVECOT();
  auto a = account_for(random_user());
  a.password = "wrong";
  auto r = imap_list_folders(a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "ログインに失敗しました: 認証情報が無効です。多くのプロバイダでは通常のパスワードではなく「アプリパスワード」の発行が必要です。");
  auto quoted = account_for(random_user());
  // The quote and the backslash are the two characters that need escaping in an IMAP quoted
  // string. The password is wrong as well, so this shows that the login fails, not that the
  // escaping is right.
  quoted.password = "a\"b\\c";
  EXPECT_FALSE(imap_test_connection(quoted).has_value());
  // The counterpart with the right password, so that the failures above cannot come from an
  // unreachable server.
  EXPECT_TRUE(imap_test_connection(account_for(random_user(), "localhost")).has_value());
}

}  // namespace
}  // namespace brindlex
