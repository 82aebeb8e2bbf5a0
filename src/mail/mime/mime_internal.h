#pragma once
// Helpers shared by the parsing and composing halves of src/mail/mime.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace brindlex::mime_detail {

// GMime is initialised once per process, before first use.
void ensure_gmime();

// Valid UTF-8 unchanged; otherwise invalid sequences (code points above U+10FFFF and surrogates
// included) replaced by U+FFFD.
using brindlex::repair_utf8;  // text/text.h
std::string lower_ascii(std::string_view s);

// The charset detected once over all undeclared 8-bit header bytes of one message; nothing when
// there are none or nothing reads them cleanly.
struct HeaderCharset {
  std::optional<std::string> charset;
};
HeaderCharset detect_header_charset(const std::vector<std::string>& raw_values);

// Undeclared text: valid UTF-8 as it is, ISO-2022-JP by its escapes, else the charset detected (over
// the message's headers when given, else over these bytes), else Windows-1252.
std::string decode_8bit(std::string_view bytes);
std::string decode_8bit(std::string_view bytes, const HeaderCharset& header);

// The charset named by <meta charset> or <meta http-equiv> within the first 1,024 bytes.
std::optional<std::string> meta_charset(std::string_view html);

// A header value cut into plain text and runs of encoded words (adjacent words of one charset are
// joined before conversion, so a character split across two words survives).
struct HeaderPiece {
  bool encoded = false;
  std::string charset;
  std::string bytes;
};
std::vector<HeaderPiece> split_encoded_words(std::string_view raw_value);
std::string decode_header_text(std::string_view raw, const HeaderCharset& header);
// The value with every run of encoded words replaced by one UTF-8 base64 word, for GMime's own
// structured parsers (addresses), which would otherwise lose text after a padded word.
std::string normalize_encoded_words(std::string_view raw_value, const HeaderCharset& header);
std::string encode_word_utf8(std::string_view text);

// A Date header value as YYYY-MM-DDTHH:MM:SS followed by Z or the offset, in the header's own zone;
// the empty text when it does not read whole.
std::string rfc5322_date_text(std::string_view raw);

}  // namespace brindlex::mime_detail
