// The folder commands: the folder tree (imap_list_folders), unread counts (imap_unread_counts) and
// folder management (imap_create_folder, imap_rename_folder, imap_delete_folder).
#include <utility>  // before asio

#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/common_args.h"
#include "mail/imap/imap.h"
#include "model/records_json.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

// Runs each folder operation as a blocking IMAP call on the blocking pool and turns its outcome
// into an answer. Arguments arrive already parsed: the tables of ArgField entries say which call
// argument fills which struct field, and registration pairs a table with its handler. The two
// reads answer JSON, the three changes answer null, and a failed operation answers its error.
// Nothing is kept between calls.
asio::awaitable<Answer> list_folders(CommandCall&, AccountArgs& a) {
  Result<std::vector<FolderInfo>> folders = co_await on_blocking_pool([&] { return imap_list_folders(a.account); });
  if (!folders) co_return fail(std::move(folders.error()));
  co_return to_json(*folders);
}

asio::awaitable<Answer> unread_counts(CommandCall&, AccountArgs& a) {
  Result<std::vector<UnreadCount>> counts = co_await on_blocking_pool([&] { return imap_unread_counts(a.account); });
  if (!counts) co_return fail(std::move(counts.error()));
  co_return to_json(*counts);
}

struct NameArgs {
  AccountConfig account;
  std::string name;
};
// Shared by create_folder and delete_folder, which both need just an account and a folder name.
constexpr ArgField<NameArgs> NAME_ARGS[] = {arg<&NameArgs::account>("account"), arg<&NameArgs::name>("name")};

asio::awaitable<Answer> create_folder(CommandCall&, NameArgs& a) {
  // The lambda holds references into a, so a must outlive the awaited job; the coroutine stays
  // suspended here until the result is back.
  Status done = co_await on_blocking_pool([&] { return imap_create_folder(a.account, a.name); });
  co_return null_or_error(std::move(done));
}

asio::awaitable<Answer> delete_folder(CommandCall&, NameArgs& a) {
  Status done = co_await on_blocking_pool([&] { return imap_delete_folder(a.account, a.name); });
  co_return null_or_error(std::move(done));
}

struct RenameArgs {
  AccountConfig account;
  std::string from, to;
};
constexpr ArgField<RenameArgs> RENAME_ARGS[] = {arg<&RenameArgs::account>("account"), arg<&RenameArgs::from>("from"),
                                                arg<&RenameArgs::to>("to")};

asio::awaitable<Answer> rename_folder(CommandCall&, RenameArgs& a) {
  // Both names are plain strings, so swapping them would still compile and rename in the wrong
  // direction.
  Status done = co_await on_blocking_pool([&] { return imap_rename_folder(a.account, a.from, a.to); });
  co_return null_or_error(std::move(done));
}

}  // namespace

void register_folder_commands(CommandTable& t) {
  t.async<AccountArgs>("list_folders", ACCOUNT_ARGS, list_folders);
  t.async<AccountArgs>("unread_counts", ACCOUNT_ARGS, unread_counts);
  t.async<NameArgs>("create_folder", NAME_ARGS, create_folder);
  t.async<RenameArgs>("rename_folder", RENAME_ARGS, rename_folder);
  t.async<NameArgs>("delete_folder", NAME_ARGS, delete_folder);
}

}  // namespace brindlex
