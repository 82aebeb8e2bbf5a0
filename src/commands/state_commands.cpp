// The page tells the core what it shows; it reads and stops the assistant server and its queues.
#include "commands/command.h"
#include "mcp/server_control.h"
#include "model/records_json.h"

namespace brindlex {

// Registers synchronous handlers that read or change the shared AppState directly, without the
// blocking pool. Server commands answer a status snapshot, the queue and the activity log are
// answered from copies, and the setters store what the page reports as current. Rejecting an
// action changes the queue under its lock and then announces the change by an event.
void register_state_commands(CommandTable& t) {
  t.add_sync("mcp_status", [](CommandCall& c) -> Answer { return mcp_status_to_json(mcp_status_snapshot(*c.state)); });

  t.add_sync("mcp_stop", [](CommandCall& c) -> Answer {
    mcp_stop_server(*c.state);
    // The snapshot is taken after the stop, so the answer shows the resulting state and not the
    // earlier one.
    return mcp_status_to_json(mcp_status_snapshot(*c.state));
  });

  t.add_sync("set_active_account", [](CommandCall& c) -> Answer {
    auto account = arg_account(c);
    if (!account) return fail(std::move(account.error()));
    set_active_account(*c.state, std::move(*account));
    return answer_null();
  });

  t.add_sync("set_ui_context", [](CommandCall& c) -> Answer {
    auto folder = arg_optional_text(c, "folder");
    if (!folder) return fail(std::move(folder.error()));
    auto uid = arg_optional_u32(c, "uid");
    if (!uid) return fail(std::move(uid.error()));
    // Both values are parsed before this point, so a malformed uid leaves the previous context
    // whole instead of updating the folder alone.
    set_ui_context(*c.state, UiContext{std::move(*folder), *uid});
    return answer_null();
  });

  t.add_sync("list_pending_actions", [](CommandCall& c) -> Answer { return to_json(copy_pending_actions(*c.state)); });

  t.add_sync("get_activity_log",
             [](CommandCall& c) -> Answer { return to_json(copy_activity_log_newest_first(*c.state)); });

  t.add_sync("reject_action", [](CommandCall& c) -> Answer {
    auto id = arg_text(c, "id");
    if (!id) return fail(std::move(id.error()));
    {
      // Held for the removal alone: the inner block ends before the event is emitted, so the emit
      // does not run under the lock.
      std::lock_guard lock(c.state->pending_actions_lock);
      mcp_remove_pending(c.state->pending_actions, *id);
    }
    c.app->emit("mcp:pending-changed", "null");
    return answer_null();
  });
}

}  // namespace brindlex
