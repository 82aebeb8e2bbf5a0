#pragma once
// The perfect-hash function shared by the build-time asset embedder and the asset provider.
// Hash-and-displace: a 64-bit key seeds one 64-bit hash of the path, which gives a bucket g and two
// values f1, f2; the bucket's displacement pair (d1, d2) puts the entry at (d2 + f1 * d1 + f2) mod n.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlex::asset_hash {

struct Hashes {
  uint32_t g;
  uint32_t f1;
  uint32_t f2;
};

constexpr uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr Hashes hash(uint64_t key, std::string_view path) {
  uint64_t h = 0xcbf29ce484222325ULL ^ mix64(key);
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  const uint64_t a = mix64(h ^ key);
  const uint64_t b = mix64(a + 0x9e3779b97f4a7c15ULL);
  return Hashes{static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32)};
}

constexpr uint32_t slot(const Hashes& h, uint32_t d1, uint32_t d2, uint32_t n) {
  return static_cast<uint32_t>((uint64_t{d2} + uint64_t{h.f1} * d1 + h.f2) % n);
}

struct Table {
  uint64_t key = 0;
  std::vector<std::array<uint32_t, 2>> displacements;
  std::vector<std::size_t> slot_to_index;  // slot -> position in the paths given
};

// Builds the table at build time with about five paths per bucket. Keys are tried 0, 1, 2, ... so
// the same paths always give the same table.
inline std::optional<Table> build_table(const std::vector<std::string_view>& paths) {
  const auto n = static_cast<uint32_t>(paths.size());
  if (n == 0) return std::nullopt;
  const std::size_t buckets = (paths.size() + 4) / 5;
  for (uint64_t key = 0; key < 10000; ++key) {
    std::vector<Hashes> hs;
    for (auto p : paths) hs.push_back(hash(key, p));
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < paths.size(); ++i) members[hs[i].g % buckets].push_back(i);
    std::vector<std::size_t> order(buckets);
    for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
    Table t;
    t.key = key;
    t.displacements.assign(buckets, {0, 0});
    t.slot_to_index.assign(n, SIZE_MAX);
    bool ok = true;
    for (std::size_t b : order) {
      bool placed = false;
      for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          std::vector<uint32_t> slots;
          bool free = true;
          for (std::size_t i : members[b]) {
            const uint32_t s = slot(hs[i], d1, d2, n);
            if (t.slot_to_index[s] != SIZE_MAX || std::find(slots.begin(), slots.end(), s) != slots.end()) {
              free = false;
              break;
            }
            slots.push_back(s);
          }
          if (!free) continue;
          for (std::size_t k = 0; k < slots.size(); ++k) t.slot_to_index[slots[k]] = members[b][k];
          t.displacements[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return t;
  }
  return std::nullopt;
}

}  // namespace brindlex::asset_hash
