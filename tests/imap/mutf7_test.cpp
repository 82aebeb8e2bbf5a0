#include "mail/imap/mutf7.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

struct Case {
  std::string text;
  std::string wire;
};

TEST(Mutf7, EncodesAndDecodesBothWays) {
  const std::vector<Case> cases = {
      {"Entwürfe", "Entw&APw-rfe"},
      {"ゴミ箱", "&MLQw33ux-"},
      {"INBOX/台北/日本語", "INBOX/&U,BTFw-/&ZeVnLIqe-"},
      {"a&b", "a&-b"},
      {"", ""},
      {"tab\tx", "tab&AAk-x"},
      {"del\x7f", "del&AH8-"},
      {"😀", "&2D3eAA-"},                 // above U+FFFF: one surrogate pair in one segment
      {"迷惑メール&spam", "&j,dg0TDhMPww6w-&-spam"},
      {"a~b", "a~b"},
      {"日本 語", "&ZeVnLA- &ip4-"},      // a printable character starts a new segment
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_mutf7(c.text), c.wire) << c.text;
    EXPECT_EQ(decode_mutf7(c.wire), c.text) << c.wire;
  }
}

TEST(Mutf7, DecodingIsLenientAndDropsWhatItCannotRead) {
  const std::vector<Case> cases = {
      {"&", "&-"},
      {"台北", "&U,BTFw-"},
      {"日本語", "&ZeVnLIqe"},  // no final hyphen
      {"a", "&AGE-"},           // printable ASCII inside a segment
      {"a", "a&b"},             // length 4k+1
      {"a", "a&"},              // lone ampersand at the end
      {"xy", "x&Zg=-y"},        // padding refused
      {"", "&Ze-"},             // non-zero trailing bits
      {"ゴミ箱", "ゴミ箱"},     // raw UTF-8 from the server passes through
      {"", "&2D0-"},            // unpaired high surrogate
      {"", "&3gA-"},            // lone low surrogate
      {"ab", "&AGE-&AGI-"},     // two segments in a row
      {"", "&A$A-"},            // character outside the alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(decode_mutf7(c.wire), c.text) << c.wire;
}

}  // namespace
}  // namespace brindlex
