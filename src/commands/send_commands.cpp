// Sending mail and saving drafts: one SMTP or IMAP operation each, answered null or its text.
#include <utility>  // before asio

#include <functional>

#include "commands/command.h"
#include "mail/imap/imap.h"
#include "mail/smtp/smtp.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

// The operation is a named local and the awaited result a named value: g++ 12 can destroy a
// temporary of a co_await full-expression twice.

using DraftOp = Status (*)(const AccountConfig&, const DraftInput&);

asio::awaitable<Answer> draft_body(CommandCall& c, DraftOp draft_op) {
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  auto draft = arg_draft(c);
  if (!draft) co_return fail(draft.error());
  std::function<Status()> op = [draft_op, account = std::move(*account), draft = std::move(*draft)]() {
    return draft_op(account, draft);
  };
  Status done = co_await run_blocking<void>(std::move(op));
  if (!done) co_return fail(std::move(done.error()));
  co_return answer_null();
}

asio::awaitable<Answer> send_email(CommandCall& c) { return draft_body(c, smtp_send); }
asio::awaitable<Answer> save_draft(CommandCall& c) { return draft_body(c, imap_save_draft); }

}  // namespace

void register_send_commands(CommandTable& t) {
  t.add_async("send_email", send_email);
  t.add_async("save_draft", save_draft);
}

}  // namespace brindlex
