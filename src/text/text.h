#pragma once
// The small text helpers every layer shares: ASCII case, UTF-8 checks and repair, base64.
#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

char ascii_lower(char c);
char ascii_upper(char c);
std::string ascii_uppercase(std::string_view s);
// Equal when only ASCII letters differ in case (other bytes compare exactly).
bool ascii_iequals(std::string_view a, std::string_view b);

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view s);
// Each maximal ill-formed subsequence becomes one U+FFFD (as WHATWG and Rust do); valid text unchanged.
std::string repair_utf8(std::string_view bytes);

// Room for n bytes in s. A buffer of megabytes (a message body, its JSON) asks for huge pages, so
// filling it costs a few page faults instead of one per 4 KiB page.
void reserve_large(std::string& s, std::size_t n);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// Standard base64 without padding (the form inside IMAP's modified UTF-7, before "/" becomes ",").
std::string base64_encode_unpadded(std::string_view bytes);
// The value 0-63 of a character of the standard alphabet; -1 for any other.
int base64_value(char c);
// Standard base64 with padding; nothing on any other input.
std::optional<std::string> base64_decode(std::string_view text);
// Everything outside the alphabet is skipped; a short tail is dropped (mail bodies).
std::string base64_decode_lenient(std::string_view text);
// The URL-safe alphabet without padding (PKCE).
std::string base64url_nopad(std::string_view bytes);

}  // namespace brindlex
