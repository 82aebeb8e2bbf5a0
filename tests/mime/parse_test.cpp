/*
 * Checks how raw mail bytes become message fields, body texts and attachments. Messages come from
 * fixture files or are built inline, go through mime_parse_message or mime_parse_headers, and are
 * then checked directly or after message_body_from_parsed has flattened them for display. Further
 * groups call the helpers for header text, charsets, address lists and HTML/text conversion on
 * their own, mostly as tables of input and expected output. Several tests parse the same bytes
 * under different AttachmentData settings and require the listed sizes to match the decoded bytes.
 * The tests share no mutable state, so they can run in any order.
 */
#include "mail/mime/mime.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "text/text.h"

namespace brindlex {
namespace {

// Returns the whole fixture as raw bytes. A file that cannot be opened is reported as a non-fatal
// failure carrying its name, and the caller goes on with an empty string, so later failures in the
// same test may only be a result of that one.
std::string read_fixture(const std::string& name) {
  // Binary mode matters: the tests count bytes and look for exact CRLF pairs, which a text-mode
  // stream would rewrite on some platforms.
  std::ifstream f(std::string(BRINDLEX_FIXTURES) + "/mime/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  // Reading through rdbuf() leaves the state flags of f alone, so this in effect checks that the
  // open succeeded.
  EXPECT_TRUE(f.good() || f.eof()) << name;
  return ss.str();
}

// One expected attachment. The size counts bytes after transfer decoding: data.bin is listed with
// 4, and its base64 or other encoded form does not enter into it.
struct ExpectedAttachment {
  std::string name;
  std::string content_type;
  std::size_t size;
};

// One fixture and what the message made from it must show. The header fields are compared exactly,
// with an empty string for a field that has nothing to show. The two bodies are only searched for
// a fragment, so line breaks and surrounding markup are not pinned down here.
struct CorpusCase {
  const char* file;
  std::string subject, from_name, from_addr, to, cc, date;
  std::optional<std::string> message_id;
  std::optional<std::string> text_has;  // nullopt: no text body expected
  // As with text_has, nullopt demands that the body be absent, which is stricter than leaving it
  // unchecked. A message with only an HTML part still expects both, because its plain text is
  // derived from the HTML.
  std::optional<std::string> html_has;
  // Order counts: entries are matched by index with the parser's list.
  std::vector<ExpectedAttachment> attachments;
};

// Holds no state of its own; it exists to tie the parameter type to the suite name that TEST_P and
// INSTANTIATE_TEST_SUITE_P use.
class Corpus : public testing::TestWithParam<CorpusCase> {};

TEST_P(Corpus, GivesTheMessageBodyFields) {
  const auto& c = GetParam();
  auto parsed = mime_parse_message(read_fixture(c.file));
  ASSERT_TRUE(parsed);
  // The uid is not part of the mail, so it is handed in from outside. The 7 is arbitrary and only
  // has to come out unchanged.
  MessageBody b = message_body_from_parsed(7, *parsed);
  EXPECT_EQ(b.uid, 7u);
  EXPECT_EQ(b.subject, c.subject);
  EXPECT_EQ(b.from_name, c.from_name);
  EXPECT_EQ(b.from_addr, c.from_addr);
  EXPECT_EQ(b.to, c.to);
  EXPECT_EQ(b.cc, c.cc);
  EXPECT_EQ(b.date, c.date);
  // Both sides are optionals, so a missing Message-ID (nullopt) and one that is present but empty
  // would not compare equal.
  EXPECT_EQ(b.message_id, c.message_id);
  if (c.text_has) {
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(b.text);
    EXPECT_NE(b.text->find(*c.text_has), std::string::npos) << *b.text;
  } else {
    EXPECT_FALSE(b.text);
  }
  if (c.html_has) {
    ASSERT_TRUE(b.html);
    EXPECT_NE(b.html->find(*c.html_has), std::string::npos) << *b.html;
  } else {
    EXPECT_FALSE(b.html);
  }
  // Stops the test on a count mismatch; the loop below indexes both lists with the same i.
  ASSERT_EQ(b.attachments.size(), c.attachments.size());
  for (std::size_t i = 0; i < c.attachments.size(); ++i) {
    EXPECT_EQ(b.attachments[i].name, c.attachments[i].name) << i;
    EXPECT_EQ(b.attachments[i].content_type, c.attachments[i].content_type) << i;
    EXPECT_EQ(b.attachments[i].size, c.attachments[i].size) << i;
    // the listed size is the size of the bytes a save would write
    EXPECT_EQ(b.attachments[i].size, parsed->attachments[i].data.size()) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealWorldShapes, Corpus,
    testing::Values(
        CorpusCase{"alternative.eml", "Weekly report", "佐藤 花子", "hanako@example.org",
                   "Suzuki, Ichiro <ichiro@example.com>, bare@example.com", "one@example.com, 二 <two@example.com>",
                   "2024-03-05T09:15:30+09:00", "20240305091530.1234@mail.example.org", "今週の報告です。",
                   "<p>今週の報告</p>", {}},
        CorpusCase{"nested_mixed.eml",
                   "Quarterly 資料",
                   "Outlook User",
                   "user@corp.example",
                   "you@example.net",
                   "",
                   "2024-01-31T23:59:59-05:00",
                   std::nullopt,
                   "See the attached figures.",
                   "<b>attached</b>",
                   {{"logo.png", "image/png", 22}, {"figures.pdf", "application/pdf", 20},
                    {"attachment", "message/rfc822", 53}}},
        CorpusCase{"iso2022jp.eml", "会議の議事録について", "山田太郎", "yamada@example.jp", "鈴木 <suzuki@example.jp>", "",
                   "2023-12-01T08:00:00Z", std::nullopt, "こんにちは、①番の件です。", "よろしくお願いします。<br>", {}},
        CorpusCase{"shift_jis.eml",
                   "見積もり",
                   "",
                   "sender@example.jp",
                   "rcpt@example.jp",
                   "",
                   "2024-01-15T12:00:00+09:00",
                   std::nullopt,
                   "株式会社の①と㈱を含む本文です。",
                   "株式会社の①と㈱",
                   {{"見積書_2024年版.txt", "text/plain", 28}}},
        CorpusCase{"rfc2231.eml", "rfc2231", "", "a@example.com", "b@example.com", "", "2020-02-29T00:00:00Z",
                   std::nullopt, "see attachment", "see attachment",
                   {{"報告書 final.pdf", "application/octet-stream", 5}}},
        CorpusCase{"no_content_type.eml",
                   "parts",
                   "",
                   "a@example.com",
                   "b@example.com",
                   "",
                   "",
                   std::nullopt,
                   "hello",
                   "hello",
                   {{"data.bin", "application/octet-stream", 4}, {"attachment", "application/zip", 22}}},
        CorpusCase{"image_only.eml", "IMG_0001", "", "camera@example.com", "me@example.com", "",
                   "2024-07-04T18:30:00+02:00", std::nullopt, std::nullopt, std::nullopt,
                   {{"IMG_0001.JPG", "image/jpeg", 14}}},
        CorpusCase{"split_subject.eml", "a会議  and café end", "a会", "bug@example.com", "x@example.com", "",
                   "2024-11-10T07:05:09+05:30", std::nullopt, "body", "body", {}},
        CorpusCase{"html_only.eml", "(件名なし)", "", "news@example.com", "", "", "", std::nullopt,
                   "Hello & welcome\nLine 2\nLine 3", "<p>Hello &amp; welcome</p>", {}}),
    [](const auto& info) {
      // gtest accepts only ASCII letters, digits and underscores in parameter names, so
      // "alternative.eml" becomes "alternative_eml". Names must also be unique: two fixtures that
      // differ only in punctuation would clash.
      std::string n = info.param.file;
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A message/rfc822 part is kept as one attachment holding the inner message's source, headers
// included, instead of being opened and merged into the outer message. It is the third entry,
// after the image and the PDF that the corpus case lists for the same fixture.
TEST(MimeParse, AttachedMessageGivesItsOwnBytes) {
  auto parsed = mime_parse_message(read_fixture("nested_mixed.eml"));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->attachments.size(), 3u);
  const auto& inner = parsed->attachments[2].data;
  // Searching for the CRLF as well shows that the header line kept its original line ending.
  EXPECT_NE(inner.find("Subject: inner\r\n"), std::string::npos);
  EXPECT_NE(inner.find("inner body"), std::string::npos);
  EXPECT_FALSE(inner.empty());
}

TEST(MimeParse, TextAttachmentKeepsItsOwnCharsetBytes) {
  // saving must give the file that was attached, not a UTF-8 copy of it
  auto parsed = mime_parse_message(read_fixture("shift_jis.eml"));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->attachments.size(), 1u);
  // The companion file holds the expected bytes, so a conversion to UTF-8 on the way would show up
  // as a difference here even though the text would read the same.
  EXPECT_EQ(parsed->attachments[0].data, read_fixture("shift_jis_attachment.txt"));
}

TEST(MimeParse, BinaryAttachmentBytesAreTransferDecoded) {
  auto parsed = mime_parse_message(read_fixture("no_content_type.eml"));
  ASSERT_TRUE(parsed);
  // The four bytes are not text in any sense the parser could preserve by luck: they match only if
  // the transfer encoding was undone and no charset conversion followed.
  EXPECT_EQ(parsed->attachments[0].data, std::string("\xde\xad\xbe\xef"));
}

// An absent header and an empty one must stay distinguishable: without Subject the optional is
// nullopt, while "Subject:" followed by nothing or by blanks gives an empty string.
TEST(MimeParse, MissingAndEmptyHeaders) {
  struct Case {
    const char* raw;
    std::optional<std::string> subject;
    bool has_to;
  } cases[] = {
      {"From: a@b.c\r\n\r\nx", std::nullopt, false},
      {"Subject:\r\nTo: \r\n\r\nx", "", true},
      {"Subject: \t \r\n\r\nx", "", false},
  };
  for (const auto& c : cases) {
    auto p = mime_parse_headers(c.raw);
    ASSERT_TRUE(p) << c.raw;
    EXPECT_EQ(p->subject, c.subject) << c.raw;
    // An empty To still yields a list, just one with no entries, so has_value() is about the
    // header being there and not about addresses.
    EXPECT_EQ(p->to.has_value(), c.has_to) << c.raw;
    // The difference between absent and empty disappears in the formatted text: nullopt and an
    // empty list both give "".
    EXPECT_EQ(format_address_list(p->to), "") << c.raw;
  }
  auto none = mime_parse_headers("From: a@b.c\r\n\r\n");
  ASSERT_TRUE(none);
  // The placeholder is put in by message_body_from_parsed. The parsed message itself keeps
  // nullopt, as the table above requires.
  EXPECT_EQ(message_body_from_parsed(1, *none).subject, NO_SUBJECT_TEXT);
}

// The clock time stays as the sender wrote it and the offset is appended, with no conversion to
// UTC: 23:01:02 -0330 becomes 23:01:02-03:30. A zero offset, whether written GMT or -0000, is
// shown as Z, and a date that cannot be read gives an empty string rather than a failed parse.
TEST(MimeParse, DateKeepsTheHeaderZone) {
  struct Case {
    const char* header;
    const char* text;
  } cases[] = {
      {"Mon, 1 Jan 2024 10:00:00 +0900", "2024-01-01T10:00:00+09:00"},
      {"1 Jan 2024 10:00:00 -0000", "2024-01-01T10:00:00Z"},
      {"Tue, 2 Jul 2024 23:01:02 -0330", "2024-07-02T23:01:02-03:30"},
      {"Fri, 29 Feb 2008 08:00:00 GMT", "2008-02-29T08:00:00Z"},
      {"not a date", ""},
  };
  for (const auto& c : cases) {
    auto p = mime_parse_headers(std::string("Date: ") + c.header + "\r\n\r\n");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->date, c.text) << c.header;
  }
}

// White space between two neighbouring encoded words is dropped, while a space next to plain text
// stays. Neighbouring words in one charset must have their bytes joined before conversion, or a
// character split across two words would be lost. Anything that is not a well-formed encoded word,
// such as one with the unknown encoding letter X, is passed through as written, and a folded line
// becomes a single space.
TEST(HeaderText, DecodesEncodedWordsOneRunAtATime) {
  struct Case {
    const char* raw;
    const char* decoded;
  } cases[] = {
      // the GMime 3.2 case: padded first word, second word lost
      {"=?UTF-8?B?YQ==?= =?UTF-8?B?5Lya?=", "a会"},
      // one UTF-8 character split across two words
      {"=?UTF-8?B?5A==?= =?UTF-8?B?vJo=?=", "会"},
      {"=?utf-8?q?hello_world?=", "hello world"},
      {"plain =?UTF-8?Q?caf=C3=A9?= text", "plain café text"},
      {"=?ISO-8859-1?Q?a?=\r\n =?UTF-8?Q?b?=", "ab"},
      {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "テスト"},
      {"=?Shift_JIS?B?g2WDWINn?=", "テスト"},
      {"=?UTF-8*ja?B?5pel5pys?=", "日本"},
      {"not =?broken word", "not =?broken word"},
      {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
      {"a\r\n b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_header_text(c.raw), c.decoded) << c.raw;
}

// Raw 8-bit bytes carry no label, so the charset is inferred from the bytes themselves. Valid
// UTF-8 is read as such; otherwise the choice lies between CP932 and Windows-1252. Converting
// without error is not enough to pick CP932, since accented Latin letters followed by ASCII can
// form valid double-byte characters.
TEST(HeaderText, UndeclaredEightBitBytes) {
  EXPECT_EQ(decode_header_text("\xe6\x97\xa5\xe6\x9c\xac"), "日本");   // UTF-8
  EXPECT_EQ(decode_header_text("\x93\xfa\x96\x7b"), "日本");           // CP932
  EXPECT_EQ(decode_header_text("caf\xe9"), "café");                  // Windows-1252
  // European names that also convert "cleanly" as CP932 (Ren馥, H駘鈩e, Fran輟is)
  EXPECT_EQ(decode_header_text("Ren\xe9" "e"), "Renée");
  EXPECT_EQ(decode_header_text("H\xe9l\xe8ne"), "Hélène");
  EXPECT_EQ(decode_header_text("Fran\xe7ois"), "François");
  // Here one accented letter starts the text and another ends it, so the choice must hold for both
  // positions in a single string.
  EXPECT_EQ(decode_header_text("\xc9mile Jos\xe9"), "Émile José");
}

// Covers what real mailers put under these labels, beyond the strict charset definitions. Labels
// match in either case, and an unknown label leaves plain ASCII as it is instead of giving an
// error or an empty body.
TEST(Charsets, BodiesInJapaneseCharsets) {
  struct Case {
    // A std::string and not a char pointer, so that a row can state its length; the UTF-8 row
    // counts 8 bytes, the last two of them invalid.
    std::string bytes;
    const char* charset;
    const char* text;
  } cases[] = {
      {"\x1b$B$3$s\x1b(B", "ISO-2022-JP", "こん"},
      {"\x1b$B-!\x1b(B", "iso-2022-jp", "①"},  // NEC row 13, written by Microsoft mailers
      {"\x1b(I1\x1b(B", "ISO-2022-JP", "ｱ"},
      {"\x87\x40\x82\xa0", "Shift_JIS", "①あ"},
      {"\xa4\xa2", "EUC-JP", "あ"},
      {"abc", "x-unknown-charset", "abc"},
      // damaged UTF-8 stays UTF-8, its bad bytes U+FFFD
      {std::string("caf\xc3\xa9 \xff\xfe", 8), "utf-8", "café \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // Each of the two bad bytes in the last row gives its own U+FFFD, and the valid "é" before them
  // survives, so damage does not push the whole text into another charset.
  for (const auto& c : cases) EXPECT_EQ(charset_to_utf8(c.bytes, c.charset), c.text) << c.charset;
}

TEST(AddressText, FormatsListsAndFirstAddress) {
  AddressList list = {{"Taro", "taro@example.jp"}, {"", "bare@example.jp"}, {"NoAddr", ""}};
  // An entry without a name is written as the bare address, but one without an address keeps its
  // empty brackets: "NoAddr <>".
  EXPECT_EQ(format_address_list(list), "Taro <taro@example.jp>, bare@example.jp, NoAddr <>");
  // a piece that comes out empty still takes its place in the joined text
  EXPECT_EQ(format_address_list(AddressList{{"", ""}, {"", "b@x.jp"}}), ", b@x.jp");
  EXPECT_EQ(format_address_list(std::nullopt), "");
  EXPECT_EQ(first_from_address(list), (std::pair<std::string, std::string>{"Taro", "taro@example.jp"}));
  // An empty list gives a pair of empty strings, so callers need no separate check for "no
  // sender".
  EXPECT_EQ(first_from_address(AddressList{}), (std::pair<std::string, std::string>{"", ""}));

  // Groups are flattened. The first From group has no members and adds nothing, so the first
  // address comes from the second group; in Cc the group name vanishes and its two members remain.
  auto p = mime_parse_headers("From: Empty:;, G: =?UTF-8?B?6Iqx?= <h@x.jp>;\r\nCc: g: a@x.jp, b@x.jp;\r\n\r\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(first_from_address(p->from), (std::pair<std::string, std::string>{"花", "h@x.jp"}));
  EXPECT_EQ(format_address_list(p->cc), "a@x.jp, b@x.jp");

  // display names in undeclared 8-bit text, as the subject reads them (one mailer, one charset)
  auto raw8 = mime_parse_headers("From: \x8eR\x93" "c <y@x.jp>\r\nTo: \x97\xe9\x96\xd8 <c@x.jp>\r\n"
                                 "Cc: \xe6\x97\xa5 <n@x.jp>, =?UTF-8?B?5pys?= <h@x.jp>\r\n\r\n");
  ASSERT_TRUE(raw8);
  // In the input above, the string literal is split before "c" because a hex escape would
  // otherwise swallow it as another digit. That "c" is also data: it is the second byte of the
  // last character of the name.
  EXPECT_EQ(first_from_address(raw8->from), (std::pair<std::string, std::string>{"山田", "y@x.jp"}));
  EXPECT_EQ(format_address_list(raw8->to), "鈴木 <c@x.jp>");
  // A raw UTF-8 name and an encoded word stand side by side in one header, and each must be
  // decoded by its own rule.
  EXPECT_EQ(format_address_list(raw8->cc), "日 <n@x.jp>, 本 <h@x.jp>");
  auto latin = mime_parse_headers("From: Ren\xe9" "e <r@x.fr>\r\nTo: caf\xe9 <c@x.jp>\r\n\r\n");
  ASSERT_TRUE(latin);
  // The same bytes as in the subject test must give the same name, so that sender and subject of
  // one mail do not disagree.
  EXPECT_EQ(first_from_address(latin->from), (std::pair<std::string, std::string>{"Renée", "r@x.fr"}));
  EXPECT_EQ(format_address_list(latin->to), "café <c@x.jp>");
}

// File names in a quoted parameter get the same charset inference as raw header text. The rows
// cover the three outcomes: Shift_JIS, UTF-8 and Windows-1252.
TEST(MimeParse, UndeclaredEightBitAttachmentNames) {
  struct Case {
    std::string param;
    const char* name;
  } cases[] = {
      {"filename=\"\x8c\xa9\x90\xcf.txt\"", "見積.txt"},              // Shift_JIS, no charset given
      {"filename=\"\xe8\xa6\x8b\xe7\xa9\x8d.txt\"", "見積.txt"},  // UTF-8
      {"filename=\"caf\xe9.txt\"", "café.txt"},                      // Windows-1252
  };
  for (const auto& c : cases) {
    // There is no multipart here: the message's single part is marked as an attachment, and the
    // parser must list it as one.
    std::string raw = "From: a@x.jp\r\nMIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Disposition: attachment; " + c.param + "\r\n\r\nabc\r\n";
    auto parsed = mime_parse_message(raw);
    ASSERT_TRUE(parsed) << c.name;
    ASSERT_EQ(parsed->attachments.size(), 1u) << c.name;
    EXPECT_EQ(parsed->attachments[0].name, c.name);
  }
}

// The listed type is the header's own spelling, without parameters and without lower-casing. A
// type lacking a subtype stays bare, so "Audio/ ;" gives "Audio" with the slash and blank removed.
// Only a part with no Content-Type at all falls back to application/octet-stream.
TEST(MimeParse, AttachmentContentTypeAsTheHeaderNamesIt) {
  struct Case {
    const char* header;  // nullptr: no Content-Type header at all
    const char* content_type;
  } cases[] = {
      {"Content-Type: application/PDF; name=\"a.pdf\"", "application/PDF"},
      {"Content-Type: image; name=\"a.png\"", "image"},
      {"Content-Type: Audio/ ; name=\"a.mp3\"", "Audio"},
      {"Content-Type: video\r\n", "video"},
      {nullptr, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    std::string raw =
        "From: a@x.jp\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b\r\n";
    // Adds the line end only where the row has none. A second CRLF would make an empty line, which
    // ends the part's headers and would turn Content-Disposition into body text.
    if (c.header) raw += std::string(c.header) + (std::string(c.header).ends_with("\r\n") ? "" : "\r\n");
    raw += "Content-Disposition: attachment; filename=\"f\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b--\r\n";
    auto parsed = mime_parse_message(raw);
    ASSERT_TRUE(parsed) << c.content_type;
    auto metas = collect_attachment_metas(*parsed);
    ASSERT_EQ(metas.size(), 1u) << c.content_type;
    EXPECT_EQ(metas[0].content_type, c.content_type);
    // Four base64 symbols without padding decode to three bytes, so the metadata gives the decoded
    // size and not the encoded one.
    EXPECT_EQ(metas[0].size, 3u) << c.content_type;
  }
}

// A multipart body that yields no part would otherwise show as an empty mail. Its raw content is
// offered as plain text instead, and no HTML is made from it.
TEST(MimeParse, MultipartWithoutReadablePartsGivesItsText) {
  struct Case {
    const char* why;
    std::string body;
    const char* text;
  } cases[] = {
      {"declared boundary never appears", "Hello there,\r\nthe text is here.\r\n",
       "Hello there,\r\nthe text is here."},
      {"only the closing boundary", "Text before the boundary.\r\n--zzz--\r\n", "Text before the boundary."},
  };
  for (const auto& c : cases) {
    std::string raw = "From: a@x.jp\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"zzz\"\r\n\r\n" + c.body;
    auto parsed = mime_parse_message(raw);
    ASSERT_TRUE(parsed) << c.why;
    ASSERT_TRUE(parsed->text) << c.why;
    // Trailing line breaks are cut before comparing, so either choice about keeping the last one
    // passes. If the text held nothing but line breaks, find_last_not_of would give npos, and npos
    // + 1 wraps to 0, leaving an empty string to compare.
    EXPECT_EQ(parsed->text->substr(0, parsed->text->find_last_not_of("\r\n") + 1), c.text) << c.why;
    EXPECT_FALSE(parsed->html) << c.why;
    EXPECT_TRUE(parsed->attachments.empty()) << c.why;
  }
}

TEST(MimeParse, AttachedMessageKeepsItsOriginalBytes) {
  // the inner message's own preamble and line breaks, byte for byte (LF inside, CRLF outside)
  std::string inner =
      "From: inner@example.com\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\n"
      "This is a multi-part message in MIME format.\r\n\r\n--in\r\nContent-Type: text/plain\r\n\r\n"
      "inner  body\n  with a bare LF\r\n--in--\r\n\r\nepilogue\r\n";
  // The CRLF added after inner belongs to the closing delimiter, not to the attachment. The
  // expected bytes therefore end with the epilogue's own line break.
  std::string raw = "From: a@x.jp\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"out\"\r\n\r\n"
                    "--out\r\nContent-Type: text/plain\r\n\r\nouter\r\n"
                    "--out\r\nContent-Type: message/rfc822\r\n\r\n" + inner + "\r\n--out--\r\n";
  // Keeping everything and keeping just index 0 must give identical bytes and sizes when there is
  // a single attachment.
  for (auto want : {AttachmentData::all(), AttachmentData::only(0)}) {
    auto parsed = mime_parse_message(raw, want);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->attachments.size(), 1u);
    EXPECT_EQ(parsed->attachments[0].data, inner);
    EXPECT_EQ(parsed->attachments[0].size, inner.size());
  }
  // a message that is itself only an attached message runs to the end of the bytes
  auto whole = mime_parse_message("From: a@x.jp\r\nMIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n" + inner);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->attachments.size(), 1u);
  // No boundary ends the inner message here, so its final CRLF is content and must be kept.
  EXPECT_EQ(whole->attachments[0].data, inner);
}

// Not keeping the bytes must change nothing but the data field. The fixture is parsed three times,
// with all, none and one of the attachments kept, and the full parse serves as the reference.
TEST(MimeParse, AttachmentSizesWithoutTheirBytes) {
  auto all = mime_parse_message(read_fixture("nested_mixed.eml"));
  auto none = mime_parse_message(read_fixture("nested_mixed.eml"), AttachmentData::none());
  auto second = mime_parse_message(read_fixture("nested_mixed.eml"), AttachmentData::only(1));
  ASSERT_TRUE(all && none && second);
  // The lists have equal length even when data is dropped: an unkept attachment is still listed,
  // so indexes mean the same in each mode.
  ASSERT_EQ(none->attachments.size(), all->attachments.size());
  for (std::size_t i = 0; i < all->attachments.size(); ++i) {
    EXPECT_EQ(none->attachments[i].size, all->attachments[i].data.size()) << i;
    EXPECT_TRUE(none->attachments[i].data.empty()) << i;
    // The argument of only() counts from zero, so only(1) keeps the second attachment and leaves
    // the others empty.
    EXPECT_EQ(second->attachments[i].data, i == 1 ? all->attachments[i].data : "") << i;
  }
  EXPECT_EQ(collect_attachment_metas(*none), collect_attachment_metas(*all));
  EXPECT_EQ(none->text, all->text);
}

// The size listed for an unkept base64 attachment is the size its decoding gives, whatever the
// bytes: padding, stray '=' and foreign bytes anywhere, including at the ends of the blocks the
// decoder is handed (4096 bytes of the content each).
TEST(MimeParse, UnkeptBase64SizesAreTheDecodedSizes) {
  // 9000 bytes encode to 12000 symbols, enough for two full blocks of 4096 and a third of 3808.
  // Both block borders, at 4096 and 8192, can thus be hit by the edits below.
  const std::string payload(9000, 'x');
  const std::string clean = base64_encode(payload);  // one line, 12000 symbols
  // Overwrites text at the given offsets instead of inserting it, so the offsets of later edits
  // still hold. An offset beyond the end is clamped to the end, and a text that runs past the end
  // makes the string longer.
  auto with_at = [](std::string s, std::vector<std::pair<std::size_t, std::string>> puts) {
    for (auto& [at, text] : puts) s.replace(std::min(at, s.size()), text.size(), text);
    return s;
  };
  std::vector<std::string> bodies = {
      clean,
      base64_encode(std::string(8999, 'y')),  // "=" padding at the end
      base64_encode(std::string(8998, 'y')),  // "==" at the end
      with_at(clean, {{4095, "="}}), with_at(clean, {{4094, "=="}}), with_at(clean, {{4096, "="}}),
      with_at(clean, {{4095, "=\r\n="}}), with_at(clean, {{8190, "=!="}}), with_at(clean, {{100, "=="}, {4097, "="}}),
      with_at(clean, {{4093, "=*\r\n"}}), with_at(clean, {{4090, "\xff\xfe=\x80"}}), "=", "==", "A=", "AB==CD",
      with_at(clean, {{0, "===="}}), with_at(clean, {{11998, "=="}, {4096, "!!"}}),
      // a quartet left open at the end of a block before the one with the '='
      with_at(clean, {{10, "!"}, {5000, "="}}), with_at(clean, {{10, "!!"}, {4200, "=="}}),
      with_at(clean, {{4095, "\n"}, {8191, "A="}})};
  std::string every_byte;
  // The counter is an int because an unsigned char can never reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  bodies.push_back(with_at(clean, {{1000, every_byte}}));
  bodies.push_back(with_at(clean, {{1000, every_byte}, {9000, every_byte}}));
  // Stray '=' and foreign bytes sprinkled at random, from a fixed seed.
  std::uint32_t seed = 12345;
  // A linear congruential generator; unsigned arithmetic wraps by definition, so the sequence is
  // the same on each run and platform, and a failing body can be reproduced from its index.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int k = 0; k < 40; ++k) {
    std::string s = clean;
    // Three of the six characters are '=', so about half of the edits plant a stray pad. The right
    // side is evaluated first: the character is drawn before the position. Swapping the draws
    // would change the whole set of bodies.
    for (int j = 0; j < 6; ++j) s[next() % s.size()] = "=?\x85=\n="[next() % 6];
    bodies.push_back(std::move(s));
  }
  // The index printed on failure finds the body: 0 to 19 are the list above, 20 and 21 hold every
  // byte value, and 22 to 61 are the random ones.
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const std::string bytes =
        "From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee it\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\n" + bodies[i] + "\r\n--b--\r\n";
    auto all = mime_parse_message(bytes);
    auto none = mime_parse_message(bytes, AttachmentData::none());
    ASSERT_TRUE(all && none) << i;
    ASSERT_EQ(all->attachments.size(), 1u) << i;
    ASSERT_EQ(none->attachments.size(), 1u) << i;
    // No fixed number is expected. The size worked out without keeping the bytes is held against
    // the length of the bytes really decoded, so the two paths must change together.
    EXPECT_EQ(none->attachments[0].size, all->attachments[0].data.size()) << i;
  }
}

TEST(MimeParse, NoBufferAtAll) {
  // a FETCH item without its header section; the suite runs with criticals fatal
  auto headers = mime_parse_headers(std::string_view());
  // Either answer is accepted, no result or a result without a subject. What counts is that a view
  // with a null data pointer and zero length gets through the call.
  EXPECT_TRUE(!headers || !headers->subject);
  auto message = mime_parse_message(std::string_view());
  EXPECT_TRUE(!message || !message->text);
}

TEST(BodyConversion, TextToHtmlEscapes) {
  // CRLF and a lone LF both become "<br>" plus LF, so the CR does not survive into the HTML.
  EXPECT_EQ(text_to_html("a<b> & \"c\"\r\nd\ne"), "a&lt;b&gt; &amp; &quot;c&quot;<br>\nd<br>\ne");
}

// Runs of white space shrink to one space, block tags and <br> start new lines, and the ends are
// trimmed. Several breaks in a row leave at most one empty line, as in "x\n\ny". What merely
// resembles markup stays as text: a "<" not followed by a tag, an unknown entity, an entity
// without its semicolon. A real tag that is cut off at the end is dropped.
TEST(BodyConversion, HtmlToTextDropsMarkupKeepsText) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>a</p><p>b</p>", "a\nb"},
      {"x<br>y<br/>z", "x\ny\nz"},
      {"<style>.a{}</style><script>alert(1)</script>T", "T"},
      {"&lt;tag&gt; &#x3042;&#12354; &bogus;", "<tag> ああ &bogus;"},
      {"<!-- c -->  spaced \n\n text ", "spaced text"},
      // a bare "<" is text, not the start of a tag that eats the rest
      {"<p>x < z</p>", "x < z"},
      {"a <3 b<br>c", "a <3 b\nc"},
      {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
      {"end <", "end <"},
      {"</ p>kept", "</ p>kept"},
      {"cut <b", "cut"},
      // text runs that end at markup, entities and white space, and tag names in any case
      {"<DIV>one&amp;two</Div><TD>cell</TD><TD>next</td>", "one&two\ncell next"},
      {"a&b &amp;c\td", "a&b &c d"},
      {"<P>\n\n\n<p>\n<p>x<BR>\n<br>\n<br>\n<br>y</p>", "x\n\ny"},
      {"<SCRIPT type=x>hidden</SCRIPT >shown", "shown"},
      {"a &amp b &#x41 c &verylongentityname; d", "a &amp b &#x41 c &verylongentityname; d"},
      // single and repeated spaces inside a run of words, before markup, entities and line ends
      {"one two  three \t four\r\n five", "one two three four five"},
      {"a <br>b </td>c <p>d &amp; e &#32; f", "a\nb  c\nd & e  f"},
      {"x< y & z <3 w", "x< y & z <3 w"},
      {"<td>cell </td> <td> next </td>  ", "cell  next"},
      {"t \xe3\x81\x82 \xe3\x81\x84", "t \xe3\x81\x82 \xe3\x81\x84"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
  // a NUL byte reads as nothing written yet: no space after it
  EXPECT_EQ(html_to_text(std::string("a\0 b\0  c", 8)), std::string("a\0b\0c", 5));
}

// A hostile body of bare ampersands with no ';' anywhere: each one is looked at only as far as an
// entity reaches, so this ends (it used to read to the end of the body once per '&').
TEST(BodyConversion, HtmlToTextOfBareAmpersands) {
  // 16 << 20 is 16,777,216 ampersands. There is no time limit in the test: a scan whose cost grows
  // with the square of the length would show as a run that hardly ends.
  const std::string html(16u << 20, '&');
  EXPECT_EQ(html_to_text(html), html);
  // After a million bare ampersands a real entity must still be decoded, so "&amp;" adds exactly
  // one '&' to the expected text.
  EXPECT_EQ(html_to_text("<p>" + std::string(1u << 20, '&') + "&amp;</p>"), std::string(1u << 20, '&') + "&");
}

// A body sent unencoded is read where it lies in the message; encoded ones are decoded. The three
// forms of one body give the same texts, and an unencoded attachment the same size and bytes.
TEST(MimeParse, UnencodedQuotedPrintableAndBase64BodiesAgree) {
  const std::string html = "<html><head><meta charset=\"utf-8\"></head><body><p>Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac</p>"
                           "<p>line two</p></body></html>";
  // The same document in quoted-printable: "=3D" stands for '=', and the '=' at the end of the
  // line is a soft break that vanishes with its CRLF. Decoded, it must equal html byte for byte.
  const std::string qp = "<html><head><meta charset=3D\"utf-8\"></head><body><p>Caf=C3=A9 =E6=97=A5=E6=9C=AC</p>=\r\n"
                         "<p>line two</p></body></html>";
  const std::string b64 = base64_encode(html);
  const std::string attachment = "plain attachment text\r\nsecond line";
  // Builds a mail with the body as its HTML part and a fixed text attachment after it. The charset
  // argument is appended directly to "text/html", so it must bring its own "; ", and an empty one
  // leaves the parameter out.
  auto message = [&](const char* encoding, const std::string& body, const char* charset) {
    return std::string("From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                       "Content-Type: text/html") + charset + "\r\nContent-Transfer-Encoding: " + encoding +
           "\r\n\r\n" + body + "\r\n--b\r\nContent-Type: text/plain; name=\"a.txt\"\r\n"
           "Content-Disposition: attachment; filename=\"a.txt\"\r\n\r\n" + attachment + "\r\n--b--\r\n";
  };
  struct Case {
    const char* encoding;
    std::string body;
    const char* charset;
  } cases[] = {{"8bit", html, "; charset=utf-8"},
               {"8bit", html, ""},  // the charset from the meta tag of the body read in place
               {"quoted-printable", qp, "; charset=utf-8"},
               {"base64", b64, "; charset=utf-8"}};
  for (const auto& c : cases) {
    const std::string bytes = message(c.encoding, c.body, c.charset);
    auto all = mime_parse_message(bytes);
    auto none = mime_parse_message(bytes, AttachmentData::none());
    ASSERT_TRUE(all && none) << c.encoding;
    // Comparing the optional directly with a string also covers absence: nullopt is unequal and
    // fails the check without being dereferenced.
    EXPECT_EQ(all->html, html) << c.encoding << c.charset;
    // The mail has no inline plain text part, so this text is derived from the HTML, with one line
    // for each paragraph. The text attachment must not be taken for the body.
    EXPECT_EQ(all->text, "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\nline two") << c.encoding;
    ASSERT_EQ(all->attachments.size(), 1u) << c.encoding;
    EXPECT_EQ(all->attachments[0].data, attachment) << c.encoding;
    EXPECT_EQ(none->attachments[0].size, attachment.size()) << c.encoding;
    EXPECT_TRUE(none->attachments[0].data.empty()) << c.encoding;
  }
  // Latin-1 bytes under a Latin-1 label are converted, not taken as they are.
  auto latin = mime_parse_message(message("8bit", "<p>caf\xe9</p>", "; charset=iso-8859-1"));
  ASSERT_TRUE(latin);
  // The single byte E9 becomes the pair C3 A9. Reading an unencoded body in place must therefore
  // not skip the charset conversion.
  EXPECT_EQ(latin->html, "<p>caf\xc3\xa9</p>");
}

// The line break before a delimiter is part of the delimiter, also when the data stops right after
// the closing "--". Each encoding is tried, with the attachment's bytes kept and dropped, since
// the size must exclude that break in both modes.
TEST(MimeParse, LineBreakBeforeACloseDelimiterAtTheEndBelongsToIt) {
  // The close delimiter ends the data with no line break after it.
  for (const char* encoding : {"7bit", "8bit", "binary", "quoted_printable"}) {
    std::string name = std::string("close_delimiter_") + encoding;
    // The .bin file holds the attachment as it was sent, and the .eml of the same name is the mail
    // that carries it.
    const std::string sent = read_fixture(name + ".bin");
    for (auto want : {AttachmentData::all(), AttachmentData::none()}) {
      auto parsed = mime_parse_message(read_fixture(name + ".eml"), want);
      ASSERT_TRUE(parsed) << encoding;
      ASSERT_EQ(parsed->attachments.size(), 1u) << encoding;
      EXPECT_EQ(parsed->attachments[0].size, sent.size()) << encoding;
      // With Keep::None the data is empty by design, so the bytes can be compared only in the
      // other mode; the size is checked in both.
      if (want.keep == AttachmentData::Keep::All) {
        EXPECT_EQ(parsed->attachments[0].data, sent) << encoding;
      }
      EXPECT_EQ(parsed->text, "see the file") << encoding;
    }
  }
  auto html = mime_parse_message(read_fixture("close_delimiter_html.eml"));
  ASSERT_TRUE(html);
  EXPECT_EQ(html->text, "hello");
  EXPECT_EQ(html->html, "<p>hello</p>");
  // A CR of the content itself, before the delimiter's own line break, stays.
  auto own = mime_parse_message(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/x-a\r\n\r\nab\r\r\n--b--");
  ASSERT_TRUE(own);
  ASSERT_EQ(own->attachments.size(), 1u);
  // The content is "ab" CR, followed by the CRLF of the delimiter. Exactly one CRLF is taken away,
  // leaving 3 bytes; stripping all trailing line-break characters would lose the content's own CR.
  EXPECT_EQ(own->attachments[0].data, "ab\r");
}

// Older date spellings are accepted, with comments and folding between the parts. Two-digit years
// up to 49 count from 2000 and from 50 on from 1900, and three-digit years are added to 1900, so
// 103 gives 2003. Missing seconds become 00 and a leap second 60 becomes 59. Unknown or absent
// zones give Z, yet text left over after the zone, an impossible day or hour, or a malformed
// offset rejects the whole date.
TEST(MimeParse, ObsoleteDateForms) {
  struct Case {
    const char* header;
    const char* text;
  } cases[] = {
      {"Fri, 21 Nov 1997 09(comment):   55  :  06 -0600", "1997-11-21T09:55:06-06:00"},
      {"Fri, 21 Nov 1997 09 : 55 : 06 -0600", "1997-11-21T09:55:06-06:00"},
      {"Fri,21 Nov 1997 09:55:06 -0600", "1997-11-21T09:55:06-06:00"},
      {"(lead) Fri (day) , 21 (d) Nov (m) 1997 (y) 09:55 (t) -0600 (z)", "1997-11-21T09:55:00-06:00"},
      {"Fri, 21\r\n Nov\r\n\t1997 09:55:06 +0900", "1997-11-21T09:55:06+09:00"},
      {"21 Nov 97 09:55:06 GMT", "1997-11-21T09:55:06Z"},
      {"21 Nov 49 09:55:06 UT", "2049-11-21T09:55:06Z"},
      {"21 Nov 50 09:55:06 +0000", "1950-11-21T09:55:06Z"},
      {"21 Nov 103 09:55:06 +0000", "2003-11-21T09:55:06Z"},
      {"Thu, 13 Feb 1969 23:32 -0330 (Newfoundland Time)", "1969-02-13T23:32:00-03:30"},
      {"Fri, 21 Nov 1997 09:55:06 EST", "1997-11-21T09:55:06-05:00"},
      {"Fri, 21 Nov 1997 09:55:06 pdt", "1997-11-21T09:55:06-07:00"},
      {"Fri, 21 Nov 1997 09:55:06 A", "1997-11-21T09:55:06Z"},  // military zones count as -0000
      {"Fri, 21 Nov 1997 09:55:06 JST", "1997-11-21T09:55:06Z"},  // an unknown name too
      {"Fri, 21 Nov 1997 09:55:06", "1997-11-21T09:55:06Z"},  // no zone
      {"Fri, 21 Nov 1997 09:55:60 +0100", "1997-11-21T09:55:59+01:00"},
      {"Fri, 21 Nov 1997 09:55:06 -0600 garbage", ""},
      {"Fri, 21 Nov 1997 09:55:06 +0000 GMT", ""},
      {"Fri, 21 Nov 1997 09:55:06 -0600 (open comment", ""},
      {"Fri, 21 Nov 1997", ""},
      {"Fri, 21 Nov 1997 09", ""},
      {"Fri, Nov 1997 09:55:06 -0600", ""},
      {"Fri 21 Nov 1997 09:55:06 -0600", ""},
      {"Fry, 21 Nov 1997 09:55:06 -0600", ""},
      {"30 Feb 2024 10:00:00 +0000", ""},
      {"29 Feb 2023 10:00:00 +0000", ""},
      {"1 Jan 2024 24:00:00 +0000", ""},
      {"1 Jan 2024 10:00:00 +0960", ""},
      {"1 Jan 2024 10:00:00 +090", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto p = mime_parse_headers(std::string("Date: ") + c.header + "\r\n\r\n");
    ASSERT_TRUE(p) << c.header;
    // A rejected date leaves the field empty while the header parse itself still succeeds.
    EXPECT_EQ(p->date, c.text) << c.header;
  }
}

// Some mailers write a name and an address without angle brackets. The words before the address
// then become the name, but only if exactly one plausible address follows: "Big Bug a@b@c" gives
// no entry. Forms that could already be read, such as an unclosed bracket or an unquoted comma in
// a name, must keep their reading.
TEST(MimeParse, BareAddressAfterAName) {
  struct Case {
    const char* header;
    AddressList list;
  } cases[] = {
      {"Big Bug bb@bug.com", {{"Big Bug", "bb@bug.com"}}},
      {"\"Big Bug\" bb@bug.com", {{"Big Bug", "bb@bug.com"}}},
      {"Big Bug bb@bug.com, c@d.e", {{"Big Bug", "bb@bug.com"}, {"", "c@d.e"}}},
      {"a@b.c, Big Bug bb@bug.com", {{"", "a@b.c"}, {"Big Bug", "bb@bug.com"}}},
      {"=?UTF-8?B?5L2Q6Jek?= sato@example.jp", {{"佐藤", "sato@example.jp"}}},
      {"Team: Big Bug bb@bug.com, x@y.z;", {{"", "x@y.z"}}},  // a group the parser reads stays its reading
      // read as before
      {"Big Bug <bb@bug.com", {{"Big Bug", "bb@bug.com"}}},
      {"bb@bug.com Big Bug", {{"", "bb@bug.com"}}},
      {"Suzuki, Ichiro <i@example.com>", {{"Suzuki, Ichiro", "i@example.com"}}},
      {"Big Bug", {}},
      {"Big Bug @bug.com", {}},
      {"Big Bug a@b@c", {}},
      {"Big Bug <a@b> c@d", {{"Big Bug", "a@b"}, {"", "c@d"}}},
  };
  for (const auto& c : cases) {
    // The repair has to work alike for each of the three fields, so every row is run through all
    // of them.
    for (const char* field : {"From", "To", "Cc"}) {
      auto p = mime_parse_headers(std::string(field) + ": " + c.header + "\r\n\r\n");
      ASSERT_TRUE(p) << c.header;
      const auto& list = std::string(field) == "From" ? p->from : std::string(field) == "To" ? p->to : p->cc;
      // A header that holds no usable address still gives a list, an empty one; nullopt is kept
      // for a header that is not there.
      ASSERT_TRUE(list) << field << ": " << c.header;
      EXPECT_EQ(*list, c.list) << field << ": " << c.header;
    }
  }
  // Takes the same forms through the whole path, from file bytes to the flattened display fields.
  auto body = message_body_from_parsed(1, *mime_parse_message(read_fixture("bare_address.eml")));
  EXPECT_EQ(body.from_name, "Big Bug");
  EXPECT_EQ(body.from_addr, "bb@bug.com");
  EXPECT_EQ(body.to, "Anna Smith <anna@example.org>, c@example.org");
  EXPECT_EQ(body.cc, "Quoted Name <q@example.org>, 佐藤 <sato@example.jp>");
  EXPECT_EQ(body.date, "1997-11-21T09:55:06-06:00");
}

TEST(MimeParse, RepeatedStructureFields) {
  // Two Content-Type fields: the one whose boundary the body holds counts.
  auto two = mime_parse_message(read_fixture("repeated_content_type.eml"));
  // Had the wrong Content-Type won, the parts would not be split, and the exact comparisons of
  // text and HTML below would fail.
  ASSERT_TRUE(two);
  EXPECT_EQ(two->text, "foo");
  EXPECT_EQ(two->html, "<p>foo</p>");
  EXPECT_TRUE(two->attachments.empty());
  // Otherwise the first of each repeated field: type, disposition and transfer encoding.
  auto fields = mime_parse_message(read_fixture("repeated_fields.eml"));
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->text, "body");
  ASSERT_EQ(fields->attachments.size(), 1u);
  // Name, type and data each depend on a different repeated field, so together they show that the
  // first one was used for disposition, type and transfer encoding.
  EXPECT_EQ(fields->attachments[0].name, "first.bin");
  EXPECT_EQ(fields->attachments[0].content_type, "application/octet-stream");
  EXPECT_EQ(fields->attachments[0].data, "hello");
  struct Case {
    const char* why;
    std::string raw;
    // The full text, line end included. A body outside any multipart keeps its final CRLF, as in
    // the second row, while in the other rows that CRLF belongs to the delimiter that follows.
    std::string text;
  } cases[] = {
      {"the later multipart's boundary is the one held",
       "Content-Type: multipart/mixed; boundary=nowhere\r\nContent-Type: multipart/mixed; boundary=here\r\n\r\n"
       "--here\r\nContent-Type: text/plain\r\n\r\nin here\r\n--here--\r\n",
       "in here"},
      {"no boundary held: the first type",
       "Content-Type: text/plain; charset=utf-8\r\nContent-Type: multipart/mixed; boundary=nowhere\r\n\r\n"
       "caf\xc3\xa9\r\n",
       "caf\xc3\xa9\r\n"},
      {"a part of its own with two types",
       "Content-Type: multipart/mixed; boundary=out\r\n\r\n--out\r\nContent-Type: text/html\r\n"
       "Content-Type: multipart/alternative; boundary=in\r\n\r\n--in\r\nContent-Type: text/plain\r\n\r\n"
       "inner\r\n--in--\r\n--out--\r\n",
       "inner"},
  };
  // The third row applies the boundary rule inside a part: text/html comes first, but the nested
  // multipart wins because its boundary occurs in the part's content.
  for (const auto& c : cases) {
    auto p = mime_parse_message(c.raw);
    ASSERT_TRUE(p) << c.why;
    EXPECT_EQ(p->text, c.text) << c.why;
  }
}

}  // namespace
}  // namespace brindlex
