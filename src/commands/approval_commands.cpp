// The approval queue of the assistant server's sends and the activity log: list, approve, reject.
#include <utility>  // before asio

#include "commands/command.h"
#include "mail/smtp/smtp.h"
#include "model/events.h"
#include "model/records_json.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

constexpr const char* TEXT_ACTION_NOT_FOUND = "対象のアクションが見つかりません";
constexpr const char* TEXT_APPROVE_NO_ACCOUNT = "アカウントが設定されていません";

Answer list_pending_actions(CommandCall& c, NoArgs&) { return to_json(copy_pending_actions(*c.state)); }

Answer get_activity_log(CommandCall& c, NoArgs&) { return to_json(copy_activity_log_newest_first(*c.state)); }

struct ActionArgs {
  std::string id;
};
constexpr ArgField<ActionArgs> ACTION_ARGS[] = {arg<&ActionArgs::id>("id")};

Answer reject_action(CommandCall& c, ActionArgs& a) {
  remove_pending_actions(*c.state, a.id);
  if (c.app) {
    try {
      c.app->emit(EVENT_PENDING_CHANGED, "null");
    } catch (...) {
      // Delivery failures are ignored.
    }
  }
  return answer_null();
}

asio::awaitable<Answer> approve_action(CommandCall& c, ActionArgs& a) {
  AppState& state = *c.state;
  // The account is read before the entry is taken so that an approval without an account leaves the
  // queued message where it was instead of dropping it unsent.
  auto account = get_active_account(state);
  if (!account) co_return fail(has_pending_action(state, a.id) ? TEXT_APPROVE_NO_ACCOUNT : TEXT_ACTION_NOT_FOUND);
  // Out of the queue while it is being sent, so a second approval cannot send it again.
  std::vector<std::string> ahead;
  auto action = take_pending_action(state, a.id, &ahead);
  if (!action) co_return fail(TEXT_ACTION_NOT_FOUND);

  Status sent = co_await on_blocking_pool([&] { return smtp_send(*account, action->draft); });
  // A message that did not go out exists nowhere else: it stays for the user to approve again or reject.
  if (!sent) put_back_pending_action(state, std::move(*action), ahead);
  ActivityEntry entry = log_activity(state, "approve_send", "送信承認 id=" + a.id, sent.has_value());
  if (c.app) {
    try {
      c.app->emit(EVENT_ACTIVITY, activity_entry_to_json(entry));
      c.app->emit(EVENT_PENDING_CHANGED, "null");
    } catch (...) {
      // Delivery failures are ignored.
    }
  }
  if (!sent) co_return fail(std::move(sent.error()));
  co_return answer_null();
}

}  // namespace

void register_approval_commands(CommandTable& t) {
  t.sync<NoArgs>("list_pending_actions", {}, list_pending_actions);
  t.sync<NoArgs>("get_activity_log", {}, get_activity_log);
  t.sync<ActionArgs>("reject_action", ACTION_ARGS, reject_action);
  t.async<ActionArgs>("approve_action", ACTION_ARGS, approve_action);
}

}  // namespace brindlex
