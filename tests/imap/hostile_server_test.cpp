// Hostile and broken IMAP servers: answers without end, lines of countless tokens, FETCH data nobody
// asked for, BYE in the middle of a command, a server that stops sending. Each call must end with the
// step's own text and leave the process's memory bounded.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "imap/imap_fake.h"
#include "mail/imap/imap.h"
#include "mail/imap/session.h"

namespace brindlex {
namespace {

using namespace brindlex::testing;
using Problems = std::vector<std::string>;

// Resident and peak resident memory of the process in MiB (Linux /proc).
std::pair<long, long> memory_mib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long rss = 0, peak = 0;
  while (in >> key) {
    if (key == "VmRSS:") in >> rss;
    if (key == "VmHWM:") in >> peak;
  }
  return {rss / 1024, peak / 1024};
}

// The process's resident memory in MiB, sampled on a thread of its own while a call runs: the highest
// figure seen, and the figure once the call has returned.
class MemoryWatch {
 public:
  MemoryWatch() : idle_(memory_mib().first), peak_(idle_) {
    thread_ = std::thread([this] {
      while (!stop_) {
        long now = memory_mib().first;
        if (now > peak_) peak_ = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~MemoryWatch() { stop(); }
  // Stops sampling: (idle, peak, after) in MiB.
  std::tuple<long, long, long> stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    return {idle_, peak_, memory_mib().first};
  }

 private:
  long idle_;
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The sanitizer build keeps freed memory in quarantine: its figures say nothing of the product.
constexpr bool kMemoryIsTheProducts =
#ifdef BRINDLEX_SANITIZE
    false;
#else
    true;
#endif

// A flood may not raise memory much while it runs (the few rows kept, one response at a time) and
// must leave it within 16 MiB of idle once the call is over.
void expect_near_idle(long idle, long peak, long after) {
  if (!kMemoryIsTheProducts) return;
  EXPECT_LE(peak - idle, 64) << "peak " << peak << " MiB, idle " << idle << " MiB";
  EXPECT_LE(after - idle, 16) << "after " << after << " MiB, idle " << idle << " MiB";
}

// A short wait so a call that would hang shows as a failure, not as a stuck suite.
class HostileServer : public ::testing::Test {
 protected:
  void SetUp() override { imap_set_read_timeout(std::chrono::seconds(20)); }
  void TearDown() override { imap_set_read_timeout(IMAP_READ_TIMEOUT); }
};

std::string header(const std::string& subject) { return "Subject: " + subject + "\r\nFrom: a@b.c\r\n\r\n"; }

std::string fetch_line(int seq, int uid, const std::string& subject) {
  std::string h = header(subject);
  return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS () BODY[HEADER] {" +
         std::to_string(h.size()) + "}\r\n" + h + ")";
}

const std::string kFetchFailed = "メッセージ取得に失敗しました: ";

// Up to the UID FETCH of a search for "q" in a folder of nine whose answer is `found` (7 and 9).
Script searched(const std::string& found) {
  return logged_in() + select_ok(2, "\"INBOX\"", 9) +
         Script{{C, "a3 UID SEARCH TEXT \"q\""},
                {S, "* SEARCH " + found},
                {S, "a3 OK done"},
                {C, "a4 UID FETCH 9,7 (UID FLAGS BODY.PEEK[HEADER])"}};
}

// The list of the newest two of three messages, answered with what the server sends after the
// FETCH line. Every case ends the call with the fetch step's text and drops the connection (no
// LOGOUT: the server's script ends with the client gone).
TEST_F(HostileServer, UnboundedAnswersEndTheCallAndDropTheConnection) {
  struct Case {
    std::string name;
    Script answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"endless literal", {{S, "* 2 FETCH (UID 2 BODY[HEADER] {4294967295}"}, flood("x", 64 << 20)},
       kFetchFailed + "Unable to parse status response"},
      {"literal over 1 GiB", {{S, "* 2 FETCH (UID 2 BODY[HEADER] {1073741825}"}, flood("x", 64 << 20)},
       kFetchFailed + "Unable to parse status response"},
      {"a line of countless two-byte tokens", {{S, "* 2 FETCH (X ("}, flood("a ", 200 << 20)},
       kFetchFailed + "Unable to parse status response"},
      {"BYE while the fetch waits", {{S, fetch_line(2, 2, "one")}, {S, "* BYE going away"}, stall()},
       kFetchFailed + "Connection Lost"},
      {"silence", {{S, fetch_line(2, 2, "one")}, stall()}, kFetchFailed + "Connection timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "silence") imap_set_read_timeout(std::chrono::seconds(1));
    FakeTlsServer server(logged_in() + select_ok(2, "\"INBOX\"", 3) +
                         Script{{C, "a3 FETCH 2:3 (UID FLAGS BODY.PEEK[HEADER])"}} + c.answer);
    auto before = memory_mib();
    auto start = std::chrono::steady_clock::now();
    auto r = imap_list_messages(fake_account(server.port()), "INBOX", 2);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto after = memory_mib();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(server.finish(), Problems{});
    RecordProperty(c.name + " seconds", std::to_string(seconds));
    RecordProperty(c.name + " peak MiB", std::to_string(after.second - before.first));
    imap_set_read_timeout(std::chrono::seconds(20));
  }
}

// A silent server during login or select: the step's own text around the socket's description.
TEST_F(HostileServer, SilenceEndsEachStepWithItsText) {
  imap_set_read_timeout(std::chrono::seconds(1));
  {
    FakeTlsServer server(Script{{S, "* OK ready"}, {C, "a1 LOGIN \"u\" \"p\""}, stall()});
    auto r = imap_list_messages(fake_account(server.port()), "INBOX", 2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "ログインに失敗しました: Connection timed out");
    EXPECT_EQ(server.finish(), Problems{});
  }
  {
    FakeTlsServer server(logged_in() + Script{{C, "a2 SELECT \"INBOX\""}, {S, "* 3 EXISTS"}, stall()});
    auto r = imap_list_messages(fake_account(server.port()), "INBOX", 2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "フォルダ選択に失敗しました (INBOX): Connection timed out");
    EXPECT_EQ(server.finish(), Problems{});
  }
}

TEST_F(HostileServer, ByeEndsAnyCommandButLogout) {
  FakeTlsServer server(logged_in() + Script{{C, "a2 SELECT \"INBOX\""}, {S, "* BYE shutting down"}, stall()});
  auto r = imap_list_messages(fake_account(server.port()), "INBOX", 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "フォルダ選択に失敗しました (INBOX): Connection Lost");
  EXPECT_EQ(server.finish(), Problems{});
  // LOGOUT's own BYE is awaited as before (the list succeeds, the transcript ends with LOGOUT).
  FakeTlsServer ok(logged_in() + select_ok(2, "\"INBOX\"", 1) +
                   Script{{C, "a3 FETCH 1:1 (UID FLAGS BODY.PEEK[HEADER])"}, {S, fetch_line(1, 5, "x")},
                          {S, "a3 OK done"}} +
                   logout(4));
  auto listed = imap_list_messages(fake_account(ok.port()), "INBOX", 2);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(ok.finish(), Problems{});
}

// 20,000 FETCH rows for a list of the newest two: only the two asked for are kept.
TEST_F(HostileServer, ListKeepsOnlyTheSequenceNumbersItAskedFor) {
  Script answer;
  std::string rows;
  for (int seq = 1; seq <= 20000; ++seq) rows += fetch_line(seq, 100 + seq, "s" + std::to_string(seq)) + "\r\n";
  answer.push_back({S, rows + "a3 OK Fetch completed."});
  FakeTlsServer server(logged_in() + select_ok(2, "\"INBOX\"", 3) +
                       Script{{C, "a3 FETCH 2:3 (UID FLAGS BODY.PEEK[HEADER])"}} + answer + logout(4));
  auto r = imap_list_messages(fake_account(server.port()), "INBOX", 2);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].uid, 103u);
  EXPECT_EQ((*r)[1].uid, 102u);
  EXPECT_EQ(server.finish(), Problems{});
}

// A search whose UID FETCH is answered with other UIDs too keeps only the UIDs it sent.
TEST_F(HostileServer, SearchKeepsOnlyTheUidsItSent) {
  FakeTlsServer server(searched("7 9") +
                       Script{                              {S, fetch_line(1, 1, "unasked")},
                              {S, fetch_line(4, 7, "seven")},
                              {S, "* 5 FETCH (FLAGS (\\Seen))"},
                              {S, fetch_line(6, 9, "nine")},
                              {S, fetch_line(8, 11, "unasked")},
                              {S, "a4 OK done"}} +
                       logout(5));
  auto r = imap_search(fake_account(server.port()), "INBOX", "q", 20);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].subject, "nine");
  EXPECT_EQ((*r)[1].subject, "seven");
  EXPECT_EQ(server.finish(), Problems{});
}

const std::string kUnparsable = "Unable to parse status response";

// Floods of untagged responses that each command reads or ignores, beyond what one command may take
// in all (4 million tokens or 1 GiB together, as one response): each call ends with its step's text
// and the parse description, the connection is dropped, and memory stays near idle while it runs and
// returns there after.
TEST_F(HostileServer, FloodsOfSmallResponsesEndTheCommandWithinItsBounds) {
  const std::string one_mib(1 << 20, 'x');
  struct Case {
    std::string name;
    Script script;  // after the greeting
    std::string error;
    std::size_t flood_bytes;
  };
  const Script before_fetch = logged_in() + select_ok(2, "\"INBOX\"", 3);
  const std::vector<Case> cases = {
      {"status lines during LOGIN",
       {{C, "a1 LOGIN \"u\" \"p\""}, flood("* OK x\r\n", 256 << 20)},
       "ログインに失敗しました: " + kUnparsable, 256 << 20},
      {"EXISTS and RECENT during SELECT",
       logged_in() + Script{{C, "a2 SELECT \"INBOX\""}, flood("* 3 EXISTS\r\n* 0 RECENT\r\n", 256 << 20)},
       "フォルダ選択に失敗しました (INBOX): " + kUnparsable, 256 << 20},
      {"one listed message's FETCH repeated",
       before_fetch + Script{{C, "a3 FETCH 2:3 (UID FLAGS BODY.PEEK[HEADER])"},
                             flood(fetch_line(2, 2, "again") + "\r\n", 512 << 20)},
       kFetchFailed + kUnparsable, 512 << 20},
      {"unsolicited flag updates during the list",
       before_fetch + Script{{C, "a3 FETCH 2:3 (UID FLAGS BODY.PEEK[HEADER])"},
                             flood("* 3 FETCH (FLAGS (\\Seen))\r\n", 512 << 20)},
       kFetchFailed + kUnparsable, 512 << 20},
      {"FETCH data of messages outside the list",
       before_fetch + Script{{C, "a3 FETCH 2:3 (UID FLAGS BODY.PEEK[HEADER])"},
                             flood(fetch_line(9, 9, "other") + "\r\n", 512 << 20)},
       kFetchFailed + kUnparsable, 512 << 20},
      {"1 MiB literals of a listed message, few tokens, past 1 GiB",
       before_fetch + Script{{C, "a3 FETCH 2:3 (UID FLAGS BODY.PEEK[HEADER])"},
                             flood("* 3 FETCH (UID 3 BODY[HEADER] {" + std::to_string(one_mib.size()) + "}\r\n" +
                                       one_mib + ")\r\n",
                                   std::size_t{1100} << 20)},
       kFetchFailed + kUnparsable, std::size_t{1100} << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script{{S, "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Fake ready."}};
    FakeTlsServer server(script + c.script);
    MemoryWatch watch;
    auto r = imap_list_messages(fake_account(server.port()), "INBOX", 2);
    auto [idle, peak, after] = watch.stop();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(server.finish(), Problems{});
    RecordProperty(c.name + " idle/peak/after MiB",
                   std::to_string(idle) + "/" + std::to_string(peak) + "/" + std::to_string(after));
    expect_near_idle(idle, peak, after);
  }
}

// The search's UID FETCH flooded with flag updates of one of its messages and the data of others.
TEST_F(HostileServer, SearchFloodEndsWithinTheCommandBounds) {
  FakeTlsServer server(searched("7 9") +
                       Script{                              {S, fetch_line(6, 9, "nine")},
                              flood("* 6 FETCH (FLAGS (\\Seen))\r\n" + fetch_line(2, 2, "other") + "\r\n", 512 << 20)});
  MemoryWatch watch;
  auto r = imap_search(fake_account(server.port()), "INBOX", "q", 20);
  auto [idle, peak, after] = watch.stop();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kFetchFailed + kUnparsable);
  EXPECT_EQ(server.finish(), Problems{});
  expect_near_idle(idle, peak, after);
}

// Within the bounds a server may repeat and split a message's data and send flag updates (another
// client changed a flag) before or after it: one row per message asked for, flags as last sent,
// never a row of its own for an item without a header.
TEST_F(HostileServer, FetchDataOfOneMessageIsMergedIntoItsRow) {
  Script rows;
  for (int i = 0; i < 5000; ++i) rows.push_back({S, fetch_line(2, 12, "two") + "\r\n" + fetch_line(3, 13, "three")});
  FakeTlsServer server(logged_in() + select_ok(2, "\"INBOX\"", 3) +
                       Script{{C, "a3 FETCH 1:3 (UID FLAGS BODY.PEEK[HEADER])"},
                              {S, "* 1 FETCH (FLAGS (\\Flagged))"},  // before its data
                              {S, fetch_line(1, 11, "one")}} +
                       rows +
                       Script{{S, "* 3 FETCH (FLAGS (\\Seen))"},  // after its data
                              {S, "* 4 FETCH (FLAGS (\\Seen))"},  // outside the list
                              {S, "a3 OK done"}} +
                       logout(4));
  auto r = imap_list_messages(fake_account(server.port()), "INBOX", 3);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], (MessageMeta{13, "three", "", "a@b.c", "", true, false}));
  EXPECT_EQ((*r)[1], (MessageMeta{12, "two", "", "a@b.c", "", false, false}));
  // Its own FETCH carried FLAGS () after the update: the later flags hold.
  EXPECT_EQ((*r)[2], (MessageMeta{11, "one", "", "a@b.c", "", false, false}));
  EXPECT_EQ(server.finish(), Problems{});

  // The same for a search's UID FETCH: an update without UID joins the row of its sequence number.
  FakeTlsServer search(searched("7 9 7") +
                       Script{                              {S, fetch_line(4, 7, "seven")},
                              {S, fetch_line(6, 9, "nine")},
                              {S, "* 6 FETCH (FLAGS (\\Seen \\Flagged))"},
                              {S, "* 5 FETCH (FLAGS (\\Seen))"},
                              {S, fetch_line(4, 7, "seven")},
                              {S, "a4 OK done"}} +
                       logout(5));
  auto found = imap_search(fake_account(search.port()), "INBOX", "q", 20);
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0], (MessageMeta{9, "nine", "", "a@b.c", "", true, true}));
  EXPECT_EQ((*found)[1], (MessageMeta{7, "seven", "", "a@b.c", "", false, false}));
  EXPECT_EQ(search.finish(), Problems{});
}

// A header item without its section (and one whose section is NIL) reads as a message without
// headers, without handing the MIME reader a null buffer.
TEST_F(HostileServer, FetchItemWithoutHeaderSection) {
  FakeTlsServer server(logged_in() + select_ok(2, "\"INBOX\"", 2) +
                       Script{{C, "a3 FETCH 1:2 (UID FLAGS BODY.PEEK[HEADER])"},
                              {S, "* 1 FETCH (UID 4 FLAGS ())"},
                              {S, "* 2 FETCH (UID 5 FLAGS () BODY[HEADER] NIL)"},
                              {S, "a3 OK done"}} +
                       logout(4));
  // A GLib critical ends the test process here.
  GLogLevelFlags before = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  auto r = imap_list_messages(fake_account(server.port()), "INBOX", 2);
  g_log_set_always_fatal(before);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].subject, "(件名なし)");
  EXPECT_EQ(server.finish(), Problems{});
}

}  // namespace
}  // namespace brindlex
