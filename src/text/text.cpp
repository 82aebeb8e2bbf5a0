#include "text/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>

namespace brindlex {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void reserve_large(std::string& s, std::size_t n) {
  constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
  if (n < 2 * HUGE_PAGE) {
    s.reserve(n);
    return;
  }
  // A block this large is a mapping of its own behind a 16-byte chunk header, and the kernel puts a
  // mapping of whole huge pages on a huge-page boundary: asked for that way, the whole buffer can be
  // huge pages, not only the ones that happen to lie inside it.
  constexpr std::size_t BLOCK_OVERHEAD = 33;  // the string's terminator and the allocator's header
  s.reserve(((n + BLOCK_OVERHEAD + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1)) - BLOCK_OVERHEAD);
  // Advice is all it is, so a refusal (or a block placed otherwise) changes nothing.
  const auto start = reinterpret_cast<std::uintptr_t>(s.data());
  const std::uintptr_t end = start + s.capacity() + 1;
  std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1), last = end & ~(HUGE_PAGE - 1);
  constexpr std::uintptr_t CHUNK_HEADER = 16;
  const bool own_mapping = start % HUGE_PAGE == CHUNK_HEADER && (s.capacity() + BLOCK_OVERHEAD) % HUGE_PAGE == 0;
  if (own_mapping) first = start - CHUNK_HEADER, last = end + CHUNK_HEADER;
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  // The allocator wrote its header before the advice, so the first huge page would be ordinary pages:
  // it is made one now (MADV_COLLAPSE, Linux 6.1; an older kernel refuses).
  constexpr int MADV_COLLAPSE_ADVICE = 25;
  if (own_mapping) (void)madvise(reinterpret_cast<void*>(first), HUGE_PAGE, MADV_COLLAPSE_ADVICE);
}

std::string ascii_uppercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

namespace {

// Length of the well-formed sequence at s[i], or of its maximal ill-formed prefix (at least 1) with
// valid = false.
std::size_t utf8_sequence(std::string_view s, std::size_t i, bool& valid) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  valid = true;
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    valid = false;
    return 1;
  }
  std::size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  valid = k == need + 1;
  return k;
}

constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char B64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto b = [&](std::size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
  }
  if (i + 1 == in.size()) {
    uint32_t v = b(i) << 16;
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63]};
    if (pad) out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63]};
    if (pad) out += "=";
  }
  return out;
}

}  // namespace

namespace {

// The end of the run of ASCII bytes from i, eight at a time: message bodies are mostly ASCII.
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
  while (i + 8 <= s.size()) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// The length of the well-formed prefix of s.
std::size_t valid_utf8_prefix(std::string_view s) {
  std::size_t i = 0;
  while (true) {
    i = ascii_run_end(s, i);
    if (i == s.size()) return i;
    bool valid = false;
    std::size_t n = utf8_sequence(s, i, valid);
    if (!valid) return i;
    i += n;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t good = valid_utf8_prefix(s.substr(i));
    out.append(s.substr(i, good));
    i += good;
    if (i == s.size()) break;
    bool valid = false;
    i += utf8_sequence(s, i, valid);  // an ill-formed sequence: one replacement character
    out.append("\xEF\xBF\xBD");
  }
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string base64_encode(std::string_view bytes) { return encode(bytes, B64, true); }
std::string base64_encode_unpadded(std::string_view bytes) { return encode(bytes, B64, false); }
std::string base64url_nopad(std::string_view bytes) { return encode(bytes, B64URL, false); }

std::optional<std::string> base64_decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      int d = base64_value(c);
      if (d < 0 || pad > 0) return std::nullopt;
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

std::string base64_decode_lenient(std::string_view s) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = base64_value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace brindlex
