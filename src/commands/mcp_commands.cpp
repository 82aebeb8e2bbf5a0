// The assistant server's start and the approval of a queued send.
#include <utility>  // before asio

#include <algorithm>

#include "commands/command.h"
#include "mail/smtp/smtp.h"
#include "mcp/mcp.h"
#include "model/records_json.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

constexpr const char* kActionNotFound = "対象のアクションが見つかりません";
constexpr const char* TEXT_APPROVE_NO_ACCOUNT = "アカウントが設定されていません";

asio::awaitable<Answer> mcp_start(CommandCall& c) {
  auto port = arg_optional_u16(c, "port");
  if (!port) co_return fail(std::move(port.error()));
  SharedAppHandle app = c.app;
  McpEmitter emitter = [app](std::string_view event, nlohmann::json payload) {
    if (app) app->emit(event, dump_compact(payload));
  };
  auto started = mcp_start_server(std::move(emitter), c.state, *port);
  if (!started) co_return fail(std::move(started.error()));
  co_return mcp_status_to_json(mcp_status_snapshot(*c.state));
}

bool is_queued(AppState& state, const std::string& id) {
  std::lock_guard lock(state.pending_actions_lock);
  return std::any_of(state.pending_actions.begin(), state.pending_actions.end(),
                     [&](const PendingAction& a) { return a.id == id; });
}

asio::awaitable<Answer> approve_action(CommandCall& c) {
  auto id = arg_text(c, "id");
  if (!id) co_return fail(std::move(id.error()));
  AppState& state = *c.state;
  // The account is read before the entry is taken so that an approval without an account leaves the
  // queued message where it was instead of dropping it unsent.
  auto account = get_active_account(state);
  if (!account) co_return fail(is_queued(state, *id) ? TEXT_APPROVE_NO_ACCOUNT : kActionNotFound);
  auto action = take_pending_action(state, *id);
  if (!action) co_return fail(kActionNotFound);

  // A named operation: g++ 12 mishandles a lambda temporary that lives across the co_await.
  std::function<Status()> send = [acc = std::move(*account), draft = std::move(action->draft)]() {
    return smtp_send(acc, draft);
  };
  auto sent = co_await run_blocking<void>(std::move(send));
  ActivityEntry entry = log_activity(state, "approve_send", "送信承認 id=" + *id, sent.has_value());
  if (c.app) {
    try {
      c.app->emit("mcp:activity", activity_entry_to_json(entry));
      c.app->emit("mcp:pending-changed", "null");
    } catch (...) {
      // Delivery failures are ignored.
    }
  }
  if (!sent) co_return fail(std::move(sent.error()));
  co_return answer_null();
}

}  // namespace

void register_mcp_commands(CommandTable& t) {
  t.add_async("mcp_start", mcp_start);
  t.add_async("approve_action", approve_action);
}

}  // namespace brindlex
