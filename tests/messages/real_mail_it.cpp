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

// These are the exact bytes the attachment must have when listed and saved, including the last
// CRLF. The outer sample puts another CRLF before its closing boundary, and that one belongs to
// the boundary, not to this message.
const std::string ATTACHED_INNER =
    "From: inner@example.com\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\n"
    "This is a multi-part message in MIME format.\r\n\r\n--in\r\nContent-Type: text/plain\r\n\r\n"
    "inner body\r\n--in--\r\n";

// Messages whose structure is broken or nested, beside the charset table.
std::vector<std::pair<std::string, std::string>> structure_samples() {
  // The order matters: the test finds these by position behind the charset table, the lost
  // boundary first and the attached message second. Add new samples at the end.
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

// Reads in binary so that line ends stay as they are. A file that can't be opened gives an empty
// string, not an error.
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
  // The structure samples go after the whole table, so index i in raws and in table is the same
  // message for every i below table.size().
  for (const auto& [why, raw] : structure_samples()) raws.push_back(raw);
  std::string folder = "RealMail";
  // An empty string means every message was delivered; otherwise the text is shown as the reason.
  ASSERT_EQ(testing::deliver_many(env, folder, raws), "");

  CommandClient client;
  json account = testing::dovecot_account(env, testing::unique_name("real"));
  // The limit must be at least the number of samples, or the size check below fails. That check
  // also needs the folder to hold nothing but this delivery.
  json list = client.value("list_messages", {{"account", account}, {"folder", folder}, {"limit", 50}});
  ASSERT_TRUE(list.is_array()) << list.dump();
  ASSERT_EQ(list.size(), raws.size());
  // newest first: uid order is the order delivered
  auto uid_of = [&](std::size_t i) { return list[list.size() - 1 - i]["uid"].get<uint32_t>(); };

  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& s = table[i];
    // The list runs from newest to oldest, so the index is mirrored: with 10 messages, the first
    // one delivered is list[9].
    const json& row = list[list.size() - 1 - i];
    EXPECT_EQ(row["subject"], s.subject) << s.name;
    EXPECT_EQ(row["from_name"], s.from_name) << s.name;
    json body = client.value("get_message", {{"account", account}, {"folder", folder}, {"uid", uid_of(i)}});
    ASSERT_TRUE(body.is_object()) << s.name << ": " << body.dump();
    EXPECT_EQ(body["subject"], s.subject) << s.name;
    EXPECT_EQ(body["from_name"], s.from_name) << s.name;
    ASSERT_TRUE(body["text"].is_string()) << s.name;
    // Looks only for a characteristic piece of text, so line ends and surrounding text are not
    // pinned for each charset.
    EXPECT_NE(body["text"].get<std::string>().find(s.text_has), std::string::npos) << s.name << ": " << body["text"];
  }

  // Positions of the two structure samples in raws, just past the table.
  std::size_t lost = table.size(), forwarded = table.size() + 1;
  json broken = client.value("get_message", {{"account", account}, {"folder", folder}, {"uid", uid_of(lost)}});
  ASSERT_TRUE(broken.is_object()) << broken.dump();
  // If the declared boundary never turns up, the whole body is given as text, its final CRLF
  // included, and no HTML is made up.
  EXPECT_EQ(broken["text"], "The text is all here.\r\n");
  EXPECT_TRUE(broken["html"].is_null());

  json fwd = client.value("get_message", {{"account", account}, {"folder", folder}, {"uid", uid_of(forwarded)}});
  ASSERT_TRUE(fwd.is_object()) << fwd.dump();
  ASSERT_EQ(fwd["attachments"].size(), 1u);
  // The attached message counts as one attachment. Its own parts are not listed, and its size is
  // that of the complete inner source, headers included.
  EXPECT_EQ(fwd["attachments"][0]["size"], ATTACHED_INNER.size());
  json saved = client.value("save_attachment",
                            {{"account", account}, {"folder", folder}, {"uid", uid_of(forwarded)}, {"index", 0}});
  ASSERT_TRUE(saved.is_string()) << saved.dump();
  EXPECT_EQ(read_file(saved.get<std::string>()), ATTACHED_INNER);

  // every body answered above went into the cache and reads back offline
  json offline = testing::unreachable_account(env, account["id"]);
  // Covers the structure samples too. The offline account has the same id as the one used online,
  // so when the connection fails the cached body is found under that id.
  for (std::size_t i = 0; i < raws.size(); ++i) {
    json cached = client.value("get_message", {{"account", offline}, {"folder", folder}, {"uid", uid_of(i)}});
    EXPECT_TRUE(cached.is_object()) << i << ": " << cached.dump();
  }
}

// A misspelt or absent fixture comes back as an empty string, so the mistake shows only later, as
// a failed delivery or comparison.
std::string fixture(const std::string& name) { return read_file(fs::path(BRINDLEX_FIXTURES) / "mime" / name); }

// Shapes of real-world mail that were read wrongly, each from a fixture of its own: the close
// delimiter ending the data, a bare address after a name, an obsolete date, repeated structure fields.
TEST(RealMail, AwkwardShapesReadAndSaveRightThroughDovecot) {
  BX_REQUIRE_DOVECOT(env);
  const std::vector<std::string> encodings = {"7bit", "8bit", "binary", "quoted_printable"};
  std::vector<std::string> names;
  for (const auto& e : encodings) names.push_back("close_delimiter_" + e);
  // The order of names fixes the indexes used below: 0 to 3 are the encodings, 4 the HTML message,
  // 5 the bare address, 6 the repeated Content-Type and 7 the other repeated fields. Inserting a
  // name in the middle shifts them.
  for (const char* n : {"close_delimiter_html", "bare_address", "repeated_content_type", "repeated_fields"}) names.push_back(n);
  std::vector<std::string> raws;
  for (const auto& n : names) raws.push_back(fixture(n + ".eml"));
  // A folder name of its own keeps the message count exact, since the list must hold just these
  // fixtures.
  std::string folder = testing::unique_name("Awkward");
  ASSERT_EQ(testing::deliver_many(env, folder, raws), "");

  CommandClient client;
  json account = testing::dovecot_account(env, testing::unique_name("awkward"));
  json list = client.value("list_messages", {{"account", account}, {"folder", folder}, {"limit", 50}});
  ASSERT_TRUE(list.is_array()) << list.dump();
  ASSERT_EQ(list.size(), raws.size());
  auto uid_of = [&](std::size_t i) { return list[list.size() - 1 - i]["uid"].get<uint32_t>(); };
  auto open = [&](std::size_t i) {
    return client.value("get_message", {{"account", account}, {"folder", folder}, {"uid", uid_of(i)}});
  };
  // Saves an attachment and returns the bytes of the file, or an empty string if the command
  // failed. The file is removed afterwards, so the next attachment of the same name finds that
  // name free.
  auto save = [&](std::size_t i, int index) {
    json path = client.value("save_attachment", {{"account", account}, {"folder", folder}, {"uid", uid_of(i)}, {"index", index}});
    EXPECT_TRUE(path.is_string()) << path.dump();
    std::string bytes = path.is_string() ? read_file(path.get<std::string>()) : "";
    if (path.is_string()) fs::remove(path.get<std::string>());
    return bytes;
  };

  // The line break before a close delimiter with nothing after it belongs to the delimiter.
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    // The .bin file beside each .eml holds the attachment as it was before encoding. Size and
    // content are both compared with it, so one extra CRLF at the end would show in either.
    const std::string sent = fixture(names[i] + ".bin");
    json body = open(i);
    ASSERT_TRUE(body.is_object()) << names[i] << ": " << body.dump();
    ASSERT_EQ(body["attachments"].size(), 1u) << names[i];
    EXPECT_EQ(body["attachments"][0]["size"], sent.size()) << names[i];
    EXPECT_EQ(save(i, 0), sent) << names[i];
    EXPECT_EQ(body["text"], "see the file") << names[i];
  }
  // Index 4 is the same close-delimiter rule for an HTML part: neither version of the text may end
  // in a line break.
  json html = open(4);
  EXPECT_EQ(html["text"], "hello");
  EXPECT_EQ(html["html"], "<p>hello</p>");

  // A name followed by a bare address, and an obsolete date, in the list row and the message.
  const json& row = list[list.size() - 1 - 5];
  EXPECT_EQ(row["from_name"], "Big Bug");
  EXPECT_EQ(row["from_addr"], "bb@bug.com");
  // The date keeps the sender's offset of -06:00 and is not converted to UTC. List row and opened
  // message must give the same text.
  EXPECT_EQ(row["date"], "1997-11-21T09:55:06-06:00");
  json bare = open(5);
  EXPECT_EQ(bare["from_name"], "Big Bug");
  EXPECT_EQ(bare["from_addr"], "bb@bug.com");
  // Address lists come back as one string joined with ", ". An entry without a name is the plain
  // address, without angle brackets.
  EXPECT_EQ(bare["to"], "Anna Smith <anna@example.org>, c@example.org");
  EXPECT_EQ(bare["cc"], "Quoted Name <q@example.org>, 佐藤 <sato@example.jp>");
  EXPECT_EQ(bare["date"], "1997-11-21T09:55:06-06:00");

  // Repeated Content-Type: the one whose boundary the body holds; other repeated fields: the first.
  json two = open(6);
  // Choosing the other Content-Type would give a boundary that the body doesn't contain, and the
  // parts would not be split into text and HTML.
  EXPECT_EQ(two["text"], "foo");
  EXPECT_EQ(two["html"], "<p>foo</p>");
  EXPECT_TRUE(two["attachments"].empty());
  json fields = open(7);
  ASSERT_EQ(fields["attachments"].size(), 1u);
  // The name, type and encoding must come from the first of the repeated fields. The 5 bytes are
  // the decoded "hello" saved below.
  EXPECT_EQ(fields["attachments"][0]["name"], "first.bin");
  EXPECT_EQ(fields["attachments"][0]["content_type"], "application/octet-stream");
  EXPECT_EQ(fields["attachments"][0]["size"], 5u);
  EXPECT_EQ(save(7, 0), "hello");
}

}  // namespace
}  // namespace brindlex
