#pragma once
// Modified UTF-7 mailbox names (RFC 3501, 5.1.3). Neither function fails: what cannot be decoded is
// dropped from the display text.
#include <string>
#include <string_view>

namespace brindlex {

std::string encode_mutf7(std::string_view text);
std::string decode_mutf7(std::string_view raw);

}  // namespace brindlex
