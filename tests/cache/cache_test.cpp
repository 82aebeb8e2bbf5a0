/*
 * Checks a message cache kept in one SQLite file by storing lists and bodies through its public
 * functions and reading them back by account, folder and uid. The calls take the file's path
 * rather than a handle, so a test can damage, lock or inspect the same file through a raw SQLite
 * connection between two calls. Failed stores come back as a result holding an error text, while
 * failed reads look like a miss: an empty list or no body. The later tests cover rollback,
 * locking, setting a damaged file aside, read-only folders, the table layout, concurrent readers
 * and the choice of the file's path.
 */
#include "cache/cache.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/records_json.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

// The marks follow from the uid, so lists mix all combinations: 6 is seen and flagged, 2 only
// seen, 3 only flagged, 5 neither. An empty subject is replaced by one built from the uid, so rows
// stay distinguishable.
MessageMeta meta(uint32_t uid, std::string subject = "") {
  MessageMeta m;
  m.uid = uid;
  m.subject = subject.empty() ? "subject " + std::to_string(uid) : subject;
  m.from_name = "差出人";
  m.from_addr = "from@example.org";
  m.date = "2026-12-16T09:00:00+09:00";
  m.seen = uid % 2 == 0;
  m.flagged = uid % 3 == 0;
  return m;
}

// Keeps the order of the list, so comparing its result checks the sorting as well as which rows
// are there.
std::vector<uint32_t> uids(const std::vector<MessageMeta>& list) {
  std::vector<uint32_t> out;
  for (const auto& m : list) out.push_back(m.uid);
  return out;
}

// Leaves html and cc unset and fills message_id, text and one attachment, so callers can test both
// setting and clearing optional parts. The CRLF and the non-ASCII text must survive the trip
// through JSON.
MessageBody body(uint32_t uid, std::string subject) {
  MessageBody b;
  b.uid = uid;
  b.subject = std::move(subject);
  b.from_name = "Alice";
  b.from_addr = "alice@example.org";
  b.to = "bob@example.org";
  b.date = "2026-12-01T10:00:00Z";
  b.message_id = "<m1@example.org>";
  b.text = "本文\r\nline 2";
  b.attachments = {{"請求書.pdf", 12345, "application/pdf"}};
  return b;
}

// Runs SQL on the cache file directly, as another program (or a damaged file) would leave it.
void raw_exec(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  // A failed ASSERT leaves only this function, and it needs a void return type; the calling test
  // is marked failed but carries on.
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  // The message belongs to SQLite, so it is copied before sqlite3_free. The result is asserted
  // only after the close, so a refused statement does not leave this second connection open on the
  // cache file.
  std::string why = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << why;
}

class CacheTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use db_ without
  // checking it again.
  void SetUp() override {
    auto p = cache_db_path(app_.app_data_dir());
    ASSERT_TRUE(p) << p.error();
    db_ = *p;
  }
  TestApp app_;
  fs::path db_;
};

TEST_F(CacheTest, NothingCachedReadsAsEmptyOrAbsent) {
  EXPECT_TRUE(cache_get_metas(db_, "acc", "INBOX").empty());
  EXPECT_FALSE(cache_get_body(db_, "acc", "INBOX", 1).has_value());
  // Reading must not need an existing file either.
  EXPECT_TRUE(cache_get_metas(app_.root() / "missing" / "cache.sqlite", "acc", "INBOX").empty());
}

TEST_F(CacheTest, ListComesBackHighestUidFirstWhateverTheStoredOrder) {
  // The two large uids lie above the signed 32-bit range. Passed through an int32_t, 2147483648
  // would turn into -2147483648 and sort below 0 instead of second.
  std::vector<MessageMeta> stored = {meta(5), meta(4294967295u), meta(1), meta(0), meta(2147483648u),
                                     meta(70, "件名 with \"quotes\" and \\ backslash")};
  ASSERT_TRUE(cache_replace_metas(db_, "acc", "INBOX", stored));
  auto got = cache_get_metas(db_, "acc", "INBOX");
  EXPECT_EQ(uids(got), (std::vector<uint32_t>{4294967295u, 2147483648u, 70, 5, 1, 0}));
  for (const auto& m : stored) {
    // The rows come back in another order than they were stored, so each is looked up by uid and
    // then compared as a whole record, which covers the marks and the escaped characters of the
    // subject.
    auto it = std::find_if(got.begin(), got.end(), [&](const MessageMeta& g) { return g.uid == m.uid; });
    ASSERT_NE(it, got.end());
    EXPECT_EQ(*it, m) << m.uid;
  }
}

TEST_F(CacheTest, ReplacementMakesTheListTheFoldersOnlyRows) {
  ASSERT_TRUE(cache_put_body(db_, "acc", "INBOX", 3, body(3, "kept")));
  ASSERT_TRUE(cache_replace_metas(db_, "acc", "INBOX", {meta(1), meta(2), meta(3)}));
  // Of the earlier rows 1, 2 and 3 only uid 2 is in the new list, so 1 and 3 must go. The body of
  // uid 3 stays although its list row is gone.
  ASSERT_TRUE(cache_replace_metas(db_, "acc", "INBOX", {meta(9), meta(2)}));
  EXPECT_EQ(uids(cache_get_metas(db_, "acc", "INBOX")), (std::vector<uint32_t>{9, 2}));
  ASSERT_TRUE(cache_get_body(db_, "acc", "INBOX", 3).has_value()) << "bodies are not part of the list";

  // An empty list is a valid replacement that clears the folder, not a request to do nothing.
  ASSERT_TRUE(cache_replace_metas(db_, "acc", "INBOX", {}));
  EXPECT_TRUE(cache_get_metas(db_, "acc", "INBOX").empty());
  EXPECT_TRUE(cache_get_body(db_, "acc", "INBOX", 3).has_value());
}

TEST_F(CacheTest, RepeatedUidKeepsTheLaterRow) {
  // The table's primary key is account, folder and uid, so a plain insert of the second uid 7
  // would be refused. The later entry wins instead, and the result has two rows, not three.
  ASSERT_TRUE(cache_replace_metas(db_, "acc", "INBOX", {meta(7, "first"), meta(8), meta(7, "second")}));
  auto got = cache_get_metas(db_, "acc", "INBOX");
  ASSERT_EQ(uids(got), (std::vector<uint32_t>{8, 7}));
  EXPECT_EQ(got[1].subject, "second");
}

TEST_F(CacheTest, KeysAreComparedExactlyAndKeptApart) {
  // Uid 1 is stored for acc-1 in two folders with different subjects. The uids alone could not
  // show that one row had overwritten the other, so the subject is checked further down.
  ASSERT_TRUE(cache_replace_metas(db_, "acc-1", "INBOX", {meta(1)}));
  ASSERT_TRUE(cache_replace_metas(db_, "acc-2", "INBOX", {meta(2)}));
  ASSERT_TRUE(cache_replace_metas(db_, "acc-1", "&ZeVnLIqe-", {meta(1, "other folder")}));
  // Outside text is bound, never spliced into SQL.
  ASSERT_TRUE(cache_replace_metas(db_, "x' OR '1'='1", "a\"b'; DROP TABLE metas; --", {meta(3)}));

  struct Case {
    std::string account, folder;
    std::vector<uint32_t> want;
  };
  // The rows that want an empty list differ from a stored key only in letter case, in a trailing
  // space or in the account's number. A collation that ignores case or trailing spaces would make
  // some of them match.
  const Case cases[] = {
      {"acc-1", "INBOX", {1}},
      {"acc-2", "INBOX", {2}},
      {"acc-1", "&ZeVnLIqe-", {1}},
      {"ACC-1", "INBOX", {}},
      {"acc-1", "inbox", {}},
      {"acc-1", "INBOX ", {}},
      {"x' OR '1'='1", "a\"b'; DROP TABLE metas; --", {3}},
      {"acc-3", "INBOX", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uids(cache_get_metas(db_, c.account, c.folder)), c.want) << c.account << " / " << c.folder;
  }
  EXPECT_EQ(cache_get_metas(db_, "acc-1", "&ZeVnLIqe-")[0].subject, "other folder");

  // Replacing one key leaves the others alone.
  ASSERT_TRUE(cache_replace_metas(db_, "acc-1", "INBOX", {}));
  EXPECT_EQ(uids(cache_get_metas(db_, "acc-2", "INBOX")), (std::vector<uint32_t>{2}));
  EXPECT_EQ(uids(cache_get_metas(db_, "acc-1", "&ZeVnLIqe-")), (std::vector<uint32_t>{1}));
}

TEST_F(CacheTest, UnreadableRowsAreSkippedAndTheRestStillComeBack) {
  ASSERT_TRUE(cache_replace_metas(db_, "acc", "INBOX", {meta(10), meta(20), meta(30)}));
  // The bad rows are empty text, JSON cut short, an object lacking fields, an array and a blob.
  // Uid 35 is the highest and so is read first: a reader that stopped at a bad row would return
  // nothing, not 30, 20, 10.
  raw_exec(db_,
           "INSERT INTO metas VALUES ('acc','INBOX',15,'');"
           "INSERT INTO metas VALUES ('acc','INBOX',25,'{\"uid\":25,\"subject\":');"
           "INSERT INTO metas VALUES ('acc','INBOX',26,'{\"uid\":26}');"
           "INSERT INTO metas VALUES ('acc','INBOX',27,'[1,2,3]');"
           "INSERT INTO metas VALUES ('acc','INBOX',35,x'7b7d');");
  EXPECT_EQ(uids(cache_get_metas(db_, "acc", "INBOX")), (std::vector<uint32_t>{30, 20, 10}));
}

TEST_F(CacheTest, BodyRoundTripsAndAStoreReplacesTheRow) {
  MessageBody first = body(42, "最初");
  first.html = "<p>x</p>";
  first.cc = "carol@example.org";
  ASSERT_TRUE(cache_put_body(db_, "acc", "INBOX", 42, first));
  EXPECT_EQ(cache_get_body(db_, "acc", "INBOX", 42), first);

  // The second body lacks html, cc, message_id, text and attachments, all of which the first one
  // had. A store that merged into the old row would leave some of them behind and fail the
  // comparison.
  MessageBody second = body(42, "二番目");
  second.message_id.reset();
  second.text.reset();
  second.attachments.clear();
  ASSERT_TRUE(cache_put_body(db_, "acc", "INBOX", 42, second));
  EXPECT_EQ(cache_get_body(db_, "acc", "INBOX", 42), second);

  // Each of these lookups changes one part of the key, the uid, the folder or the account, and
  // must miss.
  EXPECT_FALSE(cache_get_body(db_, "acc", "INBOX", 41).has_value());
  EXPECT_FALSE(cache_get_body(db_, "acc", "Archive", 42).has_value());
  EXPECT_FALSE(cache_get_body(db_, "other", "INBOX", 42).has_value());
}

// A body given as its JSON text: stored again unchanged, then changed in one byte of a long text
// (same length), then as written by the record writer; the row always holds the last text given.
TEST_F(CacheTest, BodyTextStoredAgainOrChangedKeepsTheLastText) {
  MessageBody b = body(7, "long");
  b.html = std::string(200'000, 'a') + "<p>end</p>";
  std::string text = message_body_to_json(b);
  ASSERT_TRUE(cache_put_body_json(db_, "acc", "INBOX", 7, text));
  ASSERT_TRUE(cache_put_body_json(db_, "acc", "INBOX", 7, text));
  EXPECT_EQ(cache_get_body(db_, "acc", "INBOX", 7), b);

  // The change sits in the middle and keeps the length, so a store that skipped writing after
  // comparing only lengths or the ends of the text would leave the old body in place.
  b.html->at(100'000) = 'b';
  text = message_body_to_json(b);
  ASSERT_TRUE(cache_put_body_json(db_, "acc", "INBOX", 7, text));
  EXPECT_EQ(cache_get_body(db_, "acc", "INBOX", 7), b);
  EXPECT_FALSE(cache_get_body(db_, "acc", "INBOX", 8).has_value());

  b.subject = "written by the record";
  ASSERT_TRUE(cache_put_body(db_, "acc", "INBOX", 7, b));
  EXPECT_EQ(cache_get_body(db_, "acc", "INBOX", 7), b);

  // The same bytes stored as a blob are no text to read back: storing the text again replaces them.
  text = message_body_to_json(b);
  // The cast keeps the bytes but changes the storage class, and a TEXT column does not turn a blob
  // back into text. A store that took equal bytes for an unchanged row would leave the body
  // unreadable.
  raw_exec(db_, "UPDATE bodies SET json = CAST(json AS BLOB) WHERE uid = 7;");
  EXPECT_FALSE(cache_get_body(db_, "acc", "INBOX", 7).has_value());
  ASSERT_TRUE(cache_put_body_json(db_, "acc", "INBOX", 7, text));
  EXPECT_EQ(cache_get_body(db_, "acc", "INBOX", 7), b);
}

// A row of megabytes is built, written and read back in blocks of SQLite's that large: every byte
// comes back, also after the row is replaced by a longer one and by a shorter one.
TEST_F(CacheTest, BodyOfMegabytesRoundTripsAndIsReplacedWhole) {
  MessageBody b = body(9, "newsletter");
  // Appends whole cells until the wanted size is reached, so the result may run slightly over it.
  // The running number makes the cells differ, which exposes a block that is lost or written in
  // the wrong place, and the quotes and newlines need escaping in JSON.
  auto html_of = [](std::size_t bytes) {
    std::string html;
    for (int i = 0; html.size() < bytes; ++i) html += "<td>項目 " + std::to_string(i) + " \"quoted\"\n</td>";
    return html;
  };
  // The order matters: 7,500,000 after 6,000,000 makes the row grow, and 1,100,000 after that
  // makes it shrink, where a leftover tail of the longer text would show.
  for (std::size_t size : {6'000'000, 7'500'000, 1'100'000}) {
    b.html = html_of(size);
    // Cutting at the next closing tag after the middle ends the text before an ASCII character, so
    // no multi-byte character is split and the text stays valid UTF-8.
    b.text = b.html->substr(0, b.html->find("</td>", b.html->size() / 2));
    ASSERT_TRUE(cache_put_body_json(db_, "acc", "INBOX", 9, message_body_to_json(b))) << size;
    EXPECT_EQ(cache_get_body(db_, "acc", "INBOX", 9), b) << size;
  }
}

TEST_F(CacheTest, UnreadableBodyReadsAsAbsent) {
  // The raw inserts below need the bodies table, which this store creates. It uses another folder
  // so that the INBOX keys stay free.
  ASSERT_TRUE(cache_put_body(db_, "acc", "Other", 1, body(1, "creates the tables")));
  // These are SQL literals. Some are valid JSON and still no body: null, an object without fields,
  // and the number 12, which the TEXT column turns into text.
  const char* values[] = {"''", "'{\"uid\":1'", "'null'", "'{}'", "x'7b7d'", "12"};
  uint32_t uid = 1;
  for (const char* value : values) {
    raw_exec(db_, "INSERT INTO bodies VALUES ('acc','INBOX'," + std::to_string(uid) + "," + value + ");");
    EXPECT_FALSE(cache_get_body(db_, "acc", "INBOX", uid).has_value()) << value;
    ++uid;
  }
}

// A statement that fails inside the transaction must leave the folder's earlier rows.
TEST_F(CacheTest, FailedReplacementRollsBackToTheEarlierRows) {
  ASSERT_TRUE(cache_replace_metas(db_, "acc", "INBOX", {meta(1), meta(2), meta(3)}));
  struct Case {
    const char* how;
    const char* trigger_action;
  };
  // RAISE(ABORT) undoes only the failing statement, so the cache has to roll back itself.
  // RAISE(ROLLBACK) has already ended the transaction, and a second rollback would then fail with
  // its own message, which must not replace the first one.
  const Case cases[] = {
      {"statement aborted, transaction still open", "SELECT RAISE(ABORT, 'refused by trigger')"},
      {"transaction rolled back by the database", "SELECT RAISE(ROLLBACK, 'refused by trigger')"},
  };
  for (const auto& c : cases) {
    // The trigger is part of the database file and outlives the connection that made it, so the
    // one from the previous round is dropped first.
    raw_exec(db_, std::string("DROP TRIGGER IF EXISTS refuse13; CREATE TRIGGER refuse13 BEFORE INSERT ON metas "
                              "WHEN NEW.uid = 13 BEGIN ") +
                      c.trigger_action + "; END;");
    // Uid 13 stands third, so the replacement is refused partway through the list. Neither 11 nor
    // 12 may remain, and the folder must show 3, 2, 1 again.
    auto r = cache_replace_metas(db_, "acc", "INBOX", {meta(11), meta(12), meta(13), meta(14)});
    ASSERT_FALSE(r) << c.how;
    EXPECT_EQ(r.error(), "refused by trigger") << c.how;
    EXPECT_EQ(uids(cache_get_metas(db_, "acc", "INBOX")), (std::vector<uint32_t>{3, 2, 1})) << c.how;
    // The connection was not left inside a transaction: the next replacement works.
    ASSERT_TRUE(cache_replace_metas(db_, "acc", "Other", {meta(5)})) << c.how;
    EXPECT_EQ(uids(cache_get_metas(db_, "acc", "Other")), (std::vector<uint32_t>{5}));
  }
}

// A refused body store reports the bare database description and keeps the message's earlier row.
TEST_F(CacheTest, FailedBodyStoreKeepsTheEarlierRow) {
  ASSERT_TRUE(cache_put_body(db_, "acc", "INBOX", 13, body(13, "earlier")));
  raw_exec(db_,
           "CREATE TRIGGER refuse_body BEFORE INSERT ON bodies WHEN NEW.uid = 13 "
           "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
  // The earlier row went in before the trigger existed. This store meets it with the same key, so
  // the old row must still be there once the new one is refused.
  auto r = cache_put_body(db_, "acc", "INBOX", 13, body(13, "later"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused by trigger");
  auto kept = cache_get_body(db_, "acc", "INBOX", 13);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->subject, "earlier");
}

// Another connection holding the file's lock for a moment is waited for, not reported as busy.
TEST_F(CacheTest, ALockHeldBrieflyByAnotherConnectionIsWaitedFor) {
  ASSERT_TRUE(cache_replace_metas(db_, "acc", "INBOX", {meta(1)}));
  struct Case {
    const char* who;
    std::function<bool()> run;
  };
  // The cases run in this order on the same file: the body reader finds uid 2 only because the
  // body writer stored it just before.
  const Case cases[] = {
      {"writer", [&] { return cache_replace_metas(db_, "acc", "INBOX", {meta(2), meta(1)}).has_value(); }},
      {"reader", [&] { return !cache_get_metas(db_, "acc", "INBOX").empty(); }},
      {"body writer", [&] { return cache_put_body(db_, "acc", "INBOX", 2, body(2, "x")).has_value(); }},
      {"body reader", [&] { return cache_get_body(db_, "acc", "INBOX", 2).has_value(); }},
  };
  for (const auto& c : cases) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once, not at the first write, so it is held before the
    // thread starts and before the operation under test runs.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The handle is captured by value, and after this point only the thread uses it: it commits
    // after 300 ms and closes the connection.
    std::thread release([other] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(other);
    });
    // A non-fatal check is needed here: leaving the test before join() would destroy a running
    // std::thread, which terminates the process.
    EXPECT_TRUE(c.run()) << c.who;
    release.join();
  }
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are out of its buffer
  // before the next cache call opens the file.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The cache is a copy of the server's data: a file that is no readable database is moved aside as
// cache.sqlite.broken (one kept), a new cache is made, and the next list is cached again. A file that
// is merely empty or cannot be opened is not touched.
TEST_F(CacheTest, DamagedFileIsSetAsideAndANewCacheMade) {
  // A real cache of several pages, to cut short.
  std::string big(300 * 1024, 'x');
  for (uint32_t uid = 1; uid <= 4; ++uid) ASSERT_TRUE(cache_put_body(db_, "acc", "INBOX", uid, body(uid, big)));
  const std::string whole = file_bytes(db_);
  // Four bodies of 307,200 characters make more than 1,228,800 bytes. This confirms that the rows
  // are in the main file, so cutting it in half really removes pages.
  ASSERT_GT(whole.size(), 4 * big.size());
  std::string random(8192, '\0');
  uint32_t seed = 12345;
  // The seed is fixed and the unsigned arithmetic wraps, so the same bytes come out on each run
  // and a failure can be repeated.
  for (auto& c : random) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  struct Case {
    const char* label;
    // The header case joins 16 header bytes, the closing zero included by the explicit length, to
    // 4080 random ones, 4096 in total. The damaged header swaps the first 15 bytes and keeps the
    // file's length.
    std::string bytes;
    // False for the empty file, because SQLite opens a file of zero length as a new, empty
    // database.
    bool damaged;
    bool reader_first;  // which operation meets the damage first
  } cases[] = {
      {"truncated", whole.substr(0, whole.size() / 2), true, true},
      {"random bytes", random, true, false},
      {"header of a database, then garbage", std::string("SQLite format 3\0", 16) + random.substr(16, 4080), true, true},
      {"header bytes damaged", "SQLite format 2" + whole.substr(15), true, false},
      {"zero length", "", false, true},
  };
  const fs::path broken = db_.string() + ".broken";
  for (const auto& c : cases) {
    // Removes what the previous round set aside, so the check for the file below speaks of this
    // round only.
    fs::remove(broken);
    write_bytes(db_, c.bytes);
    write_bytes(db_.string() + "-journal", "");  // a companion left beside it
    if (c.reader_first) {
      EXPECT_TRUE(cache_get_metas(db_, "acc", "INBOX").empty()) << c.label;
      EXPECT_FALSE(cache_get_body(db_, "acc", "INBOX", 1)) << c.label;
    }
    EXPECT_TRUE(cache_replace_metas(db_, "acc", "INBOX", {meta(7), meta(9)})) << c.label;
    EXPECT_EQ(uids(cache_get_metas(db_, "acc", "INBOX")), (std::vector<uint32_t>{9, 7})) << c.label;
    EXPECT_TRUE(cache_put_body(db_, "acc", "INBOX", 9, body(9, "again"))) << c.label;
    EXPECT_TRUE(cache_get_body(db_, "acc", "INBOX", 9)) << c.label;
    EXPECT_EQ(fs::exists(broken), c.damaged) << c.label;
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole file.
    if (c.damaged) EXPECT_TRUE(file_bytes(broken) == c.bytes) << c.label << ": the damaged file kept as it was";
  }

  // One kept: a later damaged file replaces the one set aside before.
  write_bytes(broken, "older damage");
  write_bytes(db_, random);
  EXPECT_TRUE(cache_put_body(db_, "acc", "INBOX", 1, body(1, "after")));
  // The file set aside holds the newer damage, so the older one was replaced rather than the move
  // being refused.
  EXPECT_TRUE(file_bytes(broken) == random);
  EXPECT_FALSE(fs::exists(db_.string() + "-journal"));
}

// Runs `check` in a child process that cannot write `dir` nor the files root made in it (as nobody
// when the test runs as root, which writes anything); the child's exit code, 0 when all held.
int as_user_who_cannot_write(const fs::path& dir, const std::function<int()>& check) {
  // Write permission is taken from everyone on the folder, since it decides whether files can be
  // created or renamed there, whatever the mode of the files themselves.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  pid_t child = fork();
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. Exit code 90 stands apart from the bits that the checks below combine.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    // _exit skips exit handlers and stream flushing, so the child does not repeat output or
    // cleanup that belongs to the parent's test run.
    _exit(check());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Gives the owner write access back, without which an ordinary user could not delete the
  // folder's contents afterwards.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  // A child ended by a signal has no exit code and is reported as 99, so a crash cannot pass for
  // success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(CacheSetAside, ReadOnlyFileOrUnwritableFolderIsLeftAlone) {
  char made[] = "/tmp/bx-cache-ro-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const fs::path dir = made;
  const fs::path good = dir / "good" / "cache.sqlite";
  const fs::path bad = dir / "bad" / "cache.sqlite";
  fs::create_directories(good.parent_path());
  fs::create_directories(bad.parent_path());
  ASSERT_TRUE(cache_replace_metas(good, "acc", "INBOX", {meta(3)}));
  write_bytes(bad, std::string(4096, 'z'));
  const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(good, read_only);
  fs::permissions(bad, read_only);
  // mkdtemp creates the folder for its owner alone, so the child running under another user could
  // not reach the two subfolders without this.
  fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  auto unwritable = [&](const fs::path& folder) {
    return as_user_who_cannot_write(folder, [&] {
      // Read-only: the cached rows are still read, writes fail, and nothing is moved.
      int failed = 0;
      if (folder == good.parent_path()) {
        if (uids(cache_get_metas(good, "acc", "INBOX")) != std::vector<uint32_t>{3}) failed |= 1;
        if (cache_replace_metas(good, "acc", "INBOX", {meta(4)})) failed |= 2;
      } else {
        if (!cache_get_metas(bad, "acc", "INBOX").empty()) failed |= 4;
        if (cache_replace_metas(bad, "acc", "INBOX", {meta(4)})) failed |= 8;
      }
      return failed;
    });
  };
  EXPECT_EQ(unwritable(good.parent_path()), 0);
  EXPECT_EQ(unwritable(bad.parent_path()), 0);
  EXPECT_EQ(file_bytes(bad), std::string(4096, 'z'));
  EXPECT_FALSE(fs::exists(bad.string() + ".broken"));
  EXPECT_FALSE(fs::exists(good.string() + ".broken"));
  fs::remove_all(dir);
}

TEST_F(CacheTest, FileThatCannotBeOpenedFailsWithTheOpenText) {
  const fs::path cases[] = {
      app_.root() / "no-such-dir" / "cache.sqlite",  // missing parent: SQLite does not create it
      app_.root(),                                   // a directory
      app_.root() / (std::string("cache") + '\0' + ".sqlite"),  // SQLite would open ".../cache" instead
  };
  for (const auto& path : cases) {
    auto r = cache_replace_metas(path, "acc", "INBOX", {meta(1)});
    ASSERT_FALSE(r) << path;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // What follows it depends on the cause.
    EXPECT_EQ(r.error().rfind("キャッシュDBを開けません: ", 0), 0u) << r.error();
    EXPECT_TRUE(cache_get_metas(path, "acc", "INBOX").empty());
  }
}

TEST_F(CacheTest, DatabaseHasExactlyTheTwoTablesOfTheFileFormat) {
  ASSERT_TRUE(cache_replace_metas(db_, "acc", "INBOX", {meta(1)}));
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Runs a query and joins the columns of each row with a bar, a NULL becoming an empty string, so
  // whole rows compare as plain text.
  auto column_list = [&](const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        row += std::string(i ? "|" : "") + (t ? reinterpret_cast<const char*>(t) : "");
      }
      out.push_back(row);
    }
    sqlite3_finalize(s);
    return out;
  };
  EXPECT_EQ(column_list("SELECT type, name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"table|bodies", "table|metas", "index|sqlite_autoindex_bodies_1",
                                      "index|sqlite_autoindex_metas_1"}));
  // The fields are name, type, not-null mark and place in the primary key, where 0 means outside
  // it. So uid is the third key column and json is not part of the key.
  const std::vector<std::string> columns = {"account_id|TEXT|1|1", "folder|TEXT|1|2", "uid|INTEGER|1|3",
                                            "json|TEXT|1|0"};
  for (const char* table : {"metas", "bodies"}) {
    EXPECT_EQ(column_list(std::string("SELECT name, type, \"notnull\", pk FROM pragma_table_info('") + table + "')"),
              columns)
        << table;
  }
  // The row itself is the record's compact JSON.
  EXPECT_EQ(column_list("SELECT json FROM metas"), (std::vector<std::string>{message_meta_to_json(meta(1))}));
  sqlite3_close(h);
}

// Readers running beside a writer see either the old list or the new one, never a mix.
TEST_F(CacheTest, ReadersSeeWholeReplacementsOnly) {
  // The two lists share no uid and differ in length, so a mixture equals neither. Both are written
  // highest uid first, the order in which the cache returns them, so readers can compare without
  // sorting.
  const std::vector<MessageMeta> a = {meta(3), meta(2), meta(1)};
  const std::vector<MessageMeta> b = {meta(50), meta(40), meta(30), meta(20), meta(10)};
  ASSERT_TRUE(cache_replace_metas(db_, "acc", "INBOX", a));
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        auto got = uids(cache_get_metas(db_, "acc", "INBOX"));
        if (got != uids(a) && got != uids(b)) ++mixed;
      }
    });
  }
  // Round 0 stores b over the initial a and later rounds alternate, so every write changes the
  // list. The check is non-fatal so that the readers are always stopped and joined.
  for (int i = 0; i < 60; ++i) {
    EXPECT_TRUE(cache_replace_metas(db_, "acc", "INBOX", i % 2 ? a : b));
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST(CacheDbPath, CreatesTheDataDirectoryAndNamesTheFile) {
  TestApp app;
  // The folder must be absent beforehand, or its existence at the end would not show that
  // cache_db_path made it.
  ASSERT_FALSE(fs::exists(app.data_path()));
  auto p = cache_db_path(app.app_data_dir());
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, app.data_path() / "cache.sqlite");
  EXPECT_TRUE(fs::is_directory(app.data_path()));
}

TEST(CacheDbPath, UnresolvableDirectoryGivesTheDataDirectoryText) {
  TestApp app;
  app.fail_app_data_dir("HOME is not set");
  auto p = cache_db_path(app.app_data_dir());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "データディレクトリの取得に失敗しました: HOME is not set");
}

TEST(CacheDbPath, DirectoryThatCannotBeCreatedLeavesTheFailureToOpening) {
  TestApp app;
  // A regular file now occupies the folder's path, so neither the folder nor a database below it
  // can be created. The path is still returned, and the failure appears at the first store.
  std::ofstream(app.data_path()) << "a file where the folder should be";
  auto p = cache_db_path(app.app_data_dir());
  ASSERT_TRUE(p) << "creating the folder is best effort";
  auto r = cache_replace_metas(*p, "acc", "INBOX", {meta(1)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("キャッシュDBを開けません: ", 0), 0u) << r.error();
  EXPECT_TRUE(cache_get_metas(*p, "acc", "INBOX").empty());
}

}  // namespace
}  // namespace brindlex
