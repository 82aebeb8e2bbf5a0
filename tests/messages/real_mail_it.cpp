// Real-world mail through Dovecot: the sample table delivered from its bytes, then listed, opened
// and saved through the real dispatcher, and read back from the cache.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/mail_samples.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandClient;

const std::string ATTACHED_INNER =
    "From: inner@example.com\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\n"
    "This is a multi-part message in MIME format.\r\n\r\n--in\r\nContent-Type: text/plain\r\n\r\n"
    "inner body\r\n--in--\r\n";

// Messages whose structure is broken or nested, beside the charset table.
std::vector<std::pair<std::string, std::string>> structure_samples() {
  return {
      {"boundary never appears",
       "From: a@example.org\r\nSubject: lost boundary\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"nowhere\"\r\n\r\nThe text is all here.\r\n"},
      {"attached message",
       "From: a@example.org\r\nSubject: forwarded\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"out\"\r\n\r\n--out\r\nContent-Type: text/plain\r\n\r\n"
       "see below\r\n--out\r\nContent-Type: message/rfc822\r\n\r\n" +
           ATTACHED_INNER + "\r\n--out--\r\n"},
  };
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(RealMail, SampleTableReadsRightThroughDovecot) {
  BX_REQUIRE_DOVECOT(env);
  const auto& table = mime_samples::table();
  std::vector<std::string> raws;
  for (const auto& s : table) raws.push_back(s.bytes());
  for (const auto& [why, raw] : structure_samples()) raws.push_back(raw);
  std::string folder = "RealMail";
  ASSERT_EQ(testing::deliver_many(env, folder, raws), "");

  CommandClient client;
  json account = testing::dovecot_account(env, testing::unique_name("real"));
  json list = client.value("list_messages", {{"account", account}, {"folder", folder}, {"limit", 50}});
  ASSERT_TRUE(list.is_array()) << list.dump();
  ASSERT_EQ(list.size(), raws.size());
  // newest first: uid order is the order delivered
  auto uid_of = [&](std::size_t i) { return list[list.size() - 1 - i]["uid"].get<uint32_t>(); };

  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& s = table[i];
    const json& row = list[list.size() - 1 - i];
    EXPECT_EQ(row["subject"], s.subject) << s.name;
    EXPECT_EQ(row["from_name"], s.from_name) << s.name;
    json body = client.value("get_message", {{"account", account}, {"folder", folder}, {"uid", uid_of(i)}});
    ASSERT_TRUE(body.is_object()) << s.name << ": " << body.dump();
    EXPECT_EQ(body["subject"], s.subject) << s.name;
    EXPECT_EQ(body["from_name"], s.from_name) << s.name;
    ASSERT_TRUE(body["text"].is_string()) << s.name;
    EXPECT_NE(body["text"].get<std::string>().find(s.text_has), std::string::npos) << s.name << ": " << body["text"];
  }

  std::size_t lost = table.size(), forwarded = table.size() + 1;
  json broken = client.value("get_message", {{"account", account}, {"folder", folder}, {"uid", uid_of(lost)}});
  ASSERT_TRUE(broken.is_object()) << broken.dump();
  EXPECT_EQ(broken["text"], "The text is all here.\r\n");
  EXPECT_TRUE(broken["html"].is_null());

  json fwd = client.value("get_message", {{"account", account}, {"folder", folder}, {"uid", uid_of(forwarded)}});
  ASSERT_TRUE(fwd.is_object()) << fwd.dump();
  ASSERT_EQ(fwd["attachments"].size(), 1u);
  EXPECT_EQ(fwd["attachments"][0]["size"], ATTACHED_INNER.size());
  json saved = client.value("save_attachment",
                            {{"account", account}, {"folder", folder}, {"uid", uid_of(forwarded)}, {"index", 0}});
  ASSERT_TRUE(saved.is_string()) << saved.dump();
  EXPECT_EQ(read_file(saved.get<std::string>()), ATTACHED_INNER);

  // every body answered above went into the cache and reads back offline
  json offline = testing::unreachable_account(env, account["id"]);
  for (std::size_t i = 0; i < raws.size(); ++i) {
    json cached = client.value("get_message", {{"account", offline}, {"folder", folder}, {"uid", uid_of(i)}});
    EXPECT_TRUE(cached.is_object()) << i << ": " << cached.dump();
  }
}

}  // namespace
}  // namespace brindlex
