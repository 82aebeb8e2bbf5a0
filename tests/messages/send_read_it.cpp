// Sending through aiosmtpd, which delivers into Dovecot, and reading the same message back through
// the real dispatcher; saving drafts into Dovecot's Drafts folder; saving into Downloads.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "mail/imap/imap.h"
#include "mail/smtp/smtp.h"
#include "model/record_readers.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandClient;

// The two ports of the test SMTP server, one that starts in plain text and upgrades with STARTTLS
// and one that speaks TLS from the first byte.
struct SmtpEnv {
  uint16_t starttls_port = 0;
  uint16_t tls_port = 0;
};

// Returns nullopt and stores the name of the first variable that is not set; otherwise missing is
// left alone. The password is checked here although it isn't part of the result, because
// account_of reads it from the environment.
std::optional<SmtpEnv> smtp_env(std::string* missing) {
  for (const char* n : {"BRINDLEX_TEST_SMTP_PORT", "BRINDLEX_TEST_SMTPS_PORT", "BRINDLEX_TEST_SMTP_PASS"}) {
    if (!std::getenv(n)) {
      *missing = n;
      return std::nullopt;
    }
  }
  // Reached only when all variables are set, as atoi must not get a null pointer. Text that is not
  // a number gives port 0.
  return SmtpEnv{static_cast<uint16_t>(std::atoi(std::getenv("BRINDLEX_TEST_SMTP_PORT"))),
                 static_cast<uint16_t>(std::atoi(std::getenv("BRINDLEX_TEST_SMTPS_PORT")))};
}

// Declares env, plus two helper variables named after it, in the calling test, so it must stand as
// a statement of the test body and not inside a nested block. If the servers were not started the
// test is skipped. If they were started but a variable is missing it fails, so that a broken setup
// isn't passed over as a skip. Both FAIL and GTEST_SKIP return from the function they stand in,
// which therefore has to return void.
#define BX_REQUIRE_SMTP(env)                                                                   \
  std::string env##_missing;                                                                   \
  auto env##_opt = smtp_env(&env##_missing);                                                   \
  if (!env##_opt) {                                                                            \
    if (::brindlex::testing::test_servers_started()) FAIL() << env##_missing << " is not set"; \
    GTEST_SKIP() << "test servers not started (tests/harness/services.sh)";                    \
  }                                                                                            \
  const SmtpEnv& env = *env##_opt

// Reads all bytes unchanged; a file that can't be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The account of one Dovecot user; it sends through the STARTTLS port as that user.
json account_of(const testing::DovecotEnv& env, const SmtpEnv& smtp, const std::string& user) {
  // The id is derived from the user, so two calls for the same user describe the same account,
  // also to the cache.
  json a = testing::dovecot_account(env, "acc-" + user);
  a["username"] = user;
  a["email"] = user + "@example.test";
  a["display_name"] = "送信 太郎";
  a["smtp_host"] = "localhost";
  a["smtp_port"] = smtp.starttls_port;
  // Read straight from the environment. BX_REQUIRE_SMTP has to come first in the test, since a
  // null pointer here can't be turned into a string.
  a["password"] = std::getenv("BRINDLEX_TEST_SMTP_PASS");
  return a;
}

// Lists a folder with the newest message at index 0, up to 10 of them, so a size check above 10
// would not work. It uses EXPECT because the ASSERT macros return without a value and don't
// compile in a function that returns one.
json newest(CommandClient& client, const json& account, const std::string& folder) {
  json list = client.value("list_messages", {{"account", account}, {"folder", folder}, {"limit", 10}});
  EXPECT_TRUE(list.is_array()) << list.dump();
  return list;
}

// Gives each test a temporary folder for the files it attaches. GoogleTest builds a new fixture
// object per test, so no files carry over from one to the next.
class SendAndRead : public ::testing::Test {
 protected:
  fs::path files = testing::make_temp_dir("bx-send-it");
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing, so a failed clean-up
    // can't fail the test.
    std::error_code ec;
    fs::remove_all(files, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is handed out.
    std::ofstream(files / name, std::ios::binary) << bytes;
    return (files / name).string();
  }
};

TEST_F(SendAndRead, JapaneseMessageWithCcBccHtmlAndAttachmentsArrivesWhole) {
  BX_REQUIRE_DOVECOT(env);
  BX_REQUIRE_SMTP(smtp);
  CommandClient client;
  // Fresh user names mean empty mailboxes, which is why the tests can expect exactly one message.
  // They also make the search for the Bcc name reliable, as it can't turn up by chance.
  std::string sender = testing::unique_name("from"), to = testing::unique_name("to"),
              cc = testing::unique_name("cc"), bcc = testing::unique_name("bcc");
  // The length is given because the data holds a zero byte, where a plain literal would end: 9
  // bytes of header, 4 raw bytes, 7 for " binary", then CRLF, a dot and CRLF make 25. A dot alone
  // on a line ends the data in SMTP, so it must not get through unprotected.
  std::string pdf_bytes("%PDF-1.4\n\x00\x01\x02\xff binary\r\n.\r\n", 25);
  // Not valid UTF-8, so any conversion of the text attachment on the way would change its bytes or
  // its size.
  std::string sjis_text = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\r\n";  // 日本語のテキスト
  std::string pdf = write("見積書.pdf", pdf_bytes);
  std::string txt = write("notes.txt", sjis_text);

  // The body, too, has a line with only a dot, which must arrive as one dot and must not cut the
  // message short.
  json draft = {{"to", "受信者 <" + to + "@example.test>"},
                {"cc", cc + "@example.test"},
                {"bcc", bcc + "@example.test"},
                {"subject", "会議の件について（確認）"},
                {"body", "お世話になっております。\n.\n明日の会議の件です。\n"},
                {"html", "<p>お世話になっております。</p><p>明日の<b>会議</b>の件です。</p>"},
                {"attachments", {pdf, txt}},
                {"read_receipt", true}};
  auto sent = client.call("send_email", {{"account", account_of(env, smtp, sender)}, {"draft", draft}});
  ASSERT_TRUE(sent) << sent.error();
  // The command has no result, so its answer is the JSON text null.
  EXPECT_EQ(*sent, "null");

  json reader = account_of(env, smtp, to);
  json list = newest(client, reader, "INBOX");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["subject"], "会議の件について（確認）");
  EXPECT_EQ(list[0]["from_addr"], sender + "@example.test");
  EXPECT_EQ(list[0]["from_name"], "送信 太郎");
  uint32_t uid = list[0]["uid"];

  json body = client.value("get_message", {{"account", reader}, {"folder", "INBOX"}, {"uid", uid}});
  ASSERT_TRUE(body.is_object()) << body.dump();
  EXPECT_EQ(body["uid"], uid);
  EXPECT_EQ(body["subject"], "会議の件について（確認）");
  EXPECT_EQ(body["to"], "受信者 <" + to + "@example.test>");
  EXPECT_EQ(body["cc"], cc + "@example.test");
  // Searches the whole answer rather than one field, so the address may not appear anywhere in it.
  EXPECT_EQ(body.dump().find(bcc), std::string::npos) << "Bcc must not show";
  EXPECT_EQ(body["html"], "<p>お世話になっております。</p><p>明日の<b>会議</b>の件です。</p>");
  // The draft's LF line ends arrive as CRLF, as mail requires on the wire. Nothing else in the
  // text changes.
  EXPECT_EQ(body["text"], "お世話になっております。\r\n.\r\n明日の会議の件です。\r\n");
  EXPECT_FALSE(body["date"].get<std::string>().empty());
  ASSERT_EQ(body["attachments"].size(), 2u);
  // The size is that of the decoded file, not of its longer encoded form in the message.
  EXPECT_EQ(body["attachments"][0], (json{{"name", "見積書.pdf"}, {"size", pdf_bytes.size()}, {"content_type", "application/pdf"}}));
  EXPECT_EQ(body["attachments"][1], (json{{"name", "notes.txt"}, {"size", sjis_text.size()}, {"content_type", "text/plain"}}));
  // opening it marked it read
  EXPECT_EQ(newest(client, reader, "INBOX")[0]["seen"], true);

  // saved attachments are the sent files, byte for byte (no charset conversion of the text file)
  for (auto [index, original, name] : {std::tuple{0, pdf_bytes, "見積書.pdf"}, std::tuple{1, sjis_text, "notes.txt"}}) {
    json path = client.value("save_attachment",
                             {{"account", reader}, {"folder", "INBOX"}, {"uid", uid}, {"index", index}});
    ASSERT_TRUE(path.is_string()) << path.dump();
    // The exact names are expected, without a number added, so nothing of that name may have been
    // saved by this client before.
    EXPECT_EQ(fs::path(path.get<std::string>()), client.app().downloads_path() / name);
    EXPECT_EQ(read_file(path.get<std::string>()), original) << name;
  }

  // the raw source carries the read-receipt request and no Bcc
  json eml = client.value("save_eml",
                          {{"account", reader}, {"folder", "INBOX"}, {"uid", uid}, {"subject", "Re: 会議/確認"}});
  ASSERT_TRUE(eml.is_string()) << eml.dump();
  // The name comes from the subject passed to the command, which differs from the message's own.
  // Here ":" and "/" become "_".
  EXPECT_EQ(fs::path(eml.get<std::string>()).filename(), "Re_ 会議_確認.eml");
  std::string raw = read_file(eml.get<std::string>());
  // The read_receipt flag of the draft becomes this header, with the sender's address as the place
  // to report to.
  EXPECT_NE(raw.find("Disposition-Notification-To: " + sender + "@example.test\r\n"), std::string::npos);
  EXPECT_EQ(raw.find("Bcc"), std::string::npos);
  EXPECT_EQ(raw.find(bcc), std::string::npos);

  // Cc and Bcc recipients got it too
  for (const auto& other : {cc, bcc}) {
    // The Bcc recipient's copy proves that the address was used for delivery although it is
    // missing from the headers.
    json l = newest(client, account_of(env, smtp, other), "INBOX");
    ASSERT_EQ(l.size(), 1u) << other;
    EXPECT_EQ(l[0]["subject"], "会議の件について（確認）");
  }
}

// Calls the sending and listing functions directly instead of the dispatcher, because only there
// can the kind of TLS be given by the caller.
TEST_F(SendAndRead, ImplicitTlsPort) {
  BX_REQUIRE_DOVECOT(env);
  BX_REQUIRE_SMTP(smtp);
  std::string user = testing::unique_name("tls");
  json a = account_of(env, smtp, user);
  // Replaces the STARTTLS port set by account_of. It has to happen before the value is turned into
  // an account record.
  a["smtp_port"] = smtp.tls_port;
  auto account = account_config_from_value(a);
  ASSERT_TRUE(account) << account.error();
  DraftInput d;
  d.to = user + "@example.test";
  d.subject = "over implicit TLS";
  d.body = "plain body";
  // the test server cannot listen on 465, so the implicit-TLS choice is made explicitly here
  auto sent = smtp_send_resolved(*account, d, SmtpSecurity::ImplicitTls);
  ASSERT_TRUE(sent) << sent.error();
  // The same account record serves for reading, as the user sends the message to their own
  // address.
  auto list = imap_list_messages(*account, "INBOX", 5);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].subject, "over implicit TLS");
}

TEST_F(SendAndRead, ServerRefusalsAreSendFailures) {
  BX_REQUIRE_DOVECOT(env);
  BX_REQUIRE_SMTP(smtp);
  CommandClient client;
  std::string user = testing::unique_name("refused");
  json good = account_of(env, smtp, user);
  json draft = {{"to", user + "@example.test"}, {"subject", "s"}, {"body", "b"}};
  // The cause is a piece of the server's reply that must survive in the error: 535 is the SMTP
  // code for failed authentication, and the 550 line names the unknown user. The fixed prefix
  // alone would not tell the two cases apart.
  struct Case {
    const char* label;
    json account;
    json draft;
    std::string cause;
  } cases[] = {
      {"wrong password", [&] { auto a = good; a["password"] = "wrong"; return a; }(), draft, "535"},
      {"recipient refused at delivery", good,
       {{"to", user + "@example.test, bad!user@example.test"}, {"subject", "s"}, {"body", "b"}}, "550 5.1.1 unknown user"},
  };
  for (auto& c : cases) {
    auto r = client.call("send_email", {{"account", c.account}, {"draft", c.draft}});
    ASSERT_FALSE(r) << c.label;
    EXPECT_TRUE(r.error().starts_with("送信に失敗しました: ")) << c.label << ": " << r.error();
    EXPECT_NE(r.error().find(c.cause), std::string::npos) << c.label << ": " << r.error();
  }
  // The second case also names a valid recipient, the user. The refusal applies to the whole
  // message, so not even that copy may be in the INBOX.
  EXPECT_EQ(newest(client, good, "INBOX").size(), 0u);
}

// The address-literal table against the real server: the RFC 5321 forms are sent and delivered; a
// literal that would carry ESMTP parameters past the path's ">" is refused before any connection.
TEST_F(SendAndRead, AddressLiterals) {
  BX_REQUIRE_DOVECOT(env);
  BX_REQUIRE_SMTP(smtp);
  CommandClient client;
  std::string sender = testing::unique_name("lit");
  json account = account_of(env, smtp, sender);
  // The server delivers by the part before the "@", so each literal ends up in the mailbox of the
  // user named there.
  struct Sent {
    std::string domain;
  } delivered[] = {{"[127.0.0.1]"}, {"[IPv6:::1]"}, {"[x-local:host]"}};
  for (const auto& c : delivered) {
    // A new user for each literal keeps the count at one message per mailbox.
    std::string to = testing::unique_name("lit");
    json draft = {{"to", "Literal <" + to + "@" + c.domain + ">"}, {"subject", "to " + c.domain}, {"body", "b"}};
    auto sent = client.call("send_email", {{"account", account}, {"draft", draft}});
    ASSERT_TRUE(sent) << c.domain << ": " << sent.error();
    json list = newest(client, account_of(env, smtp, to), "INBOX");
    ASSERT_EQ(list.size(), 1u) << c.domain;
    EXPECT_EQ(list[0]["subject"], "to " + c.domain);
  }

  // One user is shared by all the refused cases, so a single look at that INBOX at the end covers
  // them all.
  std::string victim = testing::unique_name("lit");
  // Here field says where the bad address goes: "email" replaces the sender in the account, the
  // others are fields of the draft. The error must name the field and repeat the address as given;
  // the parser's reason after it is not compared.
  struct Refused {
    const char* field;
    std::string address;
    std::string error;
  } refused[] = {
      {"to", "x <" + victim + "@[1.2.3.4> NOTIFY=NEVER]>", "宛先アドレスが不正です (x <" + victim + "@[1.2.3.4> NOTIFY=NEVER]>): "},
      {"cc", victim + "@[127.0.0.1 ]", "Cc アドレスが不正です (" + victim + "@[127.0.0.1 ]): "},
      {"bcc", victim + "@[tag:a>b]", "Bcc アドレスが不正です (" + victim + "@[tag:a>b]): "},
      {"email", sender + "@[127.0.0.1> RET=HDRS ENVID=x]", "送信元アドレスが不正です (" + sender + "@[127.0.0.1> RET=HDRS ENVID=x]): "},
  };
  for (const auto& c : refused) {
    json a = account;
    // The draft starts with a valid recipient. If a bad Cc, Bcc or sender were let through, the
    // message would reach that mailbox and the last check would catch it.
    json draft = {{"to", victim + "@example.test"}, {"subject", "refused"}, {"body", "b"}};
    if (std::string(c.field) == "email")
      a["email"] = c.address;
    else
      draft[c.field] = c.address;
    auto r = client.call("send_email", {{"account", a}, {"draft", draft}});
    ASSERT_FALSE(r) << c.address;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  // Zero messages means that no case sent anything, not even to the valid recipient beside the
  // refused address.
  EXPECT_EQ(newest(client, account_of(env, smtp, victim), "INBOX").size(), 0u);
}

TEST_F(SendAndRead, SaveDraftAppendsWithoutBcc) {
  BX_REQUIRE_DOVECOT(env);
  BX_REQUIRE_SMTP(smtp);
  CommandClient client;
  std::string user = testing::unique_name("draft");
  json account = account_of(env, smtp, user);
  json draft = {{"to", "someone@example.test"},
                {"bcc", "secret-bcc@example.test"},
                {"subject", "下書きの件名"},
                {"body", "書きかけ"},
                {"in_reply_to", "<orig-1@example.test>"}};
  // Saves the same draft twice: the second save must add a message, not replace the first one.
  for (int i = 0; i < 2; ++i) {
    auto saved = client.call("save_draft", {{"account", account}, {"draft", draft}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "null");
  }
  json list = newest(client, account, "Drafts");
  ASSERT_EQ(list.size(), 2u) << list.dump();  // every save appends
  EXPECT_EQ(list[0]["subject"], "下書きの件名");
  // An empty subject gives the fallback name built from the uid, although the stored draft has a
  // subject of its own: the command looks only at what it was passed.
  json eml = client.value("save_eml", {{"account", account}, {"folder", "Drafts"}, {"uid", list[0]["uid"]}, {"subject", ""}});
  ASSERT_TRUE(eml.is_string()) << eml.dump();
  EXPECT_EQ(fs::path(eml.get<std::string>()).filename(), "mail-" + std::to_string(list[0]["uid"].get<uint32_t>()) + ".eml");
  std::string raw = read_file(eml.get<std::string>());
  EXPECT_EQ(raw.find("secret-bcc"), std::string::npos);
  // The message id is written as given, angle brackets included, so that the reply stays linked to
  // its original.
  EXPECT_NE(raw.find("In-Reply-To: <orig-1@example.test>\r\n"), std::string::npos);

  // a draft without any recipient fails before connecting
  auto refused = client.call("save_draft", {{"account", account}, {"draft", {{"to", ""}, {"subject", "x"}, {"body", "y"}}}});
  ASSERT_FALSE(refused);
  // The same message building is used for drafts as for sending, so a draft without recipients
  // can't be saved either.
  EXPECT_EQ(refused.error(), "メール組み立てに失敗しました: missing destination address, invalid envelope");
}

TEST_F(SendAndRead, GetMessageFallsBackToTheCache) {
  BX_REQUIRE_DOVECOT(env);
  BX_REQUIRE_SMTP(smtp);
  CommandClient client;
  std::string user = testing::unique_name("cache");
  json account = account_of(env, smtp, user);
  auto sent = client.call("send_email", {{"account", account},
                                         {"draft", {{"to", user + "@example.test"}, {"subject", "cached"}, {"body", "x"}}}});
  ASSERT_TRUE(sent) << sent.error();
  json list = newest(client, account, "INBOX");
  ASSERT_EQ(list.size(), 1u);
  uint32_t uid = list[0]["uid"];

  // Has the id of the real account but can't connect. The cache is looked up by that id, so what
  // the real account stores can be found through this one.
  json offline = testing::unreachable_account(env, account["id"]);
  // Has to run before the online read below, which fills the cache. Listing the folder has not
  // stored the body.
  auto missing = client.call("get_message", {{"account", offline}, {"folder", "INBOX"}, {"uid", uid}});
  ASSERT_FALSE(missing);  // nothing cached yet: the fetch's own error
  EXPECT_TRUE(missing.error().starts_with("IMAP 接続に失敗しました")) << missing.error();

  auto online = client.call("get_message", {{"account", account}, {"folder", "INBOX"}, {"uid", uid}});
  ASSERT_TRUE(online) << online.error();
  auto cached = client.call("get_message", {{"account", offline}, {"folder", "INBOX"}, {"uid", uid}});
  ASSERT_TRUE(cached) << cached.error();
  // Compares the text of the two answers, so the cached one must be the same byte for byte, not
  // just equal as JSON.
  EXPECT_EQ(*cached, *online);

  // The mailbox has a single message, so uid + 100 names none. The server is reached but has no
  // such message, and the cache has nothing to offer for that uid.
  auto gone = client.call("get_message", {{"account", account}, {"folder", "INBOX"}, {"uid", uid + 100}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "メッセージが見つかりませんでした");
  auto raw_gone = client.call("save_eml", {{"account", account}, {"folder", "INBOX"}, {"uid", uid + 100}, {"subject", "x"}});
  ASSERT_FALSE(raw_gone);
  // The raw reader has its own wording for the same situation: a fetch without an item counts as
  // an empty body.
  EXPECT_EQ(raw_gone.error(), "本文が空です");
  // The failed save must leave no file behind. is_empty throws if the folder is missing, so this
  // line also needs Downloads to exist.
  EXPECT_TRUE(fs::is_empty(client.app().downloads_path()));
}

}  // namespace
}  // namespace brindlex
