// The text decoders on arbitrary bytes. The first line names a charset; the rest is the text.
#include <cstdint>
#include <string_view>

#include <glib.h>

#include "mail/mime/mime.h"

// Any GLib critical fails the run. The header parse first sets GMime up (the charset helpers alone
// have not always done so).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)brindlex::mime_parse_headers("Subject: x\r\n\r\n");
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto nl = in.find('\n');
  std::string_view charset = nl == std::string_view::npos ? std::string_view() : in.substr(0, nl);
  std::string_view text = nl == std::string_view::npos ? in : in.substr(nl + 1);
  (void)brindlex::decode_header_text(in);
  (void)brindlex::charset_to_utf8(text, charset);
  (void)brindlex::html_to_text(in);
  (void)brindlex::text_to_html(in);
  return 0;
}
