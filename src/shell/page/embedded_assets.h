#pragma once
// The asset provider: the page's files compiled into the program, each one Brotli stream, found
// through a perfect-hash table built at build time (tools/embed_assets generates the tables).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brindlex {

struct AssetEntry {
  std::string_view path;  // with its leading "/"
  const unsigned char* data;
  std::size_t size;  // stored (compressed) bytes
};

// The perfect-hash tables (src/app holds the ones generated at build time).
struct GeneratedAssets {
  uint64_t key;
  std::span<const std::array<uint32_t, 2>> displacements;
  std::span<const AssetEntry> entries;  // in slot order
  std::span<const std::string_view> global_hashes;
};

class EmbeddedAssets {
 public:
  explicit EmbeddedAssets(const GeneratedAssets& tables) : tables_(tables) {}

  // The stored entry of an exact path ("/index.html"), or nothing.
  const AssetEntry* find(std::string_view path) const;
  // The plain bytes of an exact path, decompressed, or nothing.
  std::optional<std::string> lookup(std::string_view path) const;
  std::span<const std::string_view> global_hashes() const { return tables_.global_hashes; }
  std::size_t size() const { return tables_.entries.size(); }
  std::span<const AssetEntry> entries() const { return tables_.entries; }

 private:
  GeneratedAssets tables_;
};

// One Brotli stream to its plain bytes; nothing when the stream is damaged.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace brindlex
