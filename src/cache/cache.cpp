#include "cache/cache.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

#include "cache/sqlite_memory.h"
#include "model/records_json.h"

namespace brindlex {

namespace {

constexpr const char* CACHE_FILE_NAME = "cache.sqlite";
constexpr const char* OPEN_ERROR = "キャッシュDBを開けません: ";
constexpr const char* INIT_ERROR = "キャッシュ初期化に失敗しました: ";
constexpr const char* BROKEN_SUFFIX = ".broken";

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
constexpr int OPEN_FLAGS = 0x8046;
static_assert(OPEN_FLAGS == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
constexpr int BUSY_TIMEOUT_MS = 5000;
constexpr const char* NEW_FILE_PAGE_SIZE_SQL = "PRAGMA page_size = 65536";

constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS metas (\n"
    "            account_id TEXT NOT NULL,\n"
    "            folder     TEXT NOT NULL,\n"
    "            uid        INTEGER NOT NULL,\n"
    "            json       TEXT NOT NULL,\n"
    "            PRIMARY KEY (account_id, folder, uid)\n"
    "        );\n"
    "        CREATE TABLE IF NOT EXISTS bodies (\n"
    "            account_id TEXT NOT NULL,\n"
    "            folder     TEXT NOT NULL,\n"
    "            uid        INTEGER NOT NULL,\n"
    "            json       TEXT NOT NULL,\n"
    "            PRIMARY KEY (account_id, folder, uid)\n"
    "        );";
static_assert(SCHEMA.size() == 510);

constexpr const char* PUT_BODY_SQL =
    "INSERT OR REPLACE INTO bodies (account_id, folder, uid, json) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* CLEAR_METAS_SQL = "DELETE FROM metas WHERE account_id = ?1 AND folder = ?2";
constexpr const char* PUT_META_SQL =
    "INSERT OR REPLACE INTO metas (account_id, folder, uid, json) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* GET_BODY_SQL = "SELECT json FROM bodies WHERE account_id = ?1 AND folder = ?2 AND uid = ?3";
// typeof() reads only the row's header, not the text.
constexpr const char* GET_BODY_ROWID_SQL =
    "SELECT rowid, typeof(json) = 'text' FROM bodies WHERE account_id = ?1 AND folder = ?2 AND uid = ?3";
constexpr const char* GET_METAS_SQL =
    "SELECT json FROM metas WHERE account_id = ?1 AND folder = ?2 ORDER BY uid DESC";

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

std::string db_error(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// Whether the connection's last failure says the file is no database, or a damaged one.
bool is_damaged(sqlite3* db) {
  int code = sqlite3_errcode(db) & 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// The cache is only a copy of the server's data: a file that is no readable database is moved aside
// (replacing the one moved aside before), so that the next open makes a new cache. A file this process
// may not write, or one whose folder refuses the rename, is left as it is. Closes the connection when
// it moves the file.
bool set_aside_if_damaged(Db& db, const std::filesystem::path& path) {
  // Not SQLite's read-only mark: a damaged header alone can set it.
  if (!db || !is_damaged(db.get()) || ::access(path.c_str(), W_OK) != 0) return false;
  std::string why = db_error(db.get());
  db.reset();
  std::filesystem::path broken = path;
  broken += BROKEN_SUFFIX;
  std::error_code ec;
  std::filesystem::rename(path, broken, ec);
  if (ec) return false;
  // A journal left beside it belongs to the damaged file, never to the new one.
  for (const char* companion : {"-journal", "-wal", "-shm"}) {
    std::filesystem::path left = path;
    left += companion;
    std::filesystem::remove(left, ec);
  }
  std::fprintf(stderr, "brindlex: the cache %s is no readable database (%s); moved aside as %s, a new one is made\n",
               path.c_str(), why.c_str(), broken.c_str());
  return true;
}

Result<Db> cache_open(const std::filesystem::path& path, bool after_setting_aside = false) {
  const std::string& file = path.native();
  // A path with an embedded NUL would silently name another file.
  if (file.find('\0') != std::string::npos) return fail(std::string(OPEN_ERROR) + "path contains a NUL byte");
  use_huge_pages_for_large_sqlite_blocks();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, OPEN_FLAGS, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    std::string why = raw ? db_error(raw) : sqlite3_errstr(rc);
    return fail(std::string(OPEN_ERROR) + why);
  }
  sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS);
  // A new file gets large pages: a body of megabytes is then a few hundred page writes, not thousands
  // (an existing file keeps its own size; whatever fails here, the schema batch reports).
  sqlite3_exec(db.get(), NEW_FILE_PAGE_SIZE_SQL, nullptr, nullptr, nullptr);
  std::string schema(SCHEMA);
  char* err = nullptr;
  if (sqlite3_exec(db.get(), schema.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : db_error(db.get());
    sqlite3_free(err);
    if (!after_setting_aside && set_aside_if_damaged(db, path)) return cache_open(path, true);
    return fail(std::string(INIT_ERROR) + why);
  }
  return db;
}

Result<Stmt> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(db_error(db));
  }
  return Stmt(raw);
}

bool bind_text(sqlite3_stmt* s, int index, std::string_view text) {
  return sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

// Binds without a copy: the text must stay until the statement is stepped and its bindings cleared.
bool bind_text_in_place(sqlite3_stmt* s, int index, std::string_view text) {
  return sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
}

bool bind_uid(sqlite3_stmt* s, int index, uint32_t uid) {
  return sqlite3_bind_int64(s, index, static_cast<sqlite3_int64>(uid)) == SQLITE_OK;
}

// Runs a statement that returns no rows; the error is the bare database description.
Status run_done(sqlite3* db, sqlite3_stmt* s) {
  if (sqlite3_step(s) != SQLITE_DONE) return fail(db_error(db));
  return {};
}

Status exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db_error(db));
  return {};
}

// The row's texts are bound in place and unbound again before this returns.
Status store_row(sqlite3* db, sqlite3_stmt* s, const std::string& account_id, const std::string& folder,
                 uint32_t uid, std::string_view json) {
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  Status r;
  if (bind_text_in_place(s, 1, account_id) && bind_text_in_place(s, 2, folder) && bind_uid(s, 3, uid) &&
      bind_text_in_place(s, 4, json))
    r = run_done(db, s);
  else
    r = fail(db_error(db));
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return r;
}

std::optional<std::string_view> text_column(sqlite3_stmt* s) {
  if (sqlite3_column_type(s, 0) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* p = sqlite3_column_text(s, 0);
  if (!p) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, 0)));
}

// Compared piece by piece through SQLite's blob reader, so the stored text is never held whole.
bool stored_body_equals(sqlite3* db, const std::string& account_id, const std::string& folder, uint32_t uid,
                        std::string_view json) {
  auto get = prepare(db, GET_BODY_ROWID_SQL);
  if (!get) return false;
  sqlite3_stmt* s = get->get();
  if (!bind_text(s, 1, account_id) || !bind_text(s, 2, folder) || !bind_uid(s, 3, uid)) return false;
  if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_int(s, 1) != 1) return false;
  sqlite3_int64 rowid = sqlite3_column_int64(s, 0);
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "bodies", "json", rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return false;
  }
  bool same = static_cast<std::size_t>(sqlite3_blob_bytes(blob)) == json.size();
  constexpr std::size_t PIECE = 64 * 1024;
  std::string piece(PIECE, '\0');
  for (std::size_t at = 0; same && at < json.size(); at += PIECE) {
    std::size_t n = std::min(PIECE, json.size() - at);
    same = sqlite3_blob_read(blob, piece.data(), static_cast<int>(n), static_cast<int>(at)) == SQLITE_OK &&
           std::string_view(piece.data(), n) == json.substr(at, n);
  }
  sqlite3_blob_close(blob);
  return same;
}

// Runs one write; one that finds the file damaged runs once more on the new cache made in its place.
Status write_cache(const std::filesystem::path& path, const std::function<Status(sqlite3*)>& write) {
  for (bool again = false;; again = true) {
    auto db = cache_open(path);
    if (!db) return fail(db.error());
    Status r = write(db->get());
    if (r || again || !set_aside_if_damaged(*db, path)) return r;
  }
}

Status replace_in_transaction(sqlite3* db, const std::string& account_id, const std::string& folder,
                              const std::vector<MessageMeta>& metas) {
  if (auto r = exec(db, "BEGIN DEFERRED"); !r) return r;
  auto clear = prepare(db, CLEAR_METAS_SQL);
  if (!clear) return fail(clear.error());
  if (!bind_text(clear->get(), 1, account_id) || !bind_text(clear->get(), 2, folder)) return fail(db_error(db));
  if (auto r = run_done(db, clear->get()); !r) return r;
  auto put = prepare(db, PUT_META_SQL);
  if (!put) return fail(put.error());
  for (const auto& meta : metas) {
    if (auto r = store_row(db, put->get(), account_id, folder, meta.uid, message_meta_to_json(meta)); !r) return r;
  }
  put->reset();
  return exec(db, "COMMIT");
}

}  // namespace

Result<std::filesystem::path> cache_db_path(const Result<std::filesystem::path>& dir) {
  if (!dir) return fail(std::string(DATA_DIR_ERROR) + dir.error());
  std::error_code ignored;  // opening the file reports the failure instead
  std::filesystem::create_directories(*dir, ignored);
  return *dir / CACHE_FILE_NAME;
}

Status cache_put_body(const std::filesystem::path& path, const std::string& account_id, const std::string& folder,
                      uint32_t uid, const MessageBody& body) {
  return cache_put_body_json(path, account_id, folder, uid, message_body_to_json(body));
}

Status cache_put_body_json(const std::filesystem::path& path, const std::string& account_id,
                           const std::string& folder, uint32_t uid, std::string_view body_json) {
  return write_cache(path, [&](sqlite3* db) -> Status {
    // A message opened again is mostly the same text: reading it back costs far less than the journaled
    // rewrite of megabytes.
    if (stored_body_equals(db, account_id, folder, uid, body_json)) return {};
    auto put = prepare(db, PUT_BODY_SQL);
    if (!put) return fail(put.error());
    return store_row(db, put->get(), account_id, folder, uid, body_json);
  });
}

Status cache_replace_metas(const std::filesystem::path& path, const std::string& account_id,
                           const std::string& folder, const std::vector<MessageMeta>& metas) {
  return write_cache(path, [&](sqlite3* db) {
    Status r = replace_in_transaction(db, account_id, folder, metas);
    if (!r && !sqlite3_get_autocommit(db)) {
      // Still inside the transaction: the folder keeps its earlier rows.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return r;
  });
}

std::optional<MessageBody> cache_get_body(const std::filesystem::path& path, const std::string& account_id,
                                          const std::string& folder, uint32_t uid) {
  auto db = cache_open(path);
  if (!db) return std::nullopt;
  auto get = prepare(db->get(), GET_BODY_SQL);
  if (!get) return std::nullopt;
  sqlite3_stmt* s = get->get();
  if (!bind_text(s, 1, account_id) || !bind_text(s, 2, folder) || !bind_uid(s, 3, uid)) return std::nullopt;
  if (sqlite3_step(s) != SQLITE_ROW) {
    get->reset();
    set_aside_if_damaged(*db, path);
    return std::nullopt;
  }
  auto text = text_column(s);
  if (!text) return std::nullopt;
  auto body = message_body_from_json(*text);
  if (!body) return std::nullopt;
  return std::move(*body);
}

std::vector<MessageMeta> cache_get_metas(const std::filesystem::path& path, const std::string& account_id,
                                         const std::string& folder) {
  std::vector<MessageMeta> out;
  auto db = cache_open(path);
  if (!db) return out;
  auto get = prepare(db->get(), GET_METAS_SQL);
  if (!get) return out;
  sqlite3_stmt* s = get->get();
  if (!bind_text(s, 1, account_id) || !bind_text(s, 2, folder)) return out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    auto text = text_column(s);
    if (!text) continue;
    auto meta = message_meta_from_json(*text);
    if (meta) out.push_back(std::move(*meta));
  }
  if (rc != SQLITE_DONE) {
    get->reset();
    set_aside_if_damaged(*db, path);
  }
  return out;
}

}  // namespace brindlex
