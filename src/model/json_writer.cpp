#include "model/json_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "text/text.h"

namespace brindlex {

namespace {

// The escape of each byte (zero-padded to 6 bytes) and how many bytes it adds; 0 for bytes written
// unchanged.
struct EscapeTable {
  char text[256][6] = {};
  unsigned char extra[256] = {};
  constexpr EscapeTable() {
    constexpr char hex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) {
      const char t[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
      for (int k = 0; k < 6; ++k) text[c][k] = t[k];
      extra[c] = 5;
    }
    const auto two = [this](unsigned char c, char e) {
      text[c][0] = '\\', text[c][1] = e;
      for (int k = 2; k < 6; ++k) text[c][k] = 0;
      extra[c] = 1;
    };
    two('"', '"'), two('\\', '\\'), two('\b', 'b'), two('\t', 't'), two('\n', 'n'), two('\f', 'f'), two('\r', 'r');
  }
};
constexpr EscapeTable ESCAPES;

// Bodies are read eight bytes at a time. Each mask has the high bit of every byte that is
// '"', '\\' or below 0x20 (exactly those bytes, so their count and places can be taken from it).
constexpr uint64_t ONES = 0x0101010101010101u, HIGHS = 0x8080808080808080u, LOWS = 0x7F7F7F7F7F7F7F7Fu;

uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

void store8(char* p, uint64_t v) { std::memcpy(p, &v, 8); }

uint64_t zero_bytes(uint64_t x) { return ~(((x & LOWS) + LOWS) | x | LOWS); }

// How many bytes a mask marks (the sum of its bytes' high bits, without a population-count instruction).
std::size_t marked(uint64_t mask) { return static_cast<std::size_t>(((mask >> 7) * ONES) >> 56); }

// Whether any of the eight bytes needs an escape: cheaper than the exact mask, and false for most
// words of a body.
bool may_need_escape(uint64_t v) {
  auto any_zero = [](uint64_t x) { return (x - ONES) & ~x & HIGHS; };
  return (((v - ONES * 0x20) & ~v & HIGHS) | any_zero(v ^ (ONES * '"')) | any_zero(v ^ (ONES * '\\'))) != 0;
}

// The bytes written as an escape.
uint64_t escaped_bytes(uint64_t v) {
  return zero_bytes(v & (ONES * 0xE0)) | zero_bytes(v ^ (ONES * '"')) | zero_bytes(v ^ (ONES * '\\'));
}

// The bytes an escaped word grows by: one per escape, five for a control without a short form.
std::size_t escape_growth(uint64_t v, uint64_t escaped) {
  std::size_t extra = marked(escaped);
  if (const uint64_t control = zero_bytes(v & (ONES * 0xE0))) {
    const uint64_t short_form = zero_bytes(v ^ (ONES * '\b')) | zero_bytes(v ^ (ONES * '\t')) |
                                zero_bytes(v ^ (ONES * '\n')) | zero_bytes(v ^ (ONES * '\f')) |
                                zero_bytes(v ^ (ONES * '\r'));
    extra += 4 * marked(control & ~short_form);
  }
  return extra;
}

#ifdef __SSE2__
// The same marks for sixteen bytes at once, one bit a byte.
__m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

unsigned control_bytes16(__m128i v) {
  // Unsigned "below 0x20" as a signed compare of bytes shifted by 128.
  const __m128i shifted = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 + 0x20)))));
}

unsigned escaped_bytes16(__m128i v) {
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"')), backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return control_bytes16(v) | static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quote, backslash)));
}

std::size_t escape_growth16(__m128i v, unsigned escaped) {
  std::size_t extra = static_cast<std::size_t>(std::popcount(escaped));
  if (const unsigned control = control_bytes16(v)) {
    __m128i short_form = _mm_setzero_si128();
    for (char c : {'\b', '\t', '\n', '\f', '\r'}) short_form = _mm_or_si128(short_form, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
    extra += 4 * static_cast<std::size_t>(std::popcount(control & ~static_cast<unsigned>(_mm_movemask_epi8(short_form))));
  }
  return extra;
}
#endif

}  // namespace

std::size_t json_string_size(std::string_view s) {
  std::size_t extra = 0, i = 0;
#ifdef __SSE2__
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = load16(s.data() + i);
    if (const unsigned escaped = escaped_bytes16(v)) extra += escape_growth16(v, escaped);
  }
#endif
  for (; i + 8 <= s.size(); i += 8) {
    const uint64_t v = load8(s.data() + i);
    if (may_need_escape(v)) extra += escape_growth(v, escaped_bytes(v));
  }
  for (; i < s.size(); ++i) extra += ESCAPES.extra[static_cast<unsigned char>(s[i])];
  return s.size() + extra + 2;
}

void append_json_string(std::string& out, std::string_view s) {
  // Bodies run to megabytes: the text is written once, into room made at most once. Where the room
  // left could hold the longest escaping of every byte, it is written straight away; otherwise the
  // escaped size is counted first. Words are stored whole, eight bytes at a time, into room with a
  // word to spare.
  constexpr std::size_t SPARE = 16;
  const std::size_t at = out.size();
  const std::size_t longest = 6 * s.size() + 2;
  std::size_t room = longest;
  if (out.capacity() - at < longest + SPARE) {
    room = json_string_size(s);
    if (at + room + SPARE > out.capacity()) out.reserve(std::max(at + room + SPARE, 2 * out.capacity()));
  }
  out.resize_and_overwrite(at + room + SPARE, [&](char* buf, std::size_t) {
    char* o = buf + at;
    *o++ = '"';
    auto put_escape = [&o](unsigned char c) {
      std::memcpy(o, ESCAPES.text[c], 6);
      o += ESCAPES.extra[c] + 1;
    };
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t i = 0;
    if (room == n + 2) {
      std::memcpy(o, p, n);
      o += n;
      i = n;
    }
#ifdef __SSE2__
    // As the words below, sixteen bytes at a time.
    for (; i + 32 <= n; i += 16) {
      unsigned escaped = escaped_bytes16(load16(p + i));
      std::size_t from = 0;
      while (escaped) {
        const std::size_t k = static_cast<std::size_t>(std::countr_zero(escaped));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), load16(p + i + from));
        o += k - from;
        put_escape(static_cast<unsigned char>(p[i + k]));
        from = k + 1;
        escaped &= escaped - 1;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), load16(p + i + from));
      o += 16 - from;
    }
#endif
    // A word's bytes after its last escape are taken with one load of the next eight, so the loop
    // stops a word before the end.
    for (; i + 16 <= n; i += 8) {
      const uint64_t word = load8(p + i);
      if (!may_need_escape(word)) {
        store8(o, word);
        o += 8;
        continue;
      }
      uint64_t escaped = escaped_bytes(word);
      std::size_t from = 0;
      while (escaped) {
        const std::size_t k = static_cast<std::size_t>(std::countr_zero(escaped)) / 8;
        store8(o, load8(p + i + from));
        o += k - from;
        put_escape(static_cast<unsigned char>(p[i + k]));
        from = k + 1;
        escaped &= escaped - 1;
      }
      store8(o, load8(p + i + from));
      o += 8 - from;
    }
    for (; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(p[i]);
      if (ESCAPES.extra[c] == 0) {
        *o++ = static_cast<char>(c);
      } else {
        put_escape(c);
      }
    }
    *o++ = '"';
    return static_cast<std::size_t>(o - buf);
  });
}

std::string json_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_json_string(out, s);
  return out;
}

void JsonWriter::reserve_more(std::size_t more) { reserve_large(out_, out_.size() + more); }

JsonWriter::JsonWriter(bool pretty, int base_level) : pretty_(pretty), base_level_(base_level) { out_.reserve(128); }

void JsonWriter::newline_indent(int level) {
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(level) * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (!f.empty) out_.push_back(',');
  f.empty = false;
  if (pretty_) newline_indent(base_level_ + static_cast<int>(stack_.size()));
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true});
}

void JsonWriter::end_object() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent(base_level_ + static_cast<int>(stack_.size()));
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false});
}

void JsonWriter::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent(base_level_ + static_cast<int>(stack_.size()));
  out_.push_back(']');
}

void JsonWriter::key(std::string_view k) {
  before_value();
  append_json_string(out_, k);
  out_.push_back(':');
  if (pretty_) out_.push_back(' ');
  after_key_ = true;
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonWriter::optional_string(const std::optional<std::string>& s) {
  if (s) {
    string(*s);
  } else {
    null();
  }
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void JsonWriter::u64(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::i64(int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

}  // namespace brindlex
