#include "model/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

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

// Eight bytes at a time: most words of a body hold nothing to escape and are taken whole.
constexpr uint64_t ONES = 0x0101010101010101u, HIGHS = 0x8080808080808080u;

uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Whether any of the eight bytes is below 0x20, '"' or '\\' (exact for the word as a whole).
bool word_needs_escape(uint64_t v) {
  auto zero_byte = [](uint64_t x) { return (x - ONES) & ~x & HIGHS; };
  return (((v - ONES * 0x20) & ~v & HIGHS) | zero_byte(v ^ (ONES * '"')) | zero_byte(v ^ (ONES * '\\'))) != 0;
}

}  // namespace

std::size_t json_string_size(std::string_view s) {
  std::size_t extra = 0, i = 0;
  for (; i + 8 <= s.size(); i += 8)
    if (word_needs_escape(load8(s.data() + i)))
      for (std::size_t k = i; k < i + 8; ++k) extra += ESCAPES.extra[static_cast<unsigned char>(s[k])];
  for (; i < s.size(); ++i) extra += ESCAPES.extra[static_cast<unsigned char>(s[i])];
  return s.size() + extra + 2;
}

void append_json_string(std::string& out, std::string_view s) {
  // Bodies run to megabytes: the escaped size is counted first, so the text is written once into
  // room made once.
  const std::size_t at = out.size();
  const std::size_t size = json_string_size(s);
  if (at + size > out.capacity()) out.reserve(std::max(at + size, 2 * out.capacity()));
  out.resize_and_overwrite(at + size, [&](char* buf, std::size_t) {
    char* o = buf + at;
    *o++ = '"';
    auto put = [&o](unsigned char c) {
      if (ESCAPES.extra[c] == 0) {
        *o++ = static_cast<char>(c);
      } else {
        std::memcpy(o, ESCAPES.text[c], 6);
        o += ESCAPES.extra[c] + 1;
      }
    };
    std::size_t i = 0;
    if (size == s.size() + 2) {
      std::memcpy(o, s.data(), s.size());
      o += s.size();
      i = s.size();
    }
    for (; i + 8 <= s.size(); i += 8) {
      if (word_needs_escape(load8(s.data() + i))) {
        for (std::size_t k = i; k < i + 8; ++k) put(static_cast<unsigned char>(s[k]));
      } else {
        std::memcpy(o, s.data() + i, 8);
        o += 8;
      }
    }
    for (; i < s.size(); ++i) put(static_cast<unsigned char>(s[i]));
    *o++ = '"';
    return at + size;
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
