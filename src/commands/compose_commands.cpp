// Sending mail (smtp_send) and saving drafts (imap_save_draft): one operation each, answered null or
// its text.
#include <utility>  // before asio

#include "commands/command.h"
#include "mail/imap/imap.h"
#include "mail/smtp/smtp.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

struct DraftArgs {
  AccountConfig account;
  DraftInput draft;
};
constexpr ArgField<DraftArgs> DRAFT_ARGS[] = {arg<&DraftArgs::account>("account"), arg<&DraftArgs::draft>("draft")};

asio::awaitable<Answer> send_email(CommandCall&, DraftArgs& a) {
  Status done = co_await on_blocking_pool([&] { return smtp_send(a.account, a.draft); });
  co_return null_or_error(std::move(done));
}

asio::awaitable<Answer> save_draft(CommandCall&, DraftArgs& a) {
  Status done = co_await on_blocking_pool([&] { return imap_save_draft(a.account, a.draft); });
  co_return null_or_error(std::move(done));
}

}  // namespace

void register_compose_commands(CommandTable& t) {
  t.async<DraftArgs>("send_email", DRAFT_ARGS, send_email);
  t.async<DraftArgs>("save_draft", DRAFT_ARGS, save_draft);
}

}  // namespace brindlex
