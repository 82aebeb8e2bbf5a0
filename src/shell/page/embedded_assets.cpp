/*
 * Finds a stored file by its exact path and unpacks it: lookup asks find for the entry, then hands
 * its stream to brotli_decompress. The tables are only read, and each lookup decompresses anew.
 */
#include "shell/page/embedded_assets.h"

#include <brotli/decode.h>

#include "shell/page/asset_hash.h"

namespace brindlex {

const AssetEntry* EmbeddedAssets::find(std::string_view path) const {
  const auto n = static_cast<uint32_t>(tables_.entries.size());
  const auto buckets = tables_.displacements.size();
  // Either size at zero would make a modulo or a slot meaningless.
  if (n == 0 || buckets == 0) return nullptr;
  const auto h = asset_hash::hash(tables_.key, path);
  const auto& d = tables_.displacements[h.g % buckets];
  const AssetEntry& e = tables_.entries[asset_hash::slot(h, d[0], d[1], n)];
  // An unknown path hashes to some slot too, so only the stored path tells a hit.
  return e.path == path ? &e : nullptr;
}

std::optional<std::string> EmbeddedAssets::lookup(std::string_view path) const {
  const AssetEntry* e = find(path);
  if (!e) return std::nullopt;
  return brotli_decompress(e->data, e->size);
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t avail_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult r;
  // Each turn drains up to 64 KB. All input is given at once, so a result that asks for more means
  // a cut-off stream and ends as a failure.
  do {
    char buf[65536];
    std::size_t avail_out = sizeof buf;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buf, sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace brindlex
