/*
 * Exercises the functions that work on an AppState: the capped activity log, the pending-action
 * queue, the MCP server slot, the active account and the UI context, plus the UUID generator. Each
 * test that needs state builds its own AppState, so nothing passes from one test to the next.
 * Apart from the server slot, which is filled directly under its lock, state is written through
 * one function and read back through another.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "state/app_state.h"

namespace brindlex {
namespace {

TEST(ActivityLog, KeepsTheNewest500NewestFirst) {
  AppState s;
  // Summaries run from "0" to "500", one more than the log keeps, so exactly entry "0" must go and
  // "1" becomes the oldest.
  for (int i = 0; i < 501; ++i) log_activity(s, "t", std::to_string(i), i % 2 == 0);
  auto log = copy_activity_log_newest_first(s);
  ASSERT_EQ(log.size(), 500u);
  EXPECT_EQ(log.front().summary, "500");
  EXPECT_EQ(log.back().summary, "1") << "the oldest entry was dropped";
  EXPECT_TRUE(copy_activity_log_newest_first(*std::make_shared<AppState>()).empty());
}

TEST(ActivityLog, EntriesCarryIdAndTime) {
  AppState s;
  int64_t before = now_ms();
  auto e = log_activity(s, "search", "検索", true);
  EXPECT_GE(e.time_ms, before);
  EXPECT_LE(e.time_ms, now_ms());
  EXPECT_EQ(e.tool, "search");
  EXPECT_TRUE(e.ok);
  auto log = copy_activity_log_newest_first(s);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], e);
}

TEST(Uuid, Version4Form) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A repeated id would collapse in the set and leave fewer than 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(PendingQueue, TakeAndRemoveKeepOrder) {
  AppState s;
  for (const char* id : {"a", "b", "a", "c"}) push_pending_action(s, PendingAction{id, "send", id, {}, 1});
  // The id "a" is queued twice; a take removes just the first, so b, a, c remain in that order.
  auto taken = take_pending_action(s, "a");
  ASSERT_TRUE(taken);
  auto q = copy_pending_actions(s);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].id, "b");
  EXPECT_EQ(q[1].id, "a");
  EXPECT_FALSE(take_pending_action(s, "zzz"));
}

// A taken entry goes back behind the entries that were ahead of it and are still queued, whatever
// left or joined the queue meanwhile.
TEST(PendingQueue, PutBackGoesBehindWhatWasAheadOfIt) {
  AppState s;
  auto push = [&s](const char* id) { push_pending_action(s, PendingAction{id, "send", id, {}, 1}); };
  auto ids = [&s] {
    std::vector<std::string> out;
    for (const auto& a : copy_pending_actions(s)) out.push_back(a.id);
    return out;
  };
  for (const char* id : {"a", "b", "x", "c"}) push(id);
  std::vector<std::string> ahead;
  auto taken = take_pending_action(s, "x", &ahead);
  ASSERT_TRUE(taken);
  EXPECT_EQ(ahead, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(take_pending_action(s, "x")) << "out of the queue while it is away";
  remove_pending_actions(s, "b");
  push("d");
  // By now b has left and d has joined, so of the noted ids only a is still queued: x lands right
  // after it, before c.
  put_back_pending_action(s, std::move(*taken), ahead);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "x", "c", "d"}));

  remove_pending_actions(s, "a");
  taken = take_pending_action(s, "x", &ahead);
  ASSERT_TRUE(taken);
  // The vector still held a and b from the first take, so this also shows that a take replaces its
  // contents.
  EXPECT_TRUE(ahead.empty());
  remove_pending_actions(s, "c");
  put_back_pending_action(s, std::move(*taken), ahead);
  EXPECT_EQ(ids(), (std::vector<std::string>{"x", "d"}));
}

TEST(McpSlot, SnapshotShowsTheHandle) {
  AppState s;
  EXPECT_EQ(mcp_status_snapshot(s), McpStatus{});
  {
    std::lock_guard lock(s.mcp_server_lock);
    s.mcp_server = McpServerHandle{std::nullopt, "tok", 4321};
  }
  EXPECT_EQ(mcp_status_snapshot(s), (McpStatus{true, 4321, "tok", "http://127.0.0.1:4321/mcp"}));
}

TEST(AccountAndContext, ReplaceWholeValues) {
  AppState s;
  EXPECT_FALSE(get_active_account(s));
  AccountConfig a;
  a.id = "first";
  set_active_account(s, a);
  a.id = "second";
  set_active_account(s, a);
  EXPECT_EQ(get_active_account(s)->id, "second");

  set_ui_context(s, UiContext{"INBOX", 5});
  // The missing second value must overwrite the 5, not leave it standing.
  set_ui_context(s, UiContext{"Work", std::nullopt});
  EXPECT_EQ(get_ui_context(s), (UiContext{"Work", std::nullopt}));
}

TEST(ActivityLog, ConcurrentWritersLoseNothing) {
  AppState s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) log_activity(s, "t", "x", true);
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 100 entries is 400, below the cap of 500, so a lower count can only mean lost
  // entries.
  EXPECT_EQ(copy_activity_log_newest_first(s).size(), 400u);
}

}  // namespace
}  // namespace brindlex
