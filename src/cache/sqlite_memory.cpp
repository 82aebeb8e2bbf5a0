#include "cache/sqlite_memory.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace brindlex {

namespace {

// Every block carries a header: its mapping's length (0 for a block of the default allocator) and the
// size asked for. Sixteen bytes keep the block's own alignment.
constexpr std::size_t HEADER = 16;
constexpr std::size_t LARGE_BLOCK = 1u << 20;
constexpr std::size_t HUGE_PAGE = 2u << 20;
constexpr int PAGE_CACHE_BULK = -2000;  // KiB, as SQLite counts a negative size

sqlite3_mem_methods fallback;

struct Header {
  std::size_t mapped;
  std::size_t size;
};

Header* header_of(void* block) { return reinterpret_cast<Header*>(static_cast<char*>(block) - HEADER); }

// A length of whole huge pages: the kernel places such an anonymous mapping on a huge-page boundary,
// so the advice covers all of it.
void* map_large(std::size_t n) {
  const std::size_t length = (n + HEADER + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  (void)madvise(p, length, MADV_HUGEPAGE);  // advice only: a refusal leaves ordinary pages
  auto* h = static_cast<Header*>(p);
  h->mapped = length;
  h->size = n;
  return static_cast<char*>(p) + HEADER;
}

void* block_malloc(int n) {
  if (n < 0) return nullptr;
  const auto size = static_cast<std::size_t>(n);
  if (size >= LARGE_BLOCK) return map_large(size);
  auto* h = static_cast<Header*>(fallback.xMalloc(n + static_cast<int>(HEADER)));
  if (!h) return nullptr;
  h->mapped = 0;
  h->size = size;
  return reinterpret_cast<char*>(h) + HEADER;
}

void block_free(void* block) {
  if (!block) return;
  Header* h = header_of(block);
  if (h->mapped)
    munmap(h, h->mapped);
  else
    fallback.xFree(h);
}

int block_size(void* block) { return block ? static_cast<int>(header_of(block)->size) : 0; }

void* block_realloc(void* block, int n) {
  if (!block) return block_malloc(n);
  if (n < 0) return nullptr;
  Header* h = header_of(block);
  const auto size = static_cast<std::size_t>(n);
  if (!h->mapped && size < LARGE_BLOCK) {
    auto* grown = static_cast<Header*>(fallback.xRealloc(h, n + static_cast<int>(HEADER)));
    if (!grown) return nullptr;
    grown->size = size;
    return reinterpret_cast<char*>(grown) + HEADER;
  }
  if (h->mapped && size >= LARGE_BLOCK && size + HEADER <= h->mapped) {
    h->size = size;
    return block;
  }
  void* moved = block_malloc(n);
  if (!moved) return nullptr;
  std::memcpy(moved, block, h->size < size ? h->size : size);
  block_free(block);
  return moved;
}

int block_roundup(int n) { return (n + 7) & ~7; }
int block_init(void* data) { return fallback.xInit ? fallback.xInit(data) : SQLITE_OK; }
void block_shutdown(void* data) {
  if (fallback.xShutdown) fallback.xShutdown(data);
}

}  // namespace

void use_huge_pages_for_large_sqlite_blocks() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_mem_methods current{};
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &current) != SQLITE_OK || !current.xMalloc) return;
    fallback = current;
    static const sqlite3_mem_methods methods{block_malloc, block_free,  block_realloc,  block_size,
                                             block_roundup, block_init, block_shutdown, fallback.pAppData};
    (void)sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);  // refused once SQLite runs: then as it was
    // Each connection takes its whole page cache (SQLite's default of 2000 KiB) in one block, so a
    // large block too, not dozens of 64 KiB pages faulted in one by one.
    (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, PAGE_CACHE_BULK);
  });
}

}  // namespace brindlex
