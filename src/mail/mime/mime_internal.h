#pragma once
// Helpers shared by the parsing and composing halves of src/mail/mime.
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace brindlex::mime_detail {

// GMime is initialised once per process, before first use.
void ensure_gmime();

// Valid UTF-8 unchanged; otherwise invalid sequences replaced by U+FFFD.
using brindlex::repair_utf8;  // text/text.h
// Undeclared 8-bit text: UTF-8, else CP932, else Windows-1252.
std::string decode_8bit(std::string_view bytes);

// A header value cut into plain text and runs of encoded words (adjacent words of one charset are
// joined before conversion, so a character split across two words survives).
struct HeaderPiece {
  bool encoded = false;
  std::string charset;
  std::string bytes;
};
std::vector<HeaderPiece> split_encoded_words(std::string_view raw_value);
// The value with every run of encoded words replaced by one UTF-8 base64 word, for GMime's own
// structured parsers (addresses), which would otherwise lose text after a padded word.
std::string normalize_encoded_words(std::string_view raw_value);
std::string encode_word_utf8(std::string_view text);

}  // namespace brindlex::mime_detail
