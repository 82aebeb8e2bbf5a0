#pragma once
// SQLite's memory, set up once before the first connection of the process.

namespace brindlex {

// Large blocks (a row of megabytes is built in one) come from huge-page mappings of their own; a
// block that size in ordinary pages costs one page fault per 4 KiB on first touch; a connection's page
// cache is one such block. Does nothing when SQLite was already in use.
void use_huge_pages_for_large_sqlite_blocks();

}  // namespace brindlex
