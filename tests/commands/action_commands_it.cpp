// The message-action commands through the real dispatcher, against the test Dovecot (special-use
// folders Trash, Junk and Archive, MOVE and UIDPLUS offered).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "imap/imap_fake.h"
#include "support/fake_tls_server.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using nlohmann::json;
using testing::CommandClient;

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A successful action answers null and a refused one a string starting with ERROR, so the tests
// compare with nullptr or look at the string. Each test works in folders with unique names; the
// special folders are shared, so their contents are found by a unique subject instead of being
// counted.
class ActionCommandsIt : public ::testing::Test {
 protected:
  // A new folder holding one message per subject; answers the folder's list (highest uid first).
  json folder_with(const std::string& folder, const std::vector<std::string>& subjects) {
    // The checks in this helper are non-fatal because ASSERT cannot be used in a function that
    // returns a value. Subjects are delivered in the given order, so the last one gets the highest
    // uid and becomes row 0 of the list.
    EXPECT_EQ(client_.value("create_folder", {{"account", account_}, {"name", folder}}), nullptr);
    for (const auto& s : subjects) EXPECT_EQ(testing::deliver(*env_, folder, testing::simple_message(s)), "") << s;
    return list(folder);
  }
  json list(const std::string& folder) {
    return client_.value("list_messages", {{"account", account_}, {"folder", folder}, {"limit", 500}});
  }
  // The rows of a shared folder (Trash, Junk, Archive) whose subject holds `subject`.
  json find(const std::string& folder, const std::string& subject) {
    return client_.value("search_messages",
                         {{"account", account_}, {"folder", folder}, {"query", subject}, {"limit", 50}});
  }
  json act(const std::string& command, json args) {
    // The arguments are taken by value, so the account is added to a copy and the tests need to
    // give only what differs.
    args["account"] = account_;
    return client_.value(command, std::move(args));
  }

  void SetUp() override {
    std::string missing;
    env_ = testing::dovecot_env(&missing);
    if (!env_) {
      // Missing settings are a failure when the harness says its servers are running, since a skip
      // would hide a broken setup. Otherwise the test is skipped, and its body does not run with
      // an empty env_.
      if (testing::test_servers_started()) FAIL() << missing << " is not set";
      GTEST_SKIP() << "test servers not started (tests/harness/services.sh)";
    }
    account_ = testing::dovecot_account(*env_, testing::unique_name("acc"));
  }

  std::optional<testing::DovecotEnv> env_;
  json account_;
  CommandClient client_;
};

TEST_F(ActionCommandsIt, SeenAndFlaggedMarksChangeOnlyTheirOwnFlag) {
  const std::string folder = testing::unique_name("flags");
  json rows = folder_with(folder, {"a message"});
  ASSERT_EQ(rows.size(), 1u) << rows;
  const uint32_t uid = rows[0]["uid"];
  ASSERT_EQ(rows[0]["seen"], false);
  ASSERT_EQ(rows[0]["flagged"], false);

  struct Step {
    const char* command;
    const char* key;
    bool on;
    bool seen_after, flagged_after;
  };
  // Both marks are checked after every step. If setting flagged replaced the whole set of flags,
  // seen would be lost in the second step; the third clears seen while flagged stays. The fourth
  // repeats the third and must succeed without changing anything.
  const Step steps[] = {
      {"set_seen", "seen", true, true, false},
      {"set_flagged", "flagged", true, true, true},
      {"set_seen", "seen", false, false, true},
      {"set_seen", "seen", false, false, true},
      {"set_flagged", "flagged", false, false, false},
  };
  for (const auto& s : steps) {
    ASSERT_EQ(act(s.command, {{"folder", folder}, {"uid", uid}, {s.key, s.on}}), nullptr) << s.command << s.on;
    json now = list(folder);
    ASSERT_EQ(now.size(), 1u) << now;
    EXPECT_EQ(now[0]["seen"], s.seen_after) << s.command << " " << s.on;
    EXPECT_EQ(now[0]["flagged"], s.flagged_after) << s.command << " " << s.on;
  }

  // A folder that does not exist is refused at SELECT.
  const std::string missing = testing::unique_name("missing");
  // Only the start of the answer is compared, up to the point where the server's own wording
  // begins.
  json r = act("set_seen", {{"folder", missing}, {"uid", uid}, {"seen", true}});
  ASSERT_TRUE(r.is_string()) << r;
  EXPECT_TRUE(starts_with(r, "ERROR: フォルダ選択に失敗しました (" + missing + "): No Response: ")) << r;
}

TEST_F(ActionCommandsIt, MoveMessageMovesIntoTheGivenFolder) {
  const std::string from = testing::unique_name("from");
  const std::string to = testing::unique_name("to");
  json rows = folder_with(from, {"stays", "moves"});
  ASSERT_EQ(rows.size(), 2u) << rows;
  // Without subjects the helper only creates the folder, so the target exists and is known to be
  // empty before the move.
  ASSERT_EQ(folder_with(to, {}), json::array());

  // Row 0 is the message delivered last, the one called "moves".
  ASSERT_EQ(act("move_message", {{"folder", from}, {"uid", rows[0]["uid"]}, {"target", to}}), nullptr);
  json left = list(from);
  json arrived = list(to);
  ASSERT_EQ(left.size(), 1u) << left;
  EXPECT_EQ(left[0]["subject"], "stays");
  ASSERT_EQ(arrived.size(), 1u) << arrived;
  EXPECT_EQ(arrived[0]["subject"], "moves");

  // The target has a fresh name and was not created, so the server refuses the move. The uid is
  // that of the remaining message, which must still be listed afterwards.
  json r = act("move_message", {{"folder", from}, {"uid", left[0]["uid"]}, {"target", testing::unique_name("nowhere")}});
  ASSERT_TRUE(r.is_string()) << r;
  EXPECT_TRUE(starts_with(r, "ERROR: 移動に失敗しました: No Response: ")) << r;
  EXPECT_EQ(list(from).size(), 1u) << "a refused move leaves the message in place";
}

TEST_F(ActionCommandsIt, MoveToTrashTwicePurgesTheMessage) {
  // Folder names must not hold a special-folder word ("trash", "junk", "spam", "archive", ...):
  // the first listed folder that matches by name is taken as the special folder.
  const std::string folder = testing::unique_name("bin");
  const std::string subject = testing::unique_name("discard");
  const std::string other = testing::unique_name("keepme");
  json rows = folder_with(folder, {subject, other});
  ASSERT_EQ(rows.size(), 2u) << rows;

  // Row 1 is the first message delivered, the one to be purged later, and row 0 is the one that
  // must survive. Both go to the trash, so the purge can be seen to affect just one of them.
  ASSERT_EQ(act("move_to_trash", {{"folder", folder}, {"uid", rows[1]["uid"]}}), nullptr);
  ASSERT_EQ(act("move_to_trash", {{"folder", folder}, {"uid", rows[0]["uid"]}}), nullptr);
  EXPECT_EQ(list(folder), json::array());
  // A uid is valid only within its folder, and the move gives the message a new one. It is
  // therefore looked up again in Trash by its subject.
  json in_trash = find("Trash", subject);
  ASSERT_EQ(in_trash.size(), 1u) << in_trash;
  ASSERT_EQ(find("Trash", other).size(), 1u);

  // From the trash itself the message is deleted for good; the other one stays.
  ASSERT_EQ(act("move_to_trash", {{"folder", "Trash"}, {"uid", in_trash[0]["uid"]}}), nullptr);
  EXPECT_EQ(find("Trash", subject), json::array());
  EXPECT_EQ(find("Trash", other).size(), 1u) << "other messages of the trash stay";
}

TEST_F(ActionCommandsIt, ArchiveAndSpamMoveIntoTheSpecialFolders) {
  struct Case {
    const char* command;
    const char* special_folder;
  };
  // Both commands take the same arguments and differ only in the folder they choose, so one loop
  // covers them, with a new source folder and subject in each round.
  for (const Case& c : {Case{"archive_message", "Archive"}, Case{"report_spam", "Junk"}}) {
    const std::string folder = testing::unique_name("special-source");
    const std::string subject = testing::unique_name("special");
    json rows = folder_with(folder, {subject});
    ASSERT_EQ(rows.size(), 1u) << rows;
    ASSERT_EQ(act(c.command, {{"folder", folder}, {"uid", rows[0]["uid"]}}), nullptr) << c.command;
    EXPECT_EQ(list(folder), json::array()) << c.command;
    json there = find(c.special_folder, subject);
    ASSERT_EQ(there.size(), 1u) << c.command << " " << there;
    EXPECT_EQ(there[0]["subject"], subject);
  }
}

// A scripted server that lists none of the special folders: each special move answers the mail
// layer's text unchanged, after the folder list alone (nothing is selected or moved).
TEST(ActionCommandsFakeIt, MissingSpecialFolderAnswersTheOperationsText) {
  using testing::C;
  using testing::S;
  struct Case {
    const char* command;
    std::string text;
  };
  const Case cases[] = {
      {"move_to_trash", "ゴミ箱フォルダが見つかりませんでした"},
      {"archive_message", "アーカイブ先フォルダが見つかりませんでした"},
      {"report_spam", "迷惑メールフォルダが見つかりませんでした"},
  };
  CommandClient client;
  for (const auto& c : cases) {
    // Every case gets its own server, because the script covers a single connection: login, then
    // one LIST tagged a2. Neither INBOX nor Notes carries a special-use mark or resembles a
    // special folder by name.
    testing::FakeTlsServer server(testing::logged_in() +
                                  testing::Script{{C, "a2 LIST \"\" *"},
                                                  {S, "* LIST (\\HasNoChildren) \".\" INBOX"},
                                                  {S, "* LIST (\\HasNoChildren) \".\" Notes"},
                                                  {S, "a2 OK List completed."}});
    const json account = testing::account_json(testing::fake_account(server.port()));
    EXPECT_EQ(client.value(c.command, {{"account", account}, {"folder", "INBOX"}, {"uid", 9}}), "ERROR: " + c.text)
        << c.command;
    // An empty list from finish() means that the exchange went as scripted, which is what shows
    // that no further command followed the LIST.
    EXPECT_EQ(server.finish(), std::vector<std::string>{}) << c.command;
  }
}

// No server is needed: argument errors come before any connection.
TEST(ActionCommandsArgsIt, FirstUnreadableArgumentIsTheOneReported) {
  CommandClient client;
  const json acc = testing::offline_account();
  // Where several arguments are wrong, the expected text shows the order of reading. The second
  // case has a uid one above the 32-bit maximum and no flagged at all, yet uid is reported.
  // Numbers outside the range, 4294967296 and -1, count as an invalid value, while 12.5 and the
  // string "1" are an invalid type.
  const testing::ErrorCase cases[] = {
      {"set_seen", {{"account", acc}, {"folder", "INBOX"}, {"uid", 1}, {"seen", 1}},
       "invalid args `seen` for command `set_seen`: invalid type: "},
      {"set_flagged", {{"account", acc}, {"folder", "INBOX"}, {"uid", 4294967296}},
       "invalid args `uid` for command `set_flagged`: invalid value: "},
      {"set_flagged", {{"account", acc}, {"folder", "INBOX"}, {"uid", -1}},
       "invalid args `uid` for command `set_flagged`: invalid value: "},
      {"set_flagged", {{"account", acc}, {"folder", "INBOX"}, {"uid", 12.5}},
       "invalid args `uid` for command `set_flagged`: invalid type: "},
      {"set_flagged", {{"account", acc}, {"folder", "INBOX"}, {"uid", 1}},
       "invalid args `flagged` for command `set_flagged`: command set_flagged missing required key flagged"},
      {"move_message", {{"account", acc}, {"uid", 1}},
       "invalid args `folder` for command `move_message`: command move_message missing required key folder"},
      {"move_message", {{"account", acc}, {"folder", "INBOX"}},
       "invalid args `uid` for command `move_message`: command move_message missing required key uid"},
      {"move_message", {{"account", acc}, {"folder", "INBOX"}, {"uid", 1}},
       "invalid args `target` for command `move_message`: command move_message missing required key target"},
      {"move_to_trash", {{"account", acc}, {"folder", "INBOX"}, {"uid", "1"}},
       "invalid args `uid` for command `move_to_trash`: invalid type: "},
      {"archive_message", {{"account", acc}, {"folder", nullptr}, {"uid", 1}},
       "invalid args `folder` for command `archive_message`: invalid type: "},
      {"report_spam", {{"folder", "INBOX"}, {"uid", 1}},
       "invalid args `account` for command `report_spam`: command report_spam missing required key account"},
  };
  testing::expect_errors(client, cases);
  // With every argument read, the operation's own error comes back unchanged.
  auto a = client.call("archive_message", {{"account", acc}, {"folder", "INBOX"}, {"uid", 1}});
  // call() hands back the result itself, so the error is the operation's bare text, without the
  // ERROR prefix seen in the strings that value() returns.
  ASSERT_FALSE(a);
  EXPECT_TRUE(starts_with(a.error(), "IMAP 接続に失敗しました (127.0.0.1:1): ")) << a.error();
}

}  // namespace
}  // namespace brindlex
