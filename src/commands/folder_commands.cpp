// The folder commands: the folder tree, unread counts and folder management, one IMAP
// operation each.
#include <utility>  // before asio

#include <functional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "mail/imap/imap.h"
#include "model/records_json.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

// The operation is a named local and the awaited result a named value: g++ 12 can destroy a
// temporary of a co_await full-expression twice.

Answer null_or_error(Status r) {
  if (!r) return fail(std::move(r.error()));
  return answer_null();
}

asio::awaitable<Answer> list_folders(CommandCall& c) {
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  std::function<Result<std::vector<FolderInfo>>()> op = [account = std::move(*account)]() {
    return imap_list_folders(account);
  };
  Result<std::vector<FolderInfo>> folders = co_await run_blocking<std::vector<FolderInfo>>(std::move(op));
  if (!folders) co_return fail(std::move(folders.error()));
  co_return to_json(*folders);
}

asio::awaitable<Answer> unread_counts(CommandCall& c) {
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  std::function<Result<std::vector<UnreadCount>>()> op = [account = std::move(*account)]() {
    return imap_unread_counts(account);
  };
  Result<std::vector<UnreadCount>> counts = co_await run_blocking<std::vector<UnreadCount>>(std::move(op));
  if (!counts) co_return fail(std::move(counts.error()));
  co_return to_json(*counts);
}

asio::awaitable<Answer> create_folder(CommandCall& c) {
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  auto name = arg_text(c, "name");
  if (!name) co_return fail(name.error());
  std::function<Status()> op = [account = std::move(*account), name = std::move(*name)]() {
    return imap_create_folder(account, name);
  };
  Status done = co_await run_blocking<void>(std::move(op));
  co_return null_or_error(std::move(done));
}

asio::awaitable<Answer> rename_folder(CommandCall& c) {
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  auto from = arg_text(c, "from");
  if (!from) co_return fail(from.error());
  auto to = arg_text(c, "to");
  if (!to) co_return fail(to.error());
  std::function<Status()> op = [account = std::move(*account), from = std::move(*from), to = std::move(*to)]() {
    return imap_rename_folder(account, from, to);
  };
  Status done = co_await run_blocking<void>(std::move(op));
  co_return null_or_error(std::move(done));
}

asio::awaitable<Answer> delete_folder(CommandCall& c) {
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  auto name = arg_text(c, "name");
  if (!name) co_return fail(name.error());
  std::function<Status()> op = [account = std::move(*account), name = std::move(*name)]() {
    return imap_delete_folder(account, name);
  };
  Status done = co_await run_blocking<void>(std::move(op));
  co_return null_or_error(std::move(done));
}

}  // namespace

void register_folder_commands(CommandTable& t) {
  t.add_async("list_folders", list_folders);
  t.add_async("unread_counts", unread_counts);
  t.add_async("create_folder", create_folder);
  t.add_async("rename_folder", rename_folder);
  t.add_async("delete_folder", delete_folder);
}

}  // namespace brindlex
