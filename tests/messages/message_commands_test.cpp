// The reading and saving commands through the real dispatcher, against the scripted IMAP server.
#include <filesystem>

#include <gtest/gtest.h>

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

const std::string kRaw = "Subject: x\r\n\r\nbody\r\n";

json account_json(uint16_t port) { return testing::account_json(testing::fake_account(port)); }

Script fetch_raw_script(uint32_t uid) {
  std::string item = "* 1 FETCH (UID " + std::to_string(uid) + " RFC822 {" + std::to_string(kRaw.size()) + "}\r\n" +
                     kRaw + ")";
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
  Script script = testing::logged_in() + Script{{C, "a2 SELECT \"INBOX\""}, {S, "a2 NO Mailbox doesn't exist: INBOX"}};
  FakeTlsServer server(script);
  CommandClient client;
  client.app().fail_download_dir("unknown path");
  auto r = client.call("save_eml",
                       {{"account", account_json(server.port())}, {"folder", "INBOX"}, {"uid", 42}, {"subject", "s"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "フォルダ選択に失敗しました (INBOX): No Response: Mailbox doesn't exist: INBOX");
  EXPECT_FALSE(fs::exists(client.app().downloads_path()) && !fs::is_empty(client.app().downloads_path()));
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

TEST(GetMessage, UnresolvableDataDirectoryAnswersAtOnce) {
  // a server that expects no connection at all
  FakeTlsServer server(Script{});
  CommandClient client;
  client.app().fail_app_data_dir("no home");
  auto r = client.call("get_message", {{"account", account_json(server.port())}, {"folder", "INBOX"}, {"uid", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "データディレクトリの取得に失敗しました: no home");
  EXPECT_TRUE(server.client_lines().empty());
}

}  // namespace
}  // namespace brindlex
