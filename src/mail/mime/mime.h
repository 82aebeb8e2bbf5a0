#pragma once
// Reading whole messages and header blocks (GMime 3), and composing outgoing messages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records.h"
#include "model/result.h"

namespace brindlex {

inline constexpr const char* NO_SUBJECT_TEXT = "(件名なし)";

// One mailbox of an address header; groups are flattened (their names are not kept). Either text
// may be empty.
struct MailAddress {
  std::string name;
  std::string addr;
  bool operator==(const MailAddress&) const = default;
};
using AddressList = std::vector<MailAddress>;

// One part that is not taken as the message's text or HTML body.
struct MimeAttachment {
  std::string name;          // Content-Disposition filename, else Content-Type name, else "attachment"
  std::string content_type;  // "type/subtype" as written, "application/octet-stream" without the header
  std::string data;          // transfer-decoded bytes, never charset-converted (when asked for)
  uint64_t size = 0;         // the number of those bytes, always filled
};

// Which attachments get their decoded bytes; the others only their size, so a message view of a
// large attachment does not hold it in memory.
struct AttachmentData {
  enum class Keep { All, None, One } keep = Keep::All;
  std::size_t index = 0;
  static AttachmentData all() { return {}; }
  static AttachmentData none() { return {Keep::None, 0}; }
  static AttachmentData only(std::size_t i) { return {Keep::One, i}; }
  bool wants(std::size_t i) const { return keep == Keep::All || (keep == Keep::One && index == i); }
};

struct ParsedMessage {
  std::optional<std::string> subject;  // decoded; absent without a Subject header
  std::optional<AddressList> from;     // absent without the header
  std::optional<AddressList> to;
  std::optional<AddressList> cc;
  std::string date;  // YYYY-MM-DDTHH:MM:SS then Z or +HH:MM, in the header's own zone; empty if none
  std::optional<std::string> message_id;
  std::optional<std::string> html;  // first HTML body, else converted from the first plain body
  std::optional<std::string> text;  // first plain body, else converted from the first HTML body
  std::vector<MimeAttachment> attachments;  // in message order
};

// Whether a message with an HTML body and no plain one gets its text made here, or leaves `text`
// absent for the caller to make with html_to_text (alongside other work).
enum class TextFromHtml { Now, Later };

// Nothing when GMime cannot make a message of the bytes. The bytes are read in place, not copied.
std::optional<ParsedMessage> mime_parse_message(std::string_view bytes, AttachmentData data = AttachmentData::all(),
                                                TextFromHtml text = TextFromHtml::Now);
// Only the headers (subject, addresses, date, message id) of a header block or a whole message.
std::optional<ParsedMessage> mime_parse_headers(std::string_view bytes);

// An unstructured header value as received (possibly folded) to UTF-8 text: RFC 2047 words are
// decoded one run at a time (GMime 3.2 loses text after a padded base64 word); undeclared 8-bit bytes
// are read as undeclared text (below), detected over the whole value.
std::string decode_header_text(std::string_view raw);
// Bytes in a MIME charset to valid UTF-8 (undecodable bytes become U+FFFD). Without a charset (or with
// one iconv does not know): valid UTF-8 holding a non-ASCII byte is UTF-8, ISO-2022-JP escapes make
// ISO-2022-JP, else the detector decides, else Windows-1252. A declared charset gives way only when
// iconv finds an invalid sequence in it, or when it is US-ASCII, ISO-8859-1 or Windows-1252 and the
// bytes are valid UTF-8. Shift_JIS reads as CP932, EUC-KR as CP949.
std::string charset_to_utf8(std::string_view bytes, std::string_view charset);
// The same, handing the bytes themselves back when they are the answer.
std::string charset_to_utf8(std::string&& bytes, std::string_view charset);

// (display name, address) of the first address; two empty texts when there is none.
std::pair<std::string, std::string> first_from_address(const std::optional<AddressList>& list);
// "Name <addr>" or "addr" for each address, joined by ", ".
std::string format_address_list(const std::optional<AddressList>& list);
AttachmentMeta attachment_meta_from_part(const MimeAttachment& part);
std::vector<AttachmentMeta> collect_attachment_metas(const ParsedMessage& message);
// The MessageBody fields of a parsed message (subject falls back to NO_SUBJECT_TEXT).
MessageBody message_body_from_parsed(uint32_t uid, const ParsedMessage& message);
// The same, taking the bodies over instead of copying them.
MessageBody message_body_from_parsed(uint32_t uid, ParsedMessage&& message);

std::string text_to_html(std::string_view text);
std::string html_to_text(std::string_view html);

// ---- composition ----

// A rendered outgoing message: CRLF line endings, no Bcc header; the envelope beside it.
struct BuiltMessage {
  std::string envelope_from;
  std::vector<std::string> envelope_to;  // every To, Cc and Bcc address, in that order
  std::string bytes;
};

Result<BuiltMessage> build_message(const AccountConfig& account, const DraftInput& draft);
// Split at every "," and ";", trim Unicode white space (U+3000 included), drop empty pieces.
std::vector<std::string> split_address_list(std::string_view text);
// The attachment content type by the file name's extension (case-insensitive), else octet-stream.
std::string attachment_content_type(std::string_view file_name);
std::string message_build_error(std::string_view description);

}  // namespace brindlex
