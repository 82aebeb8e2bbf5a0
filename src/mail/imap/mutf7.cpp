/*
 * Converts mailbox names between UTF-8 and modified UTF-7. Encoding reads one scalar value at a
 * time, writes printable ASCII as it is and gathers the rest as UTF-16 units, which are flushed as
 * one "&...-" segment when printable ASCII or the end of the name comes. Decoding copies the text
 * outside segments unchanged and turns segments back into UTF-8.
 */
#include "mail/imap/mutf7.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "text/text.h"

namespace brindlex {

namespace {

// Next scalar value of UTF-8 text; invalid bytes read as U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 99;
  if (n == 0) {
    ++i;
    return c;
  }
  // A sequence cut off by the end of the text costs only its lead byte; the bytes after it are
  // read again on their own.
  if (n == 99 || i + n >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k <= n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so what stands in place of a continuation byte is kept: C3
      // 41 gives U+FFFD, then A.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += n + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Units go in high byte first. U+00E9 is the bytes 00 E9, in base64 "AOk", and is written "&AOk-".
// Nothing pending writes nothing, so the caller can flush before any plain character without
// asking.
void encode_mutf7_flush(std::vector<char16_t>& pending, std::string& out) {
  if (pending.empty()) return;
  std::string bytes;
  for (char16_t u : pending) {
    bytes.push_back(static_cast<char>(u >> 8));
    bytes.push_back(static_cast<char>(u & 0xFF));
  }
  out.push_back('&');
  for (char c : base64_encode_unpadded(bytes)) out.push_back(c == '/' ? ',' : c);
  out.push_back('-');
  pending.clear();
}

// A shifted segment's text, or nothing when it does not decode.
std::optional<std::string> decode_segment(std::string_view seg) {
  // One character beyond groups of four carries six bits, too few for a byte.
  if (seg.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : seg) {
    int v = base64_value(c == ',' ? '/' : c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Bits left over are padding and have to be zero: "AOk" is 18 bits, the bytes 00 E9 and two zero
  // bits.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t u = static_cast<char16_t>((uint8_t(bytes[i]) << 8) | uint8_t(bytes[i + 1]));
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      char16_t lo = static_cast<char16_t>((uint8_t(bytes[i + 2]) << 8) | uint8_t(bytes[i + 3]));
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step of two passes
      // over the low half.
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
      i += 2;
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    append_utf8(out, u);
  }
  return out;
}

}  // namespace

std::string encode_mutf7(std::string_view text) {
  std::string out;
  std::vector<char16_t> pending;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_scalar(text, i);
    if (c == '&') {
      encode_mutf7_flush(pending, out);
      out += "&-";
    } else if (c >= 0x20 && c <= 0x7E) {
      encode_mutf7_flush(pending, out);
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x10000) {
      char32_t v = c - 0x10000;
      pending.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      pending.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      pending.push_back(static_cast<char16_t>(c));
    }
  }
  encode_mutf7_flush(pending, out);
  return out;
}

std::string decode_mutf7(std::string_view raw) {
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '&') {
      out.push_back(raw[i++]);
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '-') {
      out.push_back('&');
      i += 2;
      continue;
    }
    std::size_t end = raw.find('-', i + 1);
    std::string_view seg = raw.substr(i + 1, (end == std::string_view::npos ? raw.size() : end) - (i + 1));
    // Without a closing "-" the segment runs to the end of the name.
    i = end == std::string_view::npos ? raw.size() : end + 1;
    if (auto text = decode_segment(seg)) out += *text;
  }
  return out;
}

}  // namespace brindlex
