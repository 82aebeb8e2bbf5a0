// The shared text helpers: ASCII case, UTF-8 checks and repair, base64.
#include <gtest/gtest.h>

#include <string>

#include "text/text.h"

namespace brindlex {
namespace {

TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_TRUE(ascii_iequals("\\Noselect", "\\NOSELECT"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("INBOX", "INBOX "));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9")) << "non-ASCII bytes compare exactly";
  EXPECT_FALSE(ascii_iequals("[", "{")) << "only letters fold";
  EXPECT_EQ(ascii_uppercase("uidNext-\xC3\xA9"), "UIDNEXT-\xC3\xA9");
}

TEST(Utf8, Check) {
  EXPECT_TRUE(is_valid_utf8("ゴミ箱 and ASCII"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_FALSE(is_valid_utf8("\xE3\x82"));      // cut short
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("caf\xE9"));       // Latin-1
  // Long ASCII runs are checked eight bytes at a time: a bad byte at every place of such a stretch.
  const std::string run(21, 'a');
  for (std::size_t at = 0; at <= run.size(); ++at) {
    std::string s = run;
    EXPECT_TRUE(is_valid_utf8(s.insert(at, "\xE2\x82\xAC"))) << at;
    s = run;
    EXPECT_FALSE(is_valid_utf8(s.insert(at, "\x80"))) << at;
    s = run;
    EXPECT_FALSE(is_valid_utf8(s.insert(at, "\xE2\x82"))) << at;
  }
}

TEST(Utf8, RepairReplacesOnlyBrokenSequences) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"日本語", "日本語"},
      {"\xff", "\xEF\xBF\xBD"},
      {"a\xE6\x97", "a\xEF\xBF\xBD"},  // truncated three-byte sequence: one replacement
      {"\xE6\x97" "b", "\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      // broken sequences after, between and before long runs of ASCII
      {"0123456789abcdef\xff" "0123456789", "0123456789abcdef\xEF\xBF\xBD" "0123456789"},
      {"01234567\xE6\x97" "89abcdef\xC3\xA9\xC3", "01234567\xEF\xBF\xBD" "89abcdef\xC3\xA9\xEF\xBF\xBD"},
      {"\xF0\x9F\x98" "0123456789abcdef\xE6\x97\xA5", "\xEF\xBF\xBD" "0123456789abcdef\xE6\x97\xA5"},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
}

// Room for megabytes is rounded to whole huge pages: the room is never less than asked for, a text
// already there stays, and the room is all usable (filled to the last byte).
TEST(ReserveLarge, KeepsTheTextAndGivesAtLeastTheRoomAskedFor) {
  constexpr std::size_t MIB = 1u << 20;
  const std::size_t sizes[] = {0, 100, 4 * MIB - 1, 4 * MIB, 4 * MIB + 1, 6 * MIB - 33, 6 * MIB - 32, 6 * MIB,
                               5'243'655, 29'000'000};
  for (std::size_t n : sizes) {
    std::string s = "kept";
    reserve_large(s, n);
    EXPECT_EQ(s, "kept") << n;
    EXPECT_GE(s.capacity(), n) << n;
    const std::size_t room = s.capacity();
    s.resize(room, 'x');
    s.back() = 'y';
    EXPECT_EQ(s.capacity(), room) << n << ": the room was not the buffer's own";
    EXPECT_EQ(s.substr(0, 5), "keptx") << n;
    EXPECT_EQ(s.back(), 'y') << n;
  }
}

TEST(Base64, EncodeAndDecode) {
  struct Case {
    std::string bytes, standard, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
      {std::string("user=a\x01" "auth=Bearer t\x01\x01"), "dXNlcj1hAWF1dGg9QmVhcmVyIHQBAQ==",
       "dXNlcj1hAWF1dGg9QmVhcmVyIHQBAQ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_nopad(c.bytes), c.url);
    EXPECT_EQ(base64_decode(c.standard), c.bytes);
    EXPECT_EQ(base64_decode_lenient(c.standard), c.bytes);
  }
  for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v\n", "Zm-v", "=Zm9"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
  // Mail bodies: line breaks and stray characters are skipped.
  EXPECT_EQ(base64_decode_lenient("Zm9v\r\nYmFy\r\n"), "foobar");
  EXPECT_EQ(base64_decode_lenient("Zm9v YmE"), "fooba");
}

}  // namespace
}  // namespace brindlex
