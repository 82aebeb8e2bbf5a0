// The folder commands and test_connection through the real dispatcher, against the test Dovecot.
#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mail/imap/imap.h"
#include "model/record_readers.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using nlohmann::json;
using testing::CommandClient;

// Compared as a whole, not by prefix, so a change of one character in the answer's wording fails
// the login test.
const char* const GENERIC_LOGIN_HINT =
    "ログインに失敗しました: 認証情報が無効です。多くのプロバイダでは通常のパスワードではなく「アプリパスワード」の発行が必要です。";

// The entry of a folder list whose field `key` equals `value`, or null.
json find_folder(const json& folders, const std::string& key, const std::string& value) {
  // CommandClient::value hands back a failed command as an "ERROR: ..." string, not an array.
  // Answering null for it lets the caller's assertion print that string instead of at() throwing
  // on a non-object.
  if (!folders.is_array()) return nullptr;
  for (const auto& f : folders)
    if (f.at(key) == value) return f;
  return nullptr;
}

// rfind with position 0 can match only at the very start, so the rest of a long text is not
// searched. An empty prefix matches every string.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Dovecot ends its NO texts with the time it took, e.g. " (0.001 + 0.000 secs).".
std::string without_timing(const std::string& text) {
  // Static, so the pattern is compiled once. It is anchored at the end and takes the leading space
  // and the final dot along: "gone (0.001 + 0.000 secs)." becomes "gone", while a text without
  // such an ending comes back unchanged.
  static const std::regex timing(R"( \([0-9.+ ]+ secs\)\.$)");
  return std::regex_replace(text, timing, "");
}

// One folder goes through create, rename and delete, and the list is read again after each step.
// Each change takes the server's raw name from the list before it, as the page would, so the steps
// cannot be reordered.
TEST(FolderCommandsIt, CreateRenameDeleteWithJapaneseNames) {
  BX_REQUIRE_DOVECOT(env);
  CommandClient client;
  const json account = testing::dovecot_account(env, "acc");
  const std::string tag = testing::unique_name("f");
  const std::string created_name = "受信テスト " + tag;
  const std::string renamed_name = "名前変更済み " + tag;

  // A command without a result answers JSON null. On failure the same comparison meets the "ERROR:
  // ..." string, so the assertion shows the cause as well.
  ASSERT_EQ(client.value("create_folder", {{"account", account}, {"name", created_name}}), nullptr);
  json folders = client.value("list_folders", {{"account", account}});
  ASSERT_TRUE(folders.is_array()) << folders;
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders[0]["name"], "INBOX");
  EXPECT_EQ(folders[0]["display_name"], "INBOX");
  // Searched by display_name, since the encoded name the server gave the folder is not known yet.
  json entry = find_folder(folders, "display_name", created_name);
  ASSERT_TRUE(entry.is_object()) << folders;
  const std::string raw = entry["name"];
  EXPECT_NE(raw, created_name) << "the server's name is the modified UTF-7 form";
  // The parameter must be unsigned char: where plain char is signed, bytes from 0x80 up would be
  // negative and pass the comparison.
  EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](unsigned char c) { return c < 0x80; })) << raw;
  EXPECT_EQ(entry["selectable"], true);
  EXPECT_TRUE(entry["delimiter"].is_string()) << entry;

  // Rename takes the raw name of the list and a typed new name.
  ASSERT_EQ(client.value("rename_folder", {{"account", account}, {"from", raw}, {"to", renamed_name}}), nullptr);
  folders = client.value("list_folders", {{"account", account}});
  // The old raw name must be gone too; a new entry beside the old one would mean a copy, not a
  // rename.
  EXPECT_TRUE(find_folder(folders, "name", raw).is_null()) << folders;
  json renamed = find_folder(folders, "display_name", renamed_name);
  ASSERT_TRUE(renamed.is_object()) << folders;

  ASSERT_EQ(client.value("delete_folder", {{"account", account}, {"name", renamed["name"]}}), nullptr);
  folders = client.value("list_folders", {{"account", account}});
  EXPECT_TRUE(find_folder(folders, "display_name", renamed_name).is_null()) << folders;

  // The server's refusals come back with the operation's texts.
  struct Case {
    const char* command;
    json args;
    std::string prefix;
  };
  // These refusals rest on the state left by the steps above: the renamed folder has been deleted,
  // `raw` was renamed away, and INBOX exists on the server. Run earlier, the first two would
  // succeed.
  const Case cases[] = {
      {"delete_folder", {{"name", renamed["name"]}}, "フォルダ削除に失敗しました: No Response: "},
      {"rename_folder", {{"from", raw}, {"to", "x-" + tag}}, "フォルダ名の変更に失敗しました: No Response: "},
      {"create_folder", {{"name", "INBOX"}}, "フォルダ作成に失敗しました: No Response: "},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["account"] = account;
    // call keeps success and error apart, where value merges them into one JSON value. Only the
    // prefix is compared, because what follows "No Response: " is the server's own wording.
    auto a = client.call(c.command, args);
    ASSERT_FALSE(a) << c.command;
    EXPECT_TRUE(starts_with(a.error(), c.prefix)) << c.command << ": " << a.error();
  }
}

// The commands check nothing of their own: odd names reach the server, and the answer is exactly
// what the operation reports when called directly with the same values.
TEST(FolderCommandsIt, OddNamesArePassedToTheOperationUnchanged) {
  BX_REQUIRE_DOVECOT(env);
  CommandClient client;
  const json account = testing::dovecot_account(env, "acc");
  const AccountConfig config = *account_config_from_value(account);
  const std::string existing = testing::unique_name("same");
  // The rename case below needs a source folder that exists, so that the server judges the equal
  // names and not a missing folder.
  ASSERT_EQ(client.value("create_folder", {{"account", account}, {"name", existing}}), nullptr);

  struct Case {
    const char* command;
    json args;
    std::function<Status()> direct;
  };
  // Every case runs twice, first directly and then as a command, so it must give the same answer
  // both times. Creating a new valid name would not fit: the second run would find the folder
  // already there.
  const Case cases[] = {
      {"create_folder", {{"name", ""}}, [&] { return imap_create_folder(config, ""); }},
      {"rename_folder", {{"from", existing}, {"to", existing}}, [&] { return imap_rename_folder(config, existing, existing); }},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["account"] = account;
    Status direct = c.direct();
    // Brings the direct Status into the form value uses: null for success, otherwise "ERROR: " and
    // the text. The timing is cut from both sides, since two runs rarely take equally long.
    json want = direct ? json(nullptr) : json("ERROR: " + without_timing(direct.error()));
    json got = client.value(c.command, args);
    // Only an error is a string here. A success is null, on which get<std::string>() would throw.
    if (got.is_string()) got = without_timing(got.get<std::string>());
    EXPECT_EQ(got, want) << c.command << " " << c.args;
  }
}

TEST(FolderCommandsIt, UnreadCountsPerFolderWithInboxNamedInCapitals) {
  BX_REQUIRE_DOVECOT(env);
  CommandClient client;
  const json account = testing::dovecot_account(env, "acc");
  const std::string folder = testing::unique_name("unread");
  ASSERT_EQ(client.value("create_folder", {{"account", account}, {"name", folder}}), nullptr);
  // deliver answers an empty string on success and otherwise the reason, which the comparison then
  // prints.
  for (const char* s : {"one", "two", "three"}) ASSERT_EQ(testing::deliver(env, folder, testing::simple_message(s)), "");
  json listed = client.value("list_messages", {{"account", account}, {"folder", folder}, {"limit", 10}});
  ASSERT_EQ(listed.size(), 3u) << listed;
  // One of the three delivered messages is marked read, which leaves the 2 unread expected below.
  ASSERT_EQ(client.value("set_seen", {{"account", account}, {"folder", folder}, {"uid", listed[0]["uid"]}, {"seen", true}}),
            nullptr);

  json counts = client.value("unread_counts", {{"account", account}});
  ASSERT_TRUE(counts.is_array()) << counts;
  bool inbox = false;
  bool ours = false;
  for (const auto& pair : counts) {
    // Each entry is a two-element array, [name, count]. The size is tested before the elements
    // because && stops at the first false term, and indexing past the end of a const array is
    // undefined.
    ASSERT_TRUE(pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_number_unsigned()) << pair;
    // Only the presence of INBOX is checked, not its count: this test does not control what lies
    // in it.
    if (pair[0] == "INBOX") inbox = true;
    if (pair[0] == folder) {
      ours = true;
      EXPECT_EQ(pair[1], 2) << pair;
    }
  }
  EXPECT_TRUE(inbox) << counts;
  EXPECT_TRUE(ours) << counts;
}

TEST(FolderCommandsIt, LoginAndConnectionFailuresGiveTheirTexts) {
  BX_REQUIRE_DOVECOT(env);
  CommandClient client;
  json good = testing::dovecot_account(env, "acc");
  json wrong = good;
  wrong["password"] = "not-the-password";
  const json down = testing::unreachable_account(env, "acc");
  // Built from the account's own port, so the text must name the address that was really tried.
  // What follows the last colon is left open, as it describes the failure itself.
  const std::string down_prefix =
      "IMAP 接続に失敗しました (127.0.0.1:" + std::to_string(down["imap_port"].get<int>()) + "): ";

  EXPECT_EQ(client.value("test_connection", {{"account", good}}), nullptr);
  // One refused login only: Dovecot slows every later login from 127.0.0.1 after a failure.
  EXPECT_EQ(client.value("test_connection", {{"account", wrong}}), std::string("ERROR: ") + GENERIC_LOGIN_HINT);
  // All three commands fail while connecting, before their own work starts, so one prefix serves
  // for all.
  for (const char* command : {"test_connection", "list_folders", "unread_counts"}) {
    auto a = client.call(command, {{"account", down}});
    ASSERT_FALSE(a) << command;
    EXPECT_TRUE(starts_with(a.error(), down_prefix)) << command << ": " << a.error();
  }
}

// No server is needed: argument errors come before any connection.
TEST(FolderCommandsIt, FirstUnreadableArgumentIsTheOneReported) {
  CommandClient client;
  const json acc = testing::offline_account();
  // Several cases carry more than one mistake to fix the reading order account, from, to: the
  // first has a bad account and no `to`, yet only `account` may be reported. Expected texts that
  // end in ": " leave out the detail that follows.
  const testing::ErrorCase cases[] = {
      {"rename_folder", {{"account", 42}, {"from", "x"}}, "invalid args `account` for command `rename_folder`: "},
      {"rename_folder", {{"account", acc}},
       "invalid args `from` for command `rename_folder`: command rename_folder missing required key from"},
      {"rename_folder", {{"account", acc}, {"from", "x"}, {"to", nullptr}},
       "invalid args `to` for command `rename_folder`: invalid type: "},
      {"create_folder", {{"account", acc}, {"name", 5}}, "invalid args `name` for command `create_folder`: invalid type: "},
      {"delete_folder", {{"account", acc}},
       "invalid args `name` for command `delete_folder`: command delete_folder missing required key name"},
      {"list_folders", json::object(),
       "invalid args `account` for command `list_folders`: command list_folders missing required key account"},
      {"unread_counts", {{"account", nullptr}}, "invalid args `account` for command `unread_counts`: "},
      {"test_connection", json::object(),
       "invalid args `account` for command `test_connection`: command test_connection missing required key account"},
      {"test_connection", {{"account", {{"id", "a"}}}}, "invalid args `account` for command `test_connection`: "},
  };
  testing::expect_errors(client, cases);
  // A raw byte payload instead of an arguments object.
  auto raw = client.call_with_bytes_payload("list_folders");
  // With a bytes payload there are no keys to look up, so the first argument the command reads is
  // the one named in the error.
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), "invalid args `account` for command `list_folders`: command list_folders expected a value "
                         "for key account but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace brindlex
