#pragma once
// Writes JSON text in the two layouts of the records: compact (answers, cache rows, event payloads)
// and indented by two blanks (the assistant server's tool results).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex {

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty = false, int base_level = 0);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void string(std::string_view s);
  void optional_string(const std::optional<std::string>& s);
  void null();
  void boolean(bool b);
  void u64(uint64_t v);
  void i64(int64_t v);
  // Room for `more` bytes beyond what is written, so a large record grows its buffer once.
  void reserve_more(std::size_t more);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(int level);

  struct Frame {
    bool is_object;
    bool empty = true;
  };
  bool pretty_;
  int base_level_;
  bool after_key_ = false;
  std::vector<Frame> stack_;
  std::string out_;
};

// The size of the JSON string literal of s, quotes included.
std::size_t json_string_size(std::string_view s);
// Appends s as a JSON string literal: only ", \ and U+0000..U+001F are escaped.
void append_json_string(std::string& out, std::string_view s);
std::string json_quote(std::string_view s);

}  // namespace brindlex
