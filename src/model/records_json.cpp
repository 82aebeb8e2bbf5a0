/*
 * Writes records as JSON text and reads cached message rows back. Writers send members to a
 * JsonWriter in a fixed order; a message body can also be written in two halves, so that its plain
 * text is produced between them. Reading parses the text once with a callback that notes repeated
 * keys, then hands the value to read_record with a field table. Parser exceptions are turned into
 * short messages with a line and column, and read_from_text adds the end position to errors found
 * after parsing.
 */
#include "model/records_json.h"

#include <algorithm>
#include <array>
#include <vector>

#include "model/record_readers.h"
#include "model/record_reader.h"

namespace brindlex {

using nlohmann::json;

void write_json(JsonWriter& w, const MessageMeta& m) {
  w.begin_object();
  // The comma operator runs left to right, so the key is written before its value. That order is
  // needed: key() sets the flag that stops the value from adding a comma of its own.
  w.key("uid"), w.u64(m.uid);
  w.key("subject"), w.string(m.subject);
  w.key("from_name"), w.string(m.from_name);
  w.key("from_addr"), w.string(m.from_addr);
  w.key("date"), w.string(m.date);
  w.key("seen"), w.boolean(m.seen);
  w.key("flagged"), w.boolean(m.flagged);
  w.end_object();
}

void write_json(JsonWriter& w, const AttachmentMeta& a) {
  w.begin_object();
  w.key("name"), w.string(a.name);
  w.key("size"), w.u64(a.size);
  w.key("content_type"), w.string(a.content_type);
  w.end_object();
}

namespace {

// What the compact text of a body takes, give or take its escapes: bodies run to megabytes.
std::size_t json_size_hint(const MessageBody& b) {
  // The 256 is a flat allowance for member names, punctuation and the uid. The result is only a
  // hint: too small a value costs a reallocation in append_json_string, not a wrong result.
  std::size_t n = 256 + b.subject.size() + b.from_name.size() + b.from_addr.size() + b.to.size() + b.cc.size() +
                  b.date.size();
  // Pointers keep the loop from copying the optionals, which may hold the largest strings of the
  // record.
  for (const auto* o : {&b.message_id, &b.html, &b.text})
    if (*o) n += (*o)->size();
  for (const auto& a : b.attachments) n += 64 + a.name.size() + a.content_type.size();
  return n + n / 4;  // HTML is full of quotes; room not written to costs no memory
}

}  // namespace

namespace {

// Leaves the object open after html; write_json_from_text must follow on the same writer to add
// the last two members and close it.
void write_json_to_html(JsonWriter& w, const MessageBody& b) {
  w.begin_object();
  w.key("uid"), w.u64(b.uid);
  w.key("subject"), w.string(b.subject);
  w.key("from_name"), w.string(b.from_name);
  w.key("from_addr"), w.string(b.from_addr);
  w.key("to"), w.string(b.to);
  w.key("cc"), w.string(b.cc);
  w.key("date"), w.string(b.date);
  w.key("message_id"), w.optional_string(b.message_id);
  w.key("html"), w.optional_string(b.html);
}

void write_json_from_text(JsonWriter& w, const MessageBody& b) {
  w.key("text"), w.optional_string(b.text);
  w.key("attachments"), write_json(w, b.attachments);
  w.end_object();
}

}  // namespace

void write_json(JsonWriter& w, const MessageBody& b) {
  // Reserved before the first byte is written, so that a large buffer need not be copied again as
  // it grows.
  w.reserve_more(json_size_hint(b));
  write_json_to_html(w, b);
  write_json_from_text(w, b);
}

void write_json(JsonWriter& w, const FolderInfo& f) {
  w.begin_object();
  w.key("name"), w.string(f.name);
  w.key("display_name"), w.string(f.display_name);
  w.key("delimiter"), w.optional_string(f.delimiter);
  w.key("selectable"), w.boolean(f.selectable);
  w.end_object();
}

// A pair in array form, for example ["INBOX",3], unlike the other records here, which are objects.
void write_json(JsonWriter& w, const UnreadCount& u) {
  w.begin_array();
  w.string(u.folder);
  w.u64(u.unseen);
  w.end_array();
}

// Missing optionals are written as null instead of being left out. The draft field table reads
// null back as nullopt, and its keys are the ones written here.
void write_json(JsonWriter& w, const DraftInput& d) {
  w.begin_object();
  w.key("to"), w.string(d.to);
  w.key("cc"), w.optional_string(d.cc);
  w.key("bcc"), w.optional_string(d.bcc);
  w.key("subject"), w.string(d.subject);
  w.key("body"), w.string(d.body);
  w.key("in_reply_to"), w.optional_string(d.in_reply_to);
  w.key("attachments");
  w.begin_array();
  for (const auto& p : d.attachments) w.string(p);
  w.end_array();
  w.key("html"), w.optional_string(d.html);
  w.key("read_receipt"), w.boolean(d.read_receipt);
  w.end_object();
}

void write_json(JsonWriter& w, const PendingAction& p) {
  w.begin_object();
  w.key("id"), w.string(p.id);
  w.key("kind"), w.string(p.kind);
  w.key("summary"), w.string(p.summary);
  // The nested writer's begin_object takes the place of the value: it clears the after-key flag,
  // so no comma or line break gets between the key and the brace.
  w.key("draft"), write_json(w, p.draft);
  w.key("time_ms"), w.i64(p.time_ms);
  w.end_object();
}

void write_json(JsonWriter& w, const ActivityEntry& e) {
  w.begin_object();
  w.key("id"), w.string(e.id);
  w.key("time_ms"), w.i64(e.time_ms);
  w.key("tool"), w.string(e.tool);
  w.key("summary"), w.string(e.summary);
  w.key("ok"), w.boolean(e.ok);
  w.end_object();
}

void write_json(JsonWriter& w, const McpStatus& s) {
  w.begin_object();
  w.key("running"), w.boolean(s.running);
  w.key("port");
  if (s.port) {
    w.u64(*s.port);
  } else {
    w.null();
  }
  w.key("token"), w.optional_string(s.token);
  w.key("url"), w.optional_string(s.url);
  w.end_object();
}

namespace {

// Room to spare for the bridge's wrapping; the record's texts are freed before the answer travels on.
std::string finish_body_answer(JsonWriter& w, MessageBody& b) {
  // Cleared before the reserve below, which may allocate a second large buffer; otherwise the
  // record's texts and both buffers could be in memory together.
  b = {};
  std::string out = w.take();
  out.reserve(out.size() + 32);
  return out;
}

}  // namespace

// Consumes the record: on return b is back to its default values, so a caller must not read its
// members afterwards.
std::string message_body_to_json_bytes(MessageBody&& b) {
  JsonWriter w(false);
  write_json(w, b);
  return finish_body_answer(w, b);
}

std::string message_body_to_json_bytes(MessageBody&& b, const std::function<std::optional<std::string>()>& text) {
  JsonWriter w(false);
  // Room for the HTML and the text made from it (never longer) each escaped at its longest, so
  // neither is counted before it is written; room not written to costs no memory.
  const std::size_t html_size = b.html ? b.html->size() : 0;
  w.reserve_more(json_size_hint(b) + 12 * html_size);
  write_json_to_html(w, b);
  // Called only after the HTML has been written and while b still holds it. The result replaces
  // any text b had, and nullopt is written as null.
  b.text = text();
  write_json_from_text(w, b);
  return finish_body_answer(w, b);
}

// Read back from the field-order text, so the members are listed once; the object sorts them.
json activity_entry_to_value(const ActivityEntry& e) { return json::parse(activity_entry_to_json(e)); }

namespace {

using detail::ArrayMode;
using detail::Field;

// Reading cached rows: parse once, noting keys repeated within one object, then read by field table.
struct ParseFailure {
  std::string message;
};

std::string position_suffix(std::string_view text, std::size_t byte) {
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

// The innermost construct the text leaves open at its end, when the input ended between tokens:
// "a list" or "an object", or "a value" when one must follow (after `,` in a list, after `:`, or at
// the top level).
std::string open_construct_at_end(std::string_view text) {
  std::vector<char> open;
  bool in_string = false, escaped = false;
  char last = 0;  // last character outside white space and strings
  for (char c : text) {
    // Brackets, commas and colons inside strings must not count, and an escaped quote does not end
    // the string, so string state is tracked before anything else.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false, last = '"';
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    // Closers are not matched by kind: the parser would have failed earlier on a wrong pair, and
    // this function is used only when it reached the end of the text.
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') open.push_back(c);
    else if ((c == ']' || c == '}') && !open.empty()) open.pop_back();
    last = c;
  }
  // So `[1` gives "a list", `[1,` and `{"a":` give "a value", and `{"a":1,` gives "an object",
  // since a key has to come next.
  if (open.empty() || last == ':' || (last == ',' && open.back() == '[')) return "a value";
  return open.back() == '{' ? "an object" : "a list";
}

// A closing bracket at the failing byte (1-based) right after a comma: `[1,]`, `{"a":1,}`.
bool closes_after_comma(std::string_view text, std::size_t byte) {
  if (byte == 0 || byte > text.size()) return false;
  const char c = text[byte - 1];
  if (c != ']' && c != '}') return false;
  // White space between comma and bracket is skipped, so `[1, ]` counts as well. In `[1,]` the
  // failing byte is 4 and the comma is found at index 2.
  auto before = text.substr(0, byte - 1).find_last_not_of(" \t\n\r");
  return before != std::string_view::npos && text[before] == ',';
}

// The parser keeps one value per key, so repeats are gone from the finished object. The callback
// therefore records them while parsing and stores the list in the object itself, where read_record
// looks for it when called with Duplicates::Noted.
Result<json> parse_noting_duplicates(std::string_view text) {
  std::vector<std::vector<std::string>> keys;  // keys met per open object
  // Grows and shrinks in step with keys, one entry per open object, so equal keys in a parent and
  // its child, or in two list elements, are not taken for repeats.
  std::vector<std::vector<std::string>> dups;
  json::parser_callback_t cb = [&](int, json::parse_event_t ev, json& parsed) {
    switch (ev) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        dups.emplace_back();
        break;
      case json::parse_event_t::key: {
        const auto& k = parsed.get_ref<const std::string&>();
        auto& seen = keys.back();
        if (std::find(seen.begin(), seen.end(), k) != seen.end()) {
          // A key met three times is listed twice, which does no harm: read_record fails on the
          // first listed name that is a known field.
          dups.back().push_back(k);
        } else {
          seen.push_back(k);
        }
        break;
      }
      case json::parse_event_t::object_end:
        // A key of the text spelt like the marker is no field of any record: dropped, so it cannot forge one.
        parsed.erase(std::string(detail::DUPLICATE_MARKER));
        // Added only when something was repeated. Must follow the erase above, which would
        // otherwise remove the real list.
        if (!dups.back().empty()) parsed[std::string(detail::DUPLICATE_MARKER)] = dups.back();
        keys.pop_back();
        dups.pop_back();
        break;
      default:
        break;
    }
    // Returning false would make the parser discard the value just seen.
    return true;
  };
  // Skip leading white space ourselves for the exact empty-text message.
  std::size_t start = text.find_first_not_of(" \t\n\r");
  if (start == std::string_view::npos) return fail("EOF while parsing a value" + position_suffix(text, text.size()));
  try {
    // The whole text is passed, leading white space included, so that e.byte counts from its start
    // and fits position_suffix.
    return json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const json::parse_error& e) {
    const std::string what = e.what();
    if (e.byte > text.size()) {  // the text ended inside a token or between tokens
      // A text cut inside a word or number, such as `tru` or `-`, fails in the lexer, so the cause
      // is taken from its message; open_construct_at_end handles only cuts between tokens.
      const bool in_token = what.find("invalid literal") != std::string::npos ||
                            what.find("invalid number") != std::string::npos;
      const std::string open = in_token                                                   ? "a value"
                               : what.find("missing closing quote") != std::string::npos ? "a string"
                                                                                          : open_construct_at_end(text);
      return fail("EOF while parsing " + open + position_suffix(text, text.size()));
    }
    std::string msg = "trailing characters";
    // The order of these tests matters because the parser's phrases overlap: text after a complete
    // value is also reported as "while parsing value", and "parsing object key" contains "parsing
    // object". The narrower phrase has to be tested first.
    if (what.find("expected end of input") != std::string::npos) msg = "trailing characters";
    else if (closes_after_comma(text, e.byte)) msg = "trailing comma";
    else if (what.find("syntax error while parsing object key") != std::string::npos) msg = "key must be a string";
    else if (what.find("syntax error while parsing object") != std::string::npos) msg = "expected `,` or `}`";
    else if (what.find("syntax error while parsing array") != std::string::npos) msg = "expected `,` or `]`";
    else if (what.find("syntax error while parsing value") != std::string::npos) msg = "expected value";
    return fail(msg + position_suffix(text, e.byte > 0 ? e.byte - 1 : 0));
  }
}

using AM = AttachmentMeta;
// Entries follow the order in which write_json emits the members; rows in array form are read by
// that position.
const std::array<Field<AM>, 3> ATTACHMENT_FIELDS{{
    {"name", true, detail::text_field<&AM::name>},
    {"size", true, detail::unsigned_field<&AM::size>},
    {"content_type", true, detail::text_field<&AM::content_type>},
}};

Status attachments_member(const json& v, MessageBody& out) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<AttachmentMeta> list;
  for (const auto& e : v) {
    // Noted is passed again because each nested object carries its own list of repeated keys; with
    // the default, a repeated name in an attachment would go unnoticed.
    auto a = detail::read_record(e, ATTACHMENT_FIELDS, "AttachmentMeta", "struct AttachmentMeta with 3 elements",
                                 ArrayMode::AllMembers, detail::Duplicates::Noted);
    if (!a) return fail(std::move(a.error()));
    list.push_back(std::move(*a));
  }
  // Assigned only after the whole list was read, so a bad element leaves out.attachments as it
  // was.
  out.attachments = std::move(list);
  return {};
}

using MM = MessageMeta;
const std::array<Field<MM>, 7> META_FIELDS{{
    {"uid", true, detail::unsigned_field<&MM::uid>},
    {"subject", true, detail::text_field<&MM::subject>},
    {"from_name", true, detail::text_field<&MM::from_name>},
    {"from_addr", true, detail::text_field<&MM::from_addr>},
    {"date", true, detail::text_field<&MM::date>},
    {"seen", true, detail::bool_field<&MM::seen>},
    {"flagged", true, detail::bool_field<&MM::flagged>},
}};

using MB = MessageBody;
// message_id, html and text may be missing from an object and then stay nullopt. In array form the
// flag does not help: AllMembers wants all 11 elements, with null for an absent one.
const std::array<Field<MB>, 11> BODY_FIELDS{{
    {"uid", true, detail::unsigned_field<&MB::uid>},
    {"subject", true, detail::text_field<&MB::subject>},
    {"from_name", true, detail::text_field<&MB::from_name>},
    {"from_addr", true, detail::text_field<&MB::from_addr>},
    {"to", true, detail::text_field<&MB::to>},
    {"cc", true, detail::text_field<&MB::cc>},
    {"date", true, detail::text_field<&MB::date>},
    {"message_id", false, detail::optional_text_field<&MB::message_id>},
    {"html", false, detail::optional_text_field<&MB::html>},
    {"text", false, detail::optional_text_field<&MB::text>},
    {"attachments", true, attachments_member},
}};

template <class R, std::size_t N>
Result<R> read_from_text(std::string_view text, const std::array<Field<R>, N>& fields, std::string_view name,
                         std::string_view array_desc) {
  auto v = parse_noting_duplicates(text);
  if (!v) return fail(std::move(v.error()));
  auto r = detail::read_record(*v, fields, name, array_desc, ArrayMode::AllMembers, detail::Duplicates::Noted);
  // Parse errors already carry their position. Errors found here come after the text was parsed,
  // when a value's place in it is no longer known, so they get the end of the text.
  if (!r) return fail(r.error() + position_suffix(text, text.size()));
  return r;
}

}  // namespace

Result<MessageMeta> message_meta_from_json(std::string_view text) {
  return read_from_text(text, META_FIELDS, "MessageMeta", "struct MessageMeta with 7 elements");
}

Result<MessageBody> message_body_from_json(std::string_view text) {
  return read_from_text(text, BODY_FIELDS, "MessageBody", "struct MessageBody with 11 elements");
}

}  // namespace brindlex
