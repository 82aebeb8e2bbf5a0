// The IMAP reader on arbitrary server bytes: the one-shot tokenizer, every typed decoder, and the
// incremental reader fed in uneven chunks.
#include <cstdint>
#include <string_view>

#include "mail/imap/response.h"

using namespace brindlex::imap;

namespace {

void decode_all(const Response& r) {
  (void)decode_list(r);
  (void)decode_status(r);
  (void)decode_search(r);
  (void)decode_fetch(r);
  (void)decode_exists(r);
  (void)decode_capabilities(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view rest = in;
  for (int i = 0; i < 64 && !rest.empty(); ++i) {
    auto r = tokenize_response(rest);
    auto* p = std::get_if<Parsed>(&r);
    if (!p) break;
    if (p->consumed == 0 || p->consumed > rest.size()) __builtin_trap();
    decode_all(p->response);
    rest.remove_prefix(p->consumed);
  }
  // The incremental reader, fed in chunks whose sizes come from the first byte.
  ResponseReader reader(1 << 20, 10'000);
  std::size_t step = size ? 1 + data[0] % 17 : 1;
  for (std::size_t at = 0; at < size;) {
    std::string_view chunk = in.substr(at, step);
    auto r = reader.feed(chunk);
    if (auto* p = std::get_if<Parsed>(&r)) {
      if (p->consumed == 0 || p->consumed > chunk.size()) __builtin_trap();
      decode_all(p->response);
      (void)decode_fetch(std::move(p->response));
      at += p->consumed;
    } else if (std::holds_alternative<ParseError>(r)) {
      reader.reset();
      at += chunk.size();
    } else {
      at += chunk.size();
    }
  }
  return 0;
}
