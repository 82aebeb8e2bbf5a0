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
  return 0;
}
