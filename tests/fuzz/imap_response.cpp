// The IMAP reader on arbitrary server bytes: the one-shot tokenizer, every typed decoder, the
// incremental reader fed in uneven chunks under lowered bounds, and the merge of one command's FETCH
// data (at most one item per message asked for, each of them in the set).
#include <cstdint>
#include <set>
#include <string_view>

#include "mail/imap/fetch_merge.h"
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
  // The incremental reader, fed in chunks whose sizes come from the first byte, under bounds that
  // shrink with every response as a command's do.
  ResponseReader reader(1 << 20, 10'000);
  std::size_t bytes_left = 1 << 20, tokens_left = 10'000;
  std::size_t step = size ? 1 + data[0] % 17 : 1;
  // Sequence numbers 2 to 4 by number, UIDs 3, 7 and 9 by UID.
  const std::vector<std::pair<uint32_t, uint32_t>> seqs = {{2, 4}}, uids = {{9, 9}, {7, 7}, {3, 3}};
  brindlex::FetchMerge by_seq(seqs, false), by_uid(uids, true);
  for (std::size_t at = 0; at < size;) {
    std::string_view chunk = in.substr(at, step);
    reader.set_limits(bytes_left, tokens_left);
    auto r = reader.feed(chunk);
    if (auto* p = std::get_if<Parsed>(&r)) {
      if (p->consumed == 0 || p->consumed > chunk.size()) __builtin_trap();
      if (reader.last_bytes() > bytes_left || reader.last_tokens() > tokens_left) __builtin_trap();
      bytes_left -= reader.last_bytes();
      tokens_left -= reader.last_tokens();
      decode_all(p->response);
      Response copy = p->response;
      by_seq.add(std::move(copy));
      by_uid.add(std::move(p->response));
      at += p->consumed;
    } else if (std::holds_alternative<ParseError>(r)) {
      reader.reset();
      at += chunk.size();
    } else {
      at += chunk.size();
    }
  }
  std::set<uint32_t> seen;
  for (const auto& item : by_seq.take())
    if (item.seq < 2 || item.seq > 4 || !seen.insert(item.seq).second) __builtin_trap();
  seen.clear();
  for (const auto& item : by_uid.take())
    if (!item.uid || (*item.uid != 3 && *item.uid != 7 && *item.uid != 9) || !seen.insert(*item.uid).second)
      __builtin_trap();
  return 0;
}
