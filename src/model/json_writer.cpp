#include "model/json_writer.h"

#include <algorithm>
#include <charconv>

namespace brindlex {

namespace {

// The escape of each byte, or nothing for bytes written unchanged.
struct EscapeTable {
  char text[256][7] = {};
  constexpr EscapeTable() {
    constexpr char hex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) {
      const char t[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf], 0};
      for (int k = 0; k < 7; ++k) text[c][k] = t[k];
    }
    const auto two = [this](unsigned char c, char e) { text[c][0] = '\\', text[c][1] = e, text[c][2] = 0; };
    two('"', '"'), two('\\', '\\'), two('\b', 'b'), two('\t', 't'), two('\n', 'n'), two('\f', 'f'), two('\r', 'r');
  }
};
constexpr EscapeTable ESCAPES;

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  // Bodies run to megabytes: the runs between escapes go in whole, and the buffer grows once for the
  // common case of a few escapes.
  const std::size_t need = out.size() + s.size() + s.size() / 32 + 2;
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  out.push_back('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end && ESCAPES.text[static_cast<unsigned char>(*p)][0] == 0) ++p;
    out.append(run, p);
    if (p == end) break;
    out.append(ESCAPES.text[static_cast<unsigned char>(*p)]);
    ++p;
  }
  out.push_back('"');
}

std::string json_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_json_string(out, s);
  return out;
}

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
