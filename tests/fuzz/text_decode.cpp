// The text decoders on arbitrary bytes. The first line names a charset; the rest is the text.
#include <cstdint>
#include <string_view>

#include "mail/mime/mime.h"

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
