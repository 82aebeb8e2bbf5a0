// The whole-message path on arbitrary bytes: parse, build the message view's record, write its JSON
// (the answer and the cache row) and read it back. Every text must be valid UTF-8, the cache row must
// read back as the same record, and the sizes listed must be the sizes a save would write.
#include <glib.h>

#include <cstdint>
#include <string_view>

#include "mail/mime/mime.h"
#include "model/records_json.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Valid UTF-8; U+0000 is allowed (GLib's check is not), JSON carries it escaped.
bool utf8(std::string_view s) {
  for (std::size_t start = 0;;) {
    std::size_t nul = s.find('\0', start);
    std::string_view piece = s.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
    if (!g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    start = nul + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Mail content must never make GLib or GMime complain.
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brindlex;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = mime_parse_message(bytes);
  if (!parsed) return 0;
  MessageBody body = message_body_from_parsed(1, *parsed);
  for (const auto* t : {&body.subject, &body.from_name, &body.from_addr, &body.to, &body.cc, &body.date})
    check(utf8(*t));
  for (const auto& t : {body.message_id, body.html, body.text})
    if (t) check(utf8(*t));
  for (const auto& a : body.attachments) check(utf8(a.name) && utf8(a.content_type));

  std::string row = message_body_to_json(body);
  auto back = message_body_from_json(row);
  check(back.has_value() && *back == body);

  auto sized = mime_parse_message(bytes, AttachmentData::none());
  check(sized.has_value() && sized->attachments.size() == parsed->attachments.size());
  for (std::size_t i = 0; i < parsed->attachments.size(); ++i) {
    check(sized->attachments[i].size == parsed->attachments[i].data.size());
    check(parsed->attachments[i].size == parsed->attachments[i].data.size());
  }
  (void)mime_parse_headers(bytes);
  return 0;
}
