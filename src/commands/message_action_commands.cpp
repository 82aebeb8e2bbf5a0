// The message-action commands: read marks and stars (imap_set_seen, imap_set_flagged), plain moves
// (imap_move_message) and moves into the special folders (imap_move_to_trash, imap_archive_message,
// imap_report_spam). Each answers null or its error text.
#include <utility>  // before asio

#include <string>

#include "commands/command.h"
#include "commands/common_args.h"
#include "mail/imap/imap.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

// move_to_trash, archive_message and report_spam differ only in the operation.
template <Status (*Move)(const AccountConfig&, const std::string&, uint32_t)>
asio::awaitable<Answer> special_move(CommandCall&, MessageArgs& a) {
  Status done = co_await on_blocking_pool([&] { return Move(a.account, a.folder, a.uid); });
  co_return null_or_error(std::move(done));
}

constexpr auto SEEN_ARGS = message_and_args<bool>("seen");

asio::awaitable<Answer> set_seen(CommandCall&, MessageAnd<bool>& a) {
  Status done = co_await on_blocking_pool([&] { return imap_set_seen(a.account, a.folder, a.uid, a.extra); });
  co_return null_or_error(std::move(done));
}

constexpr auto FLAGGED_ARGS = message_and_args<bool>("flagged");

asio::awaitable<Answer> set_flagged(CommandCall&, MessageAnd<bool>& a) {
  Status done = co_await on_blocking_pool([&] { return imap_set_flagged(a.account, a.folder, a.uid, a.extra); });
  co_return null_or_error(std::move(done));
}

constexpr auto MOVE_ARGS = message_and_args<std::string>("target");

asio::awaitable<Answer> move_message(CommandCall&, MessageAnd<std::string>& a) {
  Status done = co_await on_blocking_pool([&] { return imap_move_message(a.account, a.folder, a.uid, a.extra); });
  co_return null_or_error(std::move(done));
}

}  // namespace

void register_message_action_commands(CommandTable& t) {
  t.async<MessageAnd<bool>>("set_seen", SEEN_ARGS, set_seen);
  t.async<MessageAnd<bool>>("set_flagged", FLAGGED_ARGS, set_flagged);
  t.async<MessageAnd<std::string>>("move_message", MOVE_ARGS, move_message);
  t.async<MessageArgs>("move_to_trash", MESSAGE_ARGS, special_move<&imap_move_to_trash>);
  t.async<MessageArgs>("archive_message", MESSAGE_ARGS, special_move<&imap_archive_message>);
  t.async<MessageArgs>("report_spam", MESSAGE_ARGS, special_move<&imap_report_spam>);
}

}  // namespace brindlex
