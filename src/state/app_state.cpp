/*
 * Reads and changes the shared AppState through free functions that hand values in and out, so no
 * caller keeps a reference into it after the lock is gone. A pending action is pushed at the back,
 * taken out by id together with the ids ahead of it, and can be put back with that same list. Log
 * entries are stamped by new_uuid_v4 and now_ms, appended, trimmed, and reversed only on reading.
 * No function here holds two locks at once, so there is no lock order to keep.
 */
#include "state/app_state.h"

#include <algorithm>
#include <utility>
#include <chrono>
#include <cstdlib>

#include <openssl/rand.h>


namespace brindlex {

int64_t now_ms() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  // Whole seconds and the rest are converted apart: 1.2345678 s gives 1 and 234567800 ns, so 1000
  // + 234 = 1234; the fraction is cut, not rounded.
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs);
  return static_cast<int64_t>(secs.count()) * 1000 + static_cast<int64_t>(nanos.count() / 1'000'000);
}

std::string new_uuid_v4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The system's random source failing is not recoverable for identifiers and tokens.
    std::abort();
  }
  // Sets the version and variant bits: 0xe7 in byte 6 becomes 0x47, and byte 8 always ends up
  // between 0x80 and 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before these bytes give the 8-4-4-4-12 grouping; 32 digits and 4 hyphens fill the 36
    // reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 0xf]);
  }
  return s;
}

std::string mcp_url(uint16_t port) {
  std::string url = MCP_URL_FORMAT;
  // The format must contain {}: otherwise find returns npos and replace throws.
  url.replace(url.find("{}"), 2, std::to_string(port));
  return url;
}

ActivityEntry log_activity(AppState& state, std::string tool, std::string summary, bool ok) {
  // Built before locking, so entries from two threads may be queued in another order than their
  // timestamps.
  ActivityEntry entry{new_uuid_v4(), now_ms(), std::move(tool), std::move(summary), ok};
  {
    std::lock_guard lock(state.activity_log_lock);
    auto& log = state.activity_log;
    log.push_back(entry);
    // The oldest entries are at the front: at 501 the first one goes.
    if (log.size() > ACTIVITY_LOG_LIMIT) log.erase(log.begin(), log.begin() + (log.size() - ACTIVITY_LOG_LIMIT));
  }
  return entry;
}

std::optional<AccountConfig> get_active_account(AppState& state) {
  std::lock_guard lock(state.active_account_lock);
  return state.active_account;
}

void set_active_account(AppState& state, AccountConfig account) {
  // Outlives the lock's block, so the old account is destroyed after the lock is released.
  std::optional<AccountConfig> previous;
  {
    std::lock_guard lock(state.active_account_lock);
    previous = std::exchange(state.active_account, std::move(account));
  }
}

UiContext get_ui_context(AppState& state) {
  std::lock_guard lock(state.ui_context_lock);
  return state.ui_context;
}

void set_ui_context(AppState& state, UiContext ctx) {
  std::lock_guard lock(state.ui_context_lock);
  state.ui_context = std::move(ctx);
}

std::vector<PendingAction> copy_pending_actions(AppState& state) {
  std::lock_guard lock(state.pending_actions_lock);
  return state.pending_actions;
}

void push_pending_action(AppState& state, PendingAction action) {
  std::lock_guard lock(state.pending_actions_lock);
  state.pending_actions.push_back(std::move(action));
}

bool has_pending_action(AppState& state, const std::string& id) {
  std::lock_guard lock(state.pending_actions_lock);
  return std::any_of(state.pending_actions.begin(), state.pending_actions.end(),
                     [&](const PendingAction& a) { return a.id == id; });
}

void remove_pending_actions(AppState& state, const std::string& id) {
  std::lock_guard lock(state.pending_actions_lock);
  std::erase_if(state.pending_actions, [&](const PendingAction& a) { return a.id == id; });
}

std::optional<PendingAction> take_pending_action(AppState& state, const std::string& id,
                                                 std::vector<std::string>* ahead) {
  std::lock_guard lock(state.pending_actions_lock);
  auto& q = state.pending_actions;
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (it->id == id) {
      // Filled only on a match; if the id is not queued, the caller's list keeps its old contents.
      if (ahead) {
        ahead->clear();
        for (auto before = q.begin(); before != it; ++before) ahead->push_back(before->id);
      }
      PendingAction taken = std::move(*it);
      q.erase(it);
      return taken;
    }
  }
  return std::nullopt;
}

void put_back_pending_action(AppState& state, PendingAction action, const std::vector<std::string>& ahead) {
  std::lock_guard lock(state.pending_actions_lock);
  auto& q = state.pending_actions;
  // The queue keeps arrival order, so the entries that were ahead and are still queued come first.
  auto at = q.begin();
  // Example: c taken from a, b, c, d leaves ahead = a, b. If b is then removed and e appended, c
  // goes behind a: a, c, d, e. With none of them left it goes to the front.
  for (auto it = q.begin(); it != q.end(); ++it)
    if (std::find(ahead.begin(), ahead.end(), it->id) != ahead.end()) at = it + 1;
  q.insert(at, std::move(action));
}

std::vector<ActivityEntry> copy_activity_log_newest_first(AppState& state) {
  std::vector<ActivityEntry> copy;
  {
    std::lock_guard lock(state.activity_log_lock);
    copy = state.activity_log;
  }
  // Works on the private copy, so writers are not held up.
  std::reverse(copy.begin(), copy.end());
  return copy;
}

McpStatus mcp_status_snapshot(AppState& state) {
  std::lock_guard lock(state.mcp_server_lock);
  if (!state.mcp_server) return McpStatus{};
  const auto& h = *state.mcp_server;
  return McpStatus{true, h.port, h.token, mcp_url(h.port)};
}

}  // namespace brindlex
