#pragma once
// JSON form of the shared records: writers in both layouts, readers with the refusal texts.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_writer.h"
#include "model/records.h"
#include "model/result.h"

namespace brindlex {

// Record writers into a writer (the writer's layout decides compact or indented).
void write_json(JsonWriter& w, const MessageMeta& m);
void write_json(JsonWriter& w, const AttachmentMeta& a);
void write_json(JsonWriter& w, const MessageBody& b);
void write_json(JsonWriter& w, const FolderInfo& f);
void write_json(JsonWriter& w, const UnreadCount& u);
void write_json(JsonWriter& w, const DraftInput& d);
void write_json(JsonWriter& w, const PendingAction& p);
void write_json(JsonWriter& w, const ActivityEntry& e);
void write_json(JsonWriter& w, const McpStatus& s);

template <class T>
void write_json(JsonWriter& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) write_json(w, item);
  w.end_array();
}

// Compact text of one value (record or list of records).
template <class T>
std::string to_json(const T& value) {
  JsonWriter w(false);
  write_json(w, value);
  return w.take();
}

// Indented text of one value, two blanks per level.
template <class T>
std::string to_pretty_json(const T& value) {
  JsonWriter w(true);
  write_json(w, value);
  return w.take();
}

inline std::string message_meta_to_json(const MessageMeta& m) { return to_json(m); }
inline std::string message_body_to_json(const MessageBody& b) { return to_json(b); }
// The answer of get_message: the compact text, in a buffer with a little room to spare at its end (so
// the bridge can wrap it without a second buffer); the record's texts are freed once written.
std::string message_body_to_json_bytes(MessageBody&& b);
// The same, with the text given by `text` once the fields before it are written (a big body's text
// can then be made alongside); `text` is called exactly once, and the record lives until it returns.
std::string message_body_to_json_bytes(MessageBody&& b, const std::function<std::optional<std::string>()>& text);
inline std::string folder_info_to_json(const FolderInfo& f) { return to_json(f); }
inline std::string message_meta_to_pretty_json(const MessageMeta& m) { return to_pretty_json(m); }
inline std::string message_body_to_pretty_json(const MessageBody& b) { return to_pretty_json(b); }
inline std::string activity_entry_to_json(const ActivityEntry& e) { return to_json(e); }
inline std::string pending_action_to_json(const PendingAction& p) { return to_json(p); }
inline std::string mcp_status_to_json(const McpStatus& s) { return to_json(s); }

// The "mcp:activity" payload of the assistant server: a JSON value, members sorted by key (the
// approval's own payload is activity_entry_to_json, members in field order).
nlohmann::json activity_entry_to_value(const ActivityEntry& e);

// Readers of the cached rows. The error text ends with " at line L column C".
Result<MessageMeta> message_meta_from_json(std::string_view text);
Result<MessageBody> message_body_from_json(std::string_view text);

}  // namespace brindlex
