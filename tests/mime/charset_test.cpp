/*
 * Checks that mail bytes in mixed, mislabelled or undeclared charsets come out as the right text,
 * and that even broken input comes out as valid UTF-8. The tests work at three depths:
 * charset_to_utf8 on bare bytes, decode_header_text on an encoded word, and mime_parse_message or
 * mime_parse_headers on raw mail. Most are tables of raw bytes with a declared charset and the
 * expected text, so a new case is usually a new row. Bytes are written as hex escapes because the
 * source file itself is UTF-8.
 */
#include "mail/mime/mime.h"

#include <glib.h>

#include <gtest/gtest.h>

#include "support/mail_samples.h"
#include "text/text.h"

namespace brindlex {
namespace {

// U+0000 is valid UTF-8 (the JSON writer escapes it); GLib's validator would refuse it.
bool valid_utf8(const std::string& s) { return brindlex::is_valid_utf8(s); }

// The real-world table: every message decodes to its text through the whole-message path.
class Samples : public testing::TestWithParam<mime_samples::Sample> {};

// The body text is matched by a fragment while subject and sender name must match in full, so a
// sample may hold more text than its row quotes.
TEST_P(Samples, DecodeToTheirText) {
  const auto& c = GetParam();
  auto parsed = mime_parse_message(c.bytes());
  ASSERT_TRUE(parsed);
  MessageBody b = message_body_from_parsed(1, *parsed);
  EXPECT_EQ(b.subject, c.subject);
  EXPECT_EQ(b.from_name, c.from_name);
  ASSERT_TRUE(b.text);
  EXPECT_NE(b.text->find(c.text_has), std::string::npos) << *b.text;
  EXPECT_TRUE(valid_utf8(*b.text));
}

// GoogleTest builds the test name from this string, so each sample name must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(RealWorld, Samples, testing::ValuesIn(mime_samples::table()),
                         [](const auto& info) { return std::string(info.param.name); });

// The label is a hint that the bytes can overrule: C3 BC under iso-8859-1 is read as UTF-8 "ü",
// while FC under utf-8 is no valid UTF-8 and is read as Latin-1. The ISO-2022-JP row is pure ASCII
// with escape sequences, so it would also pass as valid UTF-8 and has to be recognised before that
// test settles it. Literals such as "\x9f" "e" are split because a hex escape would swallow the
// following "e" as another digit.
TEST(Charsets, DeclaredAndUndeclaredBodies) {
  struct Case {
    const char* why;
    std::string bytes;
    const char* charset;
    const char* text;
  } cases[] = {
      {"UTF-8 under a Latin label", "Gr\xc3\xbc\xc3\x9f" "e", "iso-8859-1", "Grüße"},
      {"UTF-8 under windows-1252", "caf\xc3\xa9", "windows-1252", "café"},
      {"UTF-8 under us-ascii", "\xe6\x97\xa5\xe6\x9c\xac", "us-ascii", "日本"},
      {"Latin-1 stays Latin-1", "Gr\xfc\xdf" "e", "iso-8859-1", "Grüße"},
      {"Latin-1 under a UTF-8 label", "Gr\xfc\xdf" "e aus K\xf6ln, sch\xf6ne Gr\xfc\xdf" "e an Fran\xe7ois", "utf-8",
       "Grüße aus Köln, schöne Grüße an François"},
      {"Shift_JIS vendor characters", "\x87\x40\xfb\xfc", "shift_jis", "①髙"},
      {"EUC-KR as CP949", "\x8c\x63", "euc-kr", "똠"},
      {"ISO-2022-JP undeclared", "\x1b$B$3$s$K$A$O\x1b(B", "", "こんにちは"},
      {"Latin-1 declared, Windows-1252 quotes", "\x93quoted\x94", "iso-8859-1", "“quoted”"},
  };
  for (const auto& c : cases) EXPECT_EQ(charset_to_utf8(c.bytes, c.charset), c.text) << c.why;
}

TEST(Charsets, EveryConversionGivesValidUtf8) {
  // iconv itself hands back code points above U+10FFFF for these
  struct Case {
    // A std::string with an explicit length, because several rows contain NUL bytes and a C string
    // would end at the first one.
    std::string bytes;
    const char* charset;
  } cases[] = {
      {std::string("\x00\x11\x00\x00\x00\x00\x00\x41", 8), "UCS-4"},
      {std::string("\x00\x00\x11\x00\x41\x00\x00\x00", 8), "WCHAR_T"},
      {std::string("\xff\xff\xff\x7f", 4), "UCS-4LE"},
      {"\xf4\x90\x80\x80", "utf-8"},
      {"\xed\xa0\x80", "utf8"},
      {std::string("a\0b", 3), "utf-8"},
      {"\x80\x81\xfe\xff", ""},
      {"\x1b$B\x7f\x7f\x1b(B", "iso-2022-jp"},
      {"\x8a\xbf\x82", "shift_jis"},
  };
  for (const auto& c : cases) {
    std::string out = charset_to_utf8(c.bytes, c.charset);
    // Validity is all that is asked here; which replacement stands in for a bad sequence is left
    // open.
    EXPECT_TRUE(valid_utf8(out)) << c.charset;
  }
  // a garbled charset name that iconv opens as UTF-8
  std::string garbled = decode_header_text("=?U\xf9TF8?B?is31jqW0?=");
  EXPECT_TRUE(valid_utf8(garbled)) << garbled;
  auto parsed = mime_parse_message("Subject: =?U\xf9TF8?B?is31jqW0?=\r\nMIME-Version: 1.0\r\n"
                                   "Content-Type: text/plain; charset=UCS-4\r\n\r\n\x00\x11\x00\x00");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(valid_utf8(*parsed->subject));
  ASSERT_TRUE(parsed->text);
  EXPECT_TRUE(valid_utf8(*parsed->text));
}

// The page's own charset is used when the MIME header names none. In the last row 1,100 spaces
// push the meta element past the 1,024-byte limit, so E9 must come out as "é" and not as the
// Cyrillic letter it is in koi8-r. The exact comparison also shows that this leading blank run
// does not reach the text.
TEST(Charsets, HtmlPartHonoursItsMetaCharset) {
  struct Case {
    const char* content_type;
    std::string html;
    const char* text;
  } cases[] = {
      {"text/html", "<html><head><meta charset=\"shift_jis\"></head><body>\x93\xfa\x96\x7b</body></html>", "日本"},
      {"text/html",
       "<html><head><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\"></head>"
       "<body>\xcf\xf0\xe8\xe2\xe5\xf2</body></html>",
       "Привет"},
      // the MIME header wins over the page
      {"text/html; charset=utf-8", "<meta charset=\"iso-8859-1\"><p>\xc3\xa9t\xc3\xa9</p>", "été"},
      // beyond the first 1,024 bytes a meta element is not looked at
      {"text/html", std::string(1100, ' ') + "<meta charset=\"koi8-r\"><p>caf\xe9</p>", "café"},
  };
  for (const auto& c : cases) {
    // 8bit transfer encoding lets the raw charset bytes stand in the body unescaped, so the parser
    // sees them as written in the row.
    std::string raw = std::string("From: a@x.jp\r\nMIME-Version: 1.0\r\nContent-Type: ") + c.content_type +
                      "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + c.html;
    auto parsed = mime_parse_message(raw);
    ASSERT_TRUE(parsed) << c.text;
    ASSERT_TRUE(parsed->text) << c.text;
    EXPECT_EQ(*parsed->text, c.text);
  }
}

TEST(Charsets, OneDetectionOverTheWholeHeaderBlock) {
  // Each value alone is too short for the detector; together they are plainly Shift_JIS.
  std::string raw =
      "From: \x8e\x52\x93\x63 <yamada@example.jp>\r\n"
      "Subject: \x8c\xa9\x90\xcf\x82\xe0\x82\xe8\x82\xcc\x82\xb2\x88\xcb\x97\x8a\r\n"
      "To: \x97\xe9\x96\xd8 <suzuki@example.jp>\r\n\r\nbody\r\n";
  auto parsed = mime_parse_headers(raw);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->subject, "見積もりのご依頼");
  EXPECT_EQ(first_from_address(parsed->from).first, "山田");
  EXPECT_EQ(format_address_list(parsed->to), "鈴木 <suzuki@example.jp>");
}

}  // namespace
}  // namespace brindlex
