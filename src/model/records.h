/*
 * Holds plain value records with no behaviour beyond comparison and one login check. The JSON
 * readers start from a value-initialized record, so the member initializers below are the values
 * that omitted optional input ends up with. Member types matter too: the field readers choose
 * their range limits from them. Declaration order does not set the JSON order, which comes from
 * the writers and the field tables.
 */
#pragma once
// The shared records that cross the command bridge, fill the cache and make up tool output.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindlex {

inline constexpr const char* DEFAULT_AUTH_TYPE = "password";

struct AccountConfig {
  std::string id;
  std::string email;
  std::string imap_host;
  // The width is the input check: unsigned_field picks read_u16 from this type, so 65536 is
  // refused. A wider type would silently accept more.
  uint16_t imap_port = 0;
  std::string smtp_host;
  uint16_t smtp_port = 0;
  std::string username;
  std::string password;
  std::optional<std::string> display_name;
  // Stays when the input leaves auth_type out; an explicit null is refused because the field is
  // read as plain text.
  std::string auth_type = DEFAULT_AUTH_TYPE;
  std::optional<std::string> oauth_client_id;
  std::optional<std::string> access_token;
  std::optional<std::string> signature;

  // Only the exact five bytes "oauth" select OAuth login.
  bool is_oauth() const { return auth_type == "oauth"; }
  bool operator==(const AccountConfig&) const = default;
};

struct MessageMeta {
  uint32_t uid = 0;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string date;  // RFC 3339 or empty
  bool seen = false;
  bool flagged = false;
  bool operator==(const MessageMeta&) const = default;
};

struct AttachmentMeta {
  std::string name;
  uint64_t size = 0;
  std::string content_type;
  bool operator==(const AttachmentMeta&) const = default;
};

struct MessageBody {
  uint32_t uid = 0;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string to;
  std::string cc;
  std::string date;
  // nullopt is written as null and an empty string as "", so the two remain distinct in the JSON.
  std::optional<std::string> message_id;
  std::optional<std::string> html;
  std::optional<std::string> text;
  // Written as an array even when empty, and required when a cached row is read back.
  std::vector<AttachmentMeta> attachments;
  bool operator==(const MessageBody&) const = default;
};

struct FolderInfo {
  std::string name;          // raw server name
  std::string display_name;  // decoded from modified UTF-7
  std::optional<std::string> delimiter;
  bool selectable = true;
  bool operator==(const FolderInfo&) const = default;
};

// One element of the unread-count answer: folder name and unseen count.
struct UnreadCount {
  // Written as a two-element array, so folder must stay first for whoever reads it by position.
  std::string folder;
  uint32_t unseen = 0;
  bool operator==(const UnreadCount&) const = default;
};

struct DraftInput {
  std::string to;
  std::optional<std::string> cc;
  std::optional<std::string> bcc;
  std::string subject;
  std::string body;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> attachments;
  std::optional<std::string> html;
  bool read_receipt = false;
  bool operator==(const DraftInput&) const = default;
};

struct SearchCriteria {
  std::optional<std::string> text;
  std::optional<std::string> from;
  std::optional<std::string> subject;
  std::optional<std::string> since;  // YYYY-MM-DD, not checked here
  // Three states: nullopt for no value given, or an explicit true or false.
  std::optional<bool> unseen;
  bool operator==(const SearchCriteria&) const = default;
};

struct McpStatus {
  bool running = false;
  std::optional<uint16_t> port;
  std::optional<std::string> token;
  std::optional<std::string> url;
  bool operator==(const McpStatus&) const = default;
};

struct PendingAction {
  std::string id;
  std::string kind = "send";
  std::string summary;
  DraftInput draft;
  // Signed, and written with i64, so negative values keep their sign.
  int64_t time_ms = 0;
  bool operator==(const PendingAction&) const = default;
};

struct ActivityEntry {
  std::string id;
  int64_t time_ms = 0;
  std::string tool;
  std::string summary;
  bool ok = false;
  bool operator==(const ActivityEntry&) const = default;
};

struct UiContext {
  std::optional<std::string> folder;
  std::optional<uint32_t> uid;
  bool operator==(const UiContext&) const = default;
};

}  // namespace brindlex
