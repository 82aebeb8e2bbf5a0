#pragma once
// The one process-wide state of the core. Five parts, five locks; every operation takes one lock,
// copies or replaces in memory and releases it before any emit, wait or I/O.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/records.h"

namespace brindlex {

inline constexpr std::size_t ACTIVITY_LOG_LIMIT = 500;
inline constexpr const char* MCP_URL_FORMAT = "http://127.0.0.1:{}/mcp";

struct McpServerHandle {
  // One-shot: fired once by mcp_stop_server.
  std::optional<std::function<void()>> shutdown;
  std::string token;
  uint16_t port = 0;
};

struct AppState {
  std::mutex activity_log_lock;
  std::vector<ActivityEntry> activity_log;

  std::mutex pending_actions_lock;
  std::vector<PendingAction> pending_actions;

  std::mutex active_account_lock;
  std::optional<AccountConfig> active_account;

  std::mutex ui_context_lock;
  UiContext ui_context;

  std::mutex mcp_server_lock;
  std::optional<McpServerHandle> mcp_server;
};

using SharedAppState = std::shared_ptr<AppState>;

ActivityEntry log_activity(AppState& state, std::string tool, std::string summary, bool ok);
std::optional<AccountConfig> get_active_account(AppState& state);
void set_active_account(AppState& state, AccountConfig account);
UiContext get_ui_context(AppState& state);
void set_ui_context(AppState& state, UiContext ctx);
std::vector<PendingAction> copy_pending_actions(AppState& state);
void push_pending_action(AppState& state, PendingAction action);
// Whether an action with this id is queued.
bool has_pending_action(AppState& state, const std::string& id);
// Removes every action with this id (byte for byte), keeping the order of the rest.
void remove_pending_actions(AppState& state, const std::string& id);
// Takes the first action with this id out of the queue, keeping the order of the rest; `ahead`, when
// given, receives the ids queued in front of it (for put_back_pending_action).
std::optional<PendingAction> take_pending_action(AppState& state, const std::string& id,
                                                 std::vector<std::string>* ahead = nullptr);
// Puts a taken action back where it was: behind the last still queued of the ids that were ahead of it,
// whatever was removed or appended meanwhile.
void put_back_pending_action(AppState& state, PendingAction action, const std::vector<std::string>& ahead);
// Newest first.
std::vector<ActivityEntry> copy_activity_log_newest_first(AppState& state);
McpStatus mcp_status_snapshot(AppState& state);
// The endpoint address for a port: http://127.0.0.1:PORT/mcp
std::string mcp_url(uint16_t port);

// Milliseconds since the Unix epoch, 0 before it.
int64_t now_ms();
// Random UUID version 4, 36 characters, hyphenated lower case.
std::string new_uuid_v4();

}  // namespace brindlex
