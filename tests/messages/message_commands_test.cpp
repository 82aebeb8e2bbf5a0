// The reading and saving commands through the real dispatcher, against the scripted IMAP server.
#include <sqlite3.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "commands/bridge.h"
#include "imap/imap_fake.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::C;
using testing::CommandClient;
using testing::FakeTlsServer;
using testing::S;
using testing::Script;
using testing::operator+;

// These 20 bytes are the default message. Its Subject header is "x", so a file name built from a
// case's own subject shows that the name comes from the command's argument and not from the mail.
const std::string kRaw = "Subject: x\r\n\r\nbody\r\n";

json account_json(uint16_t port) { return testing::account_json(testing::fake_account(port)); }

// Plays one whole session in tag order: login, SELECT as a2, the fetch as a3 and LOGOUT as a4. The
// tags are fixed text, so one more or one fewer command from the client breaks the match.
Script fetch_raw_script(uint32_t uid, const std::string& raw = kRaw) {
  // The number in braces is the literal's length in bytes and must equal raw.size(), {20} for
  // kRaw. The client takes that many bytes as the message and then expects the closing
  // parenthesis.
  std::string item = "* 1 FETCH (UID " + std::to_string(uid) + " RFC822 {" + std::to_string(raw.size()) + "}\r\n" +
                     raw + ")";
  return testing::logged_in() + testing::select_ok(2, "\"INBOX\"", 1) +
         Script{{C, "a3 UID FETCH " + std::to_string(uid) + " (UID RFC822)"}, {S, item}, {S, "a3 OK Fetch completed."}} +
         testing::logout(4);
}

TEST(SaveEml, FileNameFromTheSubject) {
  struct Case {
    std::string subject;
    std::string file;
  } cases[] = {
      {"Re: a/b", "Re_ a_b.eml"},
      {"", "mail-42.eml"},
      {"   ", "mail-42.eml"},
      {"\u3000", "mail-42.eml"},
      {"\v\u0085", "mail-42.eml"},  // white space that GLib does not count as such
      {" padded ", " padded .eml"},  // used as received, not trimmed
  };
  for (const auto& c : cases) {
    // Each case gets its own server, since a script covers one session, and its own client. Four
    // cases expect plain mail-42.eml, which holds only while no earlier case has left a file of
    // that name in the same Downloads folder.
    FakeTlsServer server(fetch_raw_script(42));
    CommandClient client;
    json saved = client.value("save_eml",
                              {{"account", account_json(server.port())}, {"folder", "INBOX"}, {"uid", 42}, {"subject", c.subject}});
    ASSERT_TRUE(saved.is_string()) << saved.dump();
    EXPECT_EQ(fs::path(saved.get<std::string>()), client.app().downloads_path() / c.file) << saved.dump();
    EXPECT_EQ(server.finish(), std::vector<std::string>{}) << c.subject;
  }
}

TEST(SaveEml, FailedFetchSavesNothingEvenWithoutDownloads) {
  // The script ends at the refused SELECT, with no LOGOUT, so the client is expected to drop the
  // session there.
  Script script = testing::logged_in() + Script{{C, "a2 SELECT \"INBOX\""}, {S, "a2 NO Mailbox doesn't exist: INBOX"}};
  FakeTlsServer server(script);
  CommandClient client;
  // Both the fetch and the folder lookup would fail here, so the error text shows which ran first:
  // the SELECT error must be reported, not "unknown path".
  client.app().fail_download_dir("unknown path");
  auto r = client.call("save_eml",
                       {{"account", account_json(server.port())}, {"folder", "INBOX"}, {"uid", 42}, {"subject", "s"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "フォルダ選択に失敗しました (INBOX): No Response: Mailbox doesn't exist: INBOX");
  // Passes when the folder is absent or when it is there but empty. The exists test comes first
  // because is_empty throws on a missing path.
  EXPECT_FALSE(fs::exists(client.app().downloads_path()) && !fs::is_empty(client.app().downloads_path()));
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

// The `json` column of the cached body, read straight from the database file.
std::optional<std::string> cached_body_row(const fs::path& db_file, uint32_t uid) {
  // The result stays nullopt if the file can't be opened or has no row for the uid. Opening
  // read-only also means a missing database is not created by the check itself.
  sqlite3* db = nullptr;
  std::optional<std::string> row;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT json FROM bodies WHERE uid = ?1", -1, &s, nullptr);
    // The query filters on uid alone, not on account or folder, which is enough while a test
    // caches a single message.
    sqlite3_bind_int64(s, 1, uid);
    if (sqlite3_step(s) == SQLITE_ROW)
      row.emplace(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_bytes(s, 0));
    // The statement has to be finalized before the close, or sqlite3_close refuses with
    // SQLITE_BUSY and the connection stays open.
    sqlite3_finalize(s);
  }
  // Also needed when the open failed, because SQLite usually hands back a handle even then.
  sqlite3_close(db);
  return row;
}

// A body with escapes of every kind is written once: the cache row is the answer's text byte for byte,
// and the bridge wraps that answer in its own buffer.
TEST(GetMessage, AnswerIsTheCachedRowAndTheBridgeWrapsItInPlace) {
  std::string html = "<p>\"quoted\" \\ tab\there</p>\r\n";
  // The rows add about 55 kB. That keeps the answer far beyond a string's inline storage, where a
  // move would change data() and the buffer check below would mean nothing.
  for (int i = 0; i < 2000; ++i) html += "<tr><td>row " + std::to_string(i) + "</td></tr>\r\n";
  const std::string raw = "Subject: =?UTF-8?B?5pel5pys6Kqe?=\r\nFrom: A <a@example.org>\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: text/html; charset=utf-8\r\n\r\n" + html;
  FakeTlsServer server(fetch_raw_script(42, raw));
  CommandClient client;
  // Uses call rather than value, to keep the answer's own text for the byte comparisons.
  Answer answer = client.call("get_message", {{"account", account_json(server.port())}, {"folder", "INBOX"}, {"uid", 42}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  json body = json::parse(*answer);
  EXPECT_EQ(body["subject"], "日本語");
  EXPECT_TRUE(body["html"].get<std::string>().starts_with("<p>\"quoted\" \\ tab\there</p>")) << body["html"];
  EXPECT_EQ(cached_body_row(client.app().data_path() / "cache.sqlite", 42), *answer);

  // The text is copied before the answer is moved away. The pointer is afterwards only compared,
  // never read through.
  const std::string value = *answer;
  const char* buffer = answer->data();
  std::string envelope = bridge_envelope(std::move(answer));
  EXPECT_EQ(envelope, "{\"ok\":true,\"value\":" + value + "}");
  // The envelope is 20 bytes longer than the value: 19 in front and the closing brace. The pointer
  // can stay the same only if the answer's string already had room for them.
  EXPECT_EQ(envelope.data(), buffer) << "the answer was copied into a new buffer";
}

TEST(GetMessage, UnresolvableDataDirectoryAnswersAtOnce) {
  // a server that expects no connection at all
  FakeTlsServer server(Script{});
  CommandClient client;
  client.app().fail_app_data_dir("no home");
  auto r = client.call("get_message", {{"account", account_json(server.port())}, {"folder", "INBOX"}, {"uid", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "データディレクトリの取得に失敗しました: no home");
  // The data directory is resolved before any connection is made, so the server has not seen a
  // single line.
  EXPECT_TRUE(server.client_lines().empty());
}

}  // namespace
}  // namespace brindlex
