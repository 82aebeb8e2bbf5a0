// The message-list commands through the real dispatcher, against the test Dovecot.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cache/cache.h"
#include "mail/imap/imap.h"
#include "model/record_readers.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using nlohmann::json;
using testing::CommandClient;

// Anything but an array gives an empty list. A test that expects no rows must therefore check
// is_array() first, or an "ERROR: ..." string would pass for an empty answer.
std::vector<uint32_t> uids_of(const json& rows) {
  std::vector<uint32_t> out;
  if (!rows.is_array()) return out;
  for (const auto& r : rows) out.push_back(r.at("uid").get<uint32_t>());
  return out;
}

std::vector<std::string> subjects_of(const json& rows) {
  std::vector<std::string> out;
  if (!rows.is_array()) return out;
  for (const auto& r : rows) out.push_back(r.at("subject").get<std::string>());
  return out;
}

// Equal neighbours fail as well, so a uid listed twice is caught: {5, 5} is false. Lists of no or
// one element are true.
bool strictly_descending(const std::vector<uint32_t>& v) {
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i - 1] <= v[i]) return false;
  return true;
}

// Creates a folder through the command and fills it with messages of these subjects, in order.
void make_folder(CommandClient& client, const testing::DovecotEnv& env, const std::string& folder,
                 const std::vector<std::string>& subjects) {
  // The folder is made under the account id "setup", apart from the ids whose cached rows the
  // tests look at. A failing ASSERT leaves only this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  auto created = client.call("create_folder", {{"account", testing::dovecot_account(env, "setup")}, {"name", folder}});
  ASSERT_TRUE(created) << created.error();
  std::vector<std::string> messages;
  for (const auto& s : subjects) messages.push_back(testing::simple_message(s));
  // With no subjects the folder is created and left empty, which the test of an empty server
  // folder relies on.
  if (!messages.empty()) {
    ASSERT_EQ(testing::deliver_many(env, folder, messages), "");
  }
}

// Sets only what the tests compare; the remaining fields keep their defaults and show up as empty
// strings and false in the answers.
MessageMeta meta(uint32_t uid, const std::string& subject) {
  MessageMeta m;
  m.uid = uid;
  m.subject = subject;
  m.from_addr = "cached@example.org";
  return m;
}

TEST(ListMessagesIt, AnswersTheNewestUpToTheLimitHighestUidFirstAndCachesThem) {
  BX_REQUIRE_DOVECOT(env);
  CommandClient client;
  const std::string folder = testing::unique_name("list60");
  std::vector<std::string> subjects;
  // Together with the Japanese subject added after the loop this makes 60 messages, m-0 to m-59,
  // delivered in that order, so a higher number means a higher uid.
  for (int i = 0; i < 59; ++i) subjects.push_back("m-" + std::to_string(i));
  subjects.push_back("m-59 日本語の件名");
  ASSERT_NO_FATAL_FAILURE(make_folder(client, env, folder, subjects));
  const json account = testing::dovecot_account(env, testing::unique_name("acc"));

  // A limit above the number of messages answers all of them. This full list is the reference for
  // the shorter ones below.
  json all = client.value("list_messages", {{"account", account}, {"folder", folder}, {"limit", 1000}});
  ASSERT_TRUE(all.is_array()) << all;
  ASSERT_EQ(all.size(), 60u);
  EXPECT_TRUE(strictly_descending(uids_of(all)));

  json newest = client.value("list_messages", {{"account", account}, {"folder", folder}, {"limit", 50}});
  ASSERT_TRUE(newest.is_array()) << newest;
  ASSERT_EQ(newest.size(), 50u);
  // The limited list must be exactly the head of the full one. Row 0 is m-59, so row 49 is m-10,
  // as 59 - 49 = 10.
  EXPECT_EQ(newest, json(std::vector<json>(all.begin(), all.begin() + 50)));
  EXPECT_EQ(newest[0]["subject"], "m-59 日本語の件名");
  EXPECT_EQ(newest[49]["subject"], "m-10");
  EXPECT_EQ(newest[0]["from_addr"], "sender@example.org");
  EXPECT_EQ(newest[0]["seen"], false) << "listing must not mark messages read";

  // The last successful list is what the cache holds, in the same order.
  EXPECT_EQ(client.value("cached_messages", {{"accountId", account["id"]}, {"folder", folder}}), newest);

  struct Case {
    int limit;
    size_t rows;
  };
  // A limit of 0 is answered like 1, with the newest message, not with an empty list. A limit of
  // 60 is exactly the number of messages.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{60, 60}}) {
    json rows = client.value("list_messages", {{"account", account}, {"folder", folder}, {"limit", c.limit}});
    ASSERT_TRUE(rows.is_array()) << rows;
    EXPECT_EQ(rows.size(), c.rows) << "limit " << c.limit;
    EXPECT_EQ(rows[0], all[0]) << "limit " << c.limit;
  }
}

TEST(ListMessagesIt, ServerDownAnswersTheCachedRowsElseTheErrorText) {
  BX_REQUIRE_DOVECOT(env);
  CommandClient client;
  const std::string folder = testing::unique_name("down");
  ASSERT_NO_FATAL_FAILURE(make_folder(client, env, folder, {"first", "second", "third"}));
  const std::string id = testing::unique_name("acc");

  // This successful list fills the cache under `id`; the fallback below has nothing to answer
  // without it.
  json listed = client.value("list_messages",
                             {{"account", testing::dovecot_account(env, id)}, {"folder", folder}, {"limit", 50}});
  ASSERT_EQ(subjects_of(listed), (std::vector<std::string>{"third", "second", "first"})) << listed;

  // Same account id, server gone: the cached rows answer, as they were.
  const json down = testing::unreachable_account(env, id);
  EXPECT_EQ(client.value("list_messages", {{"account", down}, {"folder", folder}, {"limit", 50}}), listed);
  EXPECT_EQ(client.value("cached_messages", {{"accountId", id}, {"folder", folder}}), listed);

  // Searches never fall back to the cache, and a failed one leaves the cached rows as they were.
  struct Search {
    const char* command;
    json args;
  };
  // The cached rows contain a message with the subject "first", so a search that fell back to the
  // cache would find it and succeed. The error shows that none does.
  const Search searches[] = {
      {"search_messages", {{"account", down}, {"folder", folder}, {"query", "first"}, {"limit", 5}}},
      {"advanced_search", {{"account", down}, {"folder", folder}, {"criteria", {{"subject", "first"}}}, {"limit", 5}}},
  };
  for (const auto& s : searches) {
    auto searched = client.call(s.command, s.args);
    // The answer is dereferenced only when the assertion fails, which is just when it holds a
    // value.
    ASSERT_FALSE(searched) << s.command << ": " << *searched;
    EXPECT_EQ(searched.error().rfind("IMAP 接続に失敗しました (127.0.0.1:", 0), 0u) << s.command << ": " << searched.error();
  }
  EXPECT_EQ(client.value("cached_messages", {{"accountId", id}, {"folder", folder}}), listed);

  // Nothing cached under another account id or another folder: the operation's own error text.
  struct Case {
    std::string account_id, folder;
  };
  // Each case changes one half of the cache key and keeps the other: another account id with the
  // same folder, then the same id with another folder. Neither may be answered from the rows
  // stored above.
  for (const Case& c : {Case{testing::unique_name("other"), folder}, Case{id, folder + "-other"}}) {
    const json account = testing::unreachable_account(env, c.account_id);
    // The operation is called directly with the same unreachable account, so both errors name the
    // same port and can be compared in full.
    auto expected = imap_list_messages(*account_config_from_value(account), c.folder, 50);
    ASSERT_FALSE(expected);
    auto answer = client.call("list_messages", {{"account", account}, {"folder", c.folder}, {"limit", 50}});
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), expected.error());
    EXPECT_EQ(answer.error().rfind("IMAP 接続に失敗しました (127.0.0.1:" +
                                       std::to_string(account["imap_port"].get<int>()) + "): ",
                                   0),
              0u)
        << answer.error();
  }
}

TEST(ListMessagesIt, WrongPasswordWithRowsCachedAnswersTheRows) {
  BX_REQUIRE_DOVECOT(env);
  CommandClient client;
  const std::string folder = testing::unique_name("badpass");
  ASSERT_NO_FATAL_FAILURE(make_folder(client, env, folder, {"only"}));
  const std::string id = testing::unique_name("acc");
  json account = testing::dovecot_account(env, id);
  // Has to succeed with the right password first, so that the cache holds a row to fall back on.
  json listed = client.value("list_messages", {{"account", account}, {"folder", folder}, {"limit", 50}});
  ASSERT_EQ(subjects_of(listed), (std::vector<std::string>{"only"})) << listed;

  // The id stays the same, so the cached rows still belong to this account: a refused login falls
  // back to them just as a lost connection does.
  account["password"] = "wrong-password";
  EXPECT_EQ(client.value("list_messages", {{"account", account}, {"folder", folder}, {"limit", 50}}), listed);
  // Under a new id nothing is cached, and the login error that the rows covered a moment ago
  // becomes visible.
  account["id"] = testing::unique_name("fresh");
  EXPECT_EQ(client.value("list_messages", {{"account", account}, {"folder", folder}, {"limit", 50}}),
            "ERROR: ログインに失敗しました: 認証情報が無効です。多くのプロバイダでは通常のパスワードではなく「アプリパスワード」の発行が必要です。");
}

TEST(ListMessagesIt, EmptyServerFolderEmptiesTheCachedRows) {
  BX_REQUIRE_DOVECOT(env);
  CommandClient client;
  const std::string folder = testing::unique_name("empty");
  ASSERT_NO_FATAL_FAILURE(make_folder(client, env, folder, {}));
  const std::string id = testing::unique_name("acc");
  // Taken from the client's own app, so the test writes to the same database file that the
  // commands read.
  auto path = cache_db_path(client.app().app_data_dir());
  ASSERT_TRUE(path);
  // Stored directly in the cache, because listing a folder that is empty on the server could not
  // put rows there. They stand for messages that have since disappeared.
  ASSERT_TRUE(cache_replace_metas(*path, id, folder, {meta(7, "old"), meta(5, "older"), meta(3, "oldest")}));
  ASSERT_EQ(client.value("cached_messages", {{"accountId", id}, {"folder", folder}}).size(), 3u);

  // An empty list from the server is a success and no reason to fall back. It replaces the three
  // old rows with none, which the next check confirms.
  EXPECT_EQ(client.value("list_messages",
                         {{"account", testing::dovecot_account(env, id)}, {"folder", folder}, {"limit", 50}}),
            json::array());
  EXPECT_EQ(client.value("cached_messages", {{"accountId", id}, {"folder", folder}}), json::array());
}

TEST(ListMessagesIt, CacheThatCannotBeWrittenStillAnswersTheServerList) {
  BX_REQUIRE_DOVECOT(env);
  CommandClient client;
  const std::string folder = testing::unique_name("nocache");
  ASSERT_NO_FATAL_FAILURE(make_folder(client, env, folder, {"one", "two"}));
  auto path = cache_db_path(client.app().app_data_dir());
  ASSERT_TRUE(path);
  // Opening the stream empties the file, and plain text stands where SQLite expects its header, so
  // the file cannot be used as a database. The list must still come from the server, with the
  // failure to store it left unreported.
  std::ofstream(*path) << "not a database at all, only text that stands where the file should be.......";
  json rows = client.value("list_messages", {{"account", testing::dovecot_account(env, testing::unique_name("acc"))},
                                             {"folder", folder},
                                             {"limit", 50}});
  EXPECT_EQ(subjects_of(rows), (std::vector<std::string>{"two", "one"})) << rows;
}

TEST(ListMessagesIt, MissingFolderWithoutCacheAnswersTheSelectError) {
  BX_REQUIRE_DOVECOT(env);
  CommandClient client;
  // The name is never created on the server, and the account id is new, so no cached rows can hide
  // the error.
  const std::string folder = testing::unique_name("nosuch");
  auto answer = client.call("list_messages", {{"account", testing::dovecot_account(env, testing::unique_name("acc"))},
                                              {"folder", folder},
                                              {"limit", 50}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind("フォルダ選択に失敗しました (" + folder + "): No Response: ", 0), 0u)
      << answer.error();
}

// No server is needed: these answers come before any connection.
TEST(ListMessagesIt, ArgumentAndDataDirectoryErrorsComeFirst) {
  CommandClient client;
  const json acc = testing::offline_account();
  struct Case {
    const char* what;
    json args;
    std::string error_prefix;
  };
  // A wrong JSON type answers "invalid type", a number outside the range "invalid value".
  // 4294967296 is 2^32, one more than a 32-bit unsigned integer can hold. The case without account
  // and folder reports only the account, the first argument read.
  const Case cases[] = {
      {"no limit", {{"account", acc}, {"folder", "INBOX"}},
       "invalid args `limit` for command `list_messages`: command list_messages missing required key limit"},
      {"limit as a string of digits", {{"account", acc}, {"folder", "INBOX"}, {"limit", "50"}},
       "invalid args `limit` for command `list_messages`: invalid type: "},
      {"negative limit", {{"account", acc}, {"folder", "INBOX"}, {"limit", -1}},
       "invalid args `limit` for command `list_messages`: invalid value: "},
      {"limit too large", {{"account", acc}, {"folder", "INBOX"}, {"limit", 4294967296}},
       "invalid args `limit` for command `list_messages`: invalid value: "},
      {"no account and no folder", {{"limit", 5}},
       "invalid args `account` for command `list_messages`: command list_messages missing required key account"},
      {"folder null", {{"account", acc}, {"folder", nullptr}, {"limit", 5}},
       "invalid args `folder` for command `list_messages`: invalid type: "},
  };
  for (const auto& c : cases) {
    auto a = client.call("list_messages", c.args);
    ASSERT_FALSE(a) << c.what;
    EXPECT_EQ(a.error().rfind(c.error_prefix, 0), 0u) << c.what << ": " << a.error();
  }
  // The counter is still 0 after all the cases above, so a call with bad arguments ends before it
  // asks for the data directory.
  EXPECT_EQ(client.app().app_data_dir_calls(), 0) << "the cache path is resolved only after the arguments";

  // The data directory is resolved before the server is contacted (which here would fail otherwise).
  client.app().fail_app_data_dir("no home folder");
  // The offline account could not connect either, so getting the directory's error and not a
  // connection error proves the order of the two steps.
  EXPECT_EQ(client.value("list_messages", {{"account", acc}, {"folder", "INBOX"}, {"limit", 5}}),
            "ERROR: データディレクトリの取得に失敗しました: no home folder");
  // The same directory failure is an error for list_messages but only an empty list for
  // cached_messages.
  EXPECT_EQ(client.value("cached_messages", {{"accountId", "a"}, {"folder", "INBOX"}}), json::array());
}

TEST(CachedMessagesIt, AnswersTheExactKeysRowsAndNeverAnError) {
  CommandClient client;
  auto path = cache_db_path(client.app().app_data_dir());
  ASSERT_TRUE(path);
  // Stored in the order 1, 3, 2 and expected back as 3, 2, 1, so the answer is ordered by uid and
  // not by insertion.
  ASSERT_TRUE(cache_replace_metas(*path, "acc", "INBOX", {meta(1, "one"), meta(3, "three"), meta(2, "two")}));
  struct Case {
    json args;
    std::vector<uint32_t> uids;
  };
  // Both halves of the key are compared with case, so "ACC" and "inbox" find nothing. An unknown
  // folder is an empty list, and a key the command does not know is ignored.
  const Case cases[] = {
      {{{"accountId", "acc"}, {"folder", "INBOX"}}, {3, 2, 1}},
      {{{"accountId", "ACC"}, {"folder", "INBOX"}}, {}},
      {{{"accountId", "acc"}, {"folder", "inbox"}}, {}},
      {{{"accountId", "acc"}, {"folder", "Never listed"}}, {}},
      {{{"accountId", "acc"}, {"folder", "INBOX"}, {"account", "ignored extra key"}}, {3, 2, 1}},
  };
  for (const auto& c : cases) {
    json rows = client.value("cached_messages", c.args);
    // Needed before uids_of, which turns an error string into an empty list and would let the
    // cases without rows pass.
    ASSERT_TRUE(rows.is_array()) << c.args << " -> " << rows;
    EXPECT_EQ(uids_of(rows), c.uids) << c.args;
  }
  // Compares the whole object, so a field added to, renamed in or dropped from a row fails here.
  // Everything the helper left unset appears as an empty string or false.
  EXPECT_EQ(client.value("cached_messages", {{"accountId", "acc"}, {"folder", "INBOX"}})[0],
            json::parse(R"({"uid":3,"subject":"three","from_name":"","from_addr":"cached@example.org","date":"",)"
                        R"("seen":false,"flagged":false})"));

  // Only failures to read the cache are silent. A missing argument is still reported, under the
  // name accountId that the caller uses.
  EXPECT_EQ(client.value("cached_messages", {{"folder", "INBOX"}}),
            "ERROR: invalid args `accountId` for command `cached_messages`: command cached_messages missing "
            "required key accountId");
  // A damaged cache file reads as nothing cached.
  std::ofstream(*path) << "not a database at all, only text that stands where the file should be.......";
  // The damaged file replaces one that held three rows a moment ago, so the empty list can only
  // come from the failed read.
  EXPECT_EQ(client.value("cached_messages", {{"accountId", "acc"}, {"folder", "INBOX"}}), json::array());
}

TEST(SearchCommandsIt, SearchTheServerAndLeaveTheCacheAlone) {
  BX_REQUIRE_DOVECOT(env);
  CommandClient client;
  const std::string folder = testing::unique_name("search");
  // Delivered in this order, so the newest-first list is gamma four, the Japanese subject, alpha
  // three, beta two, alpha one. That is why index 2 below is "alpha three".
  ASSERT_NO_FATAL_FAILURE(make_folder(client, env, folder,
                                      {"alpha one", "beta two", "alpha three", "日本語の件名です", "gamma four"}));
  const std::string id = testing::unique_name("acc");
  const json account = testing::dovecot_account(env, id);
  json listed = client.value("list_messages", {{"account", account}, {"folder", folder}, {"limit", 50}});
  ASSERT_EQ(listed.size(), 5u) << listed;
  const uint32_t alpha_three = listed[2]["uid"].get<uint32_t>();
  ASSERT_EQ(listed[2]["subject"], "alpha three");
  // Marked read only after the list was cached, which gives the unseen case below something to
  // leave out.
  ASSERT_EQ(client.value("set_seen", {{"account", account}, {"folder", folder}, {"uid", alpha_three}, {"seen", true}}),
            nullptr);

  struct Case {
    const char* command;
    json extra;  // query or criteria, and limit
    std::vector<std::string> subjects;
  };
  // Results come newest first and the limit keeps the newest matches: "alpha" with limit 1 gives
  // only "alpha three". Adding unseen leaves "alpha one", as the other match was marked read. All
  // five messages have the same sender, so the last case shows the limit of 2 at work.
  const Case cases[] = {
      {"search_messages", {{"query", "alpha"}, {"limit", 10}}, {"alpha three", "alpha one"}},
      {"search_messages", {{"query", "alpha"}, {"limit", 1}}, {"alpha three"}},
      {"search_messages", {{"query", "no such words anywhere"}, {"limit", 10}}, {}},
      {"search_messages", {{"query", "日本語"}, {"limit", 10}}, {"日本語の件名です"}},
      {"advanced_search", {{"criteria", {{"subject", "alpha"}}}, {"limit", 10}}, {"alpha three", "alpha one"}},
      {"advanced_search", {{"criteria", {{"subject", "alpha"}, {"unseen", true}}}, {"limit", 10}}, {"alpha one"}},
      {"advanced_search", {{"criteria", {{"subject", "日本語"}}}, {"limit", 10}}, {"日本語の件名です"}},
      {"advanced_search", {{"criteria", {{"from", "sender@example.org"}, {"since", "2026-12-01"}}}, {"limit", 2}},
       {"gamma four", "日本語の件名です"}},
  };
  for (const auto& c : cases) {
    json args = c.extra;
    args["account"] = account;
    args["folder"] = folder;
    json rows = client.value(c.command, args);
    // Needed because subjects_of gives an empty list for an error string, which would pass in the
    // case that expects no match.
    ASSERT_TRUE(rows.is_array()) << c.command << " " << c.extra << " -> " << rows;
    EXPECT_EQ(subjects_of(rows), c.subjects) << c.command << " " << c.extra;
  }
  // The searches neither replaced nor emptied the folder's cached rows.
  EXPECT_EQ(client.value("cached_messages", {{"accountId", id}, {"folder", folder}}), listed);

  auto bad = client.call("search_messages", {{"account", account}, {"folder", folder}, {"query", "a\r\nb"}, {"limit", 5}});
  ASSERT_FALSE(bad);
  // The error names the first character refused, the carriage return, and not the line feed after
  // it. It is shown escaped, as a backslash and the letter r, so the text itself stays on one
  // line.
  EXPECT_EQ(bad.error(), "検索に失敗しました: Invalid character in input: '\\r'");
}

}  // namespace
}  // namespace brindlex
