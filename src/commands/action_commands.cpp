// The message-action commands: read marks, stars and moves (plain and into the special folders).
// Each runs one IMAP operation and answers null or its error text.
#include <utility>  // before asio

#include <functional>
#include <string>

#include "commands/command.h"
#include "mail/imap/imap.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

// The operation is a named local and the awaited result a named value: g++ 12 can destroy a
// temporary of a co_await full-expression twice.

Answer null_or_error(Status r) {
  if (!r) return fail(std::move(r.error()));
  return answer_null();
}

using FlagOp = Status (*)(const AccountConfig&, const std::string&, uint32_t, bool);
using SpecialMoveOp = Status (*)(const AccountConfig&, const std::string&, uint32_t);

// set_seen and set_flagged: account, folder, uid, then the flag's boolean under `flag_key`.
// Plain coroutines (not capturing lambdas) so the frame owns `flag_key` and `op`.
asio::awaitable<Answer> flag_body(CommandCall& c, const char* flag_key, FlagOp flag_op) {
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  auto folder = arg_text(c, "folder");
  if (!folder) co_return fail(folder.error());
  auto uid = arg_u32(c, "uid");
  if (!uid) co_return fail(uid.error());
  auto on = arg_bool(c, flag_key);
  if (!on) co_return fail(on.error());
  std::function<Status()> op = [flag_op, account = std::move(*account), folder = std::move(*folder), uid = *uid,
                                on = *on]() { return flag_op(account, folder, uid, on); };
  Status done = co_await run_blocking<void>(std::move(op));
  co_return null_or_error(std::move(done));
}

// move_to_trash, archive_message and report_spam: account, folder, uid.
asio::awaitable<Answer> special_move_body(CommandCall& c, SpecialMoveOp move_op) {
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  auto folder = arg_text(c, "folder");
  if (!folder) co_return fail(folder.error());
  auto uid = arg_u32(c, "uid");
  if (!uid) co_return fail(uid.error());
  std::function<Status()> op = [move_op, account = std::move(*account), folder = std::move(*folder), uid = *uid]() {
    return move_op(account, folder, uid);
  };
  Status done = co_await run_blocking<void>(std::move(op));
  co_return null_or_error(std::move(done));
}

asio::awaitable<Answer> move_message(CommandCall& c) {
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  auto folder = arg_text(c, "folder");
  if (!folder) co_return fail(folder.error());
  auto uid = arg_u32(c, "uid");
  if (!uid) co_return fail(uid.error());
  auto target = arg_text(c, "target");
  if (!target) co_return fail(target.error());
  std::function<Status()> op = [account = std::move(*account), folder = std::move(*folder), uid = *uid,
                                target = std::move(*target)]() {
    return imap_move_message(account, folder, uid, target);
  };
  Status done = co_await run_blocking<void>(std::move(op));
  co_return null_or_error(std::move(done));
}

AsyncBody flag_command(const char* flag_key, FlagOp op) {
  return [flag_key, op](CommandCall& c) { return flag_body(c, flag_key, op); };
}

AsyncBody special_move_command(SpecialMoveOp op) {
  return [op](CommandCall& c) { return special_move_body(c, op); };
}

}  // namespace

void register_action_commands(CommandTable& t) {
  t.add_async("set_seen", flag_command("seen", &imap_set_seen));
  t.add_async("set_flagged", flag_command("flagged", &imap_set_flagged));
  t.add_async("move_message", move_message);
  t.add_async("move_to_trash", special_move_command(&imap_move_to_trash));
  t.add_async("archive_message", special_move_command(&imap_archive_message));
  t.add_async("report_spam", special_move_command(&imap_report_spam));
}

}  // namespace brindlex
