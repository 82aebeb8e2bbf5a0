// The message-list commands: the newest messages of a folder (with the cache as fallback), the
// cached list on its own, and the two server searches.
#include <utility>  // before asio

#include <cassert>
#include <functional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "commands/command.h"
#include "mail/imap/imap.h"
#include "model/records_json.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

// Each operation is a named local and each awaited result a named value: g++ 12 can destroy a
// temporary of a co_await full-expression twice.

asio::awaitable<Answer> list_messages(CommandCall& c) {
  // Arguments are read one at a time, and the first that fails ends the command with its own error
  // before the server is contacted.
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  auto folder = arg_text(c, "folder");
  if (!folder) co_return fail(folder.error());
  auto limit = arg_u32(c, "limit");
  if (!limit) co_return fail(limit.error());

  // The cache path is settled before the server is asked: without one the command fails here, even
  // if the listing itself would have worked.
  auto path = cache_path_of(c);
  if (!path) co_return fail(path.error());

  // Copied because the captures below move the account and folder away, while the cache calls
  // after the await still need both as keys.
  std::string account_id = account->id;
  std::string folder_key = *folder;
  // The job owns its inputs by value, so it does not lean on the coroutine's locals while it runs.
  std::function<Result<std::vector<MessageMeta>>()> op = [account = std::move(*account),
                                                          folder = std::move(*folder), limit = *limit]() {
    return imap_list_messages(account, folder, limit);
  };
  Result<std::vector<MessageMeta>> listed = co_await run_blocking<std::vector<MessageMeta>>(std::move(op));
  // A fresh listing replaces the cached rows of this account and folder. The outcome of that write
  // is dropped on purpose of the cast, so a cache failure does not cost the page its list.
  if (listed) {
    (void)cache_replace_metas(*path, account_id, folder_key, *listed);
    co_return to_json(*listed);
  }
  // Reached just when the server call failed. Cached rows then answer in its place; with none, the
  // server's error is reported. A folder last cached as empty therefore yields the error, not an
  // empty list.
  auto cached = cache_get_metas(*path, account_id, folder_key);
  if (!cached.empty()) co_return to_json(cached);
  co_return fail(std::move(listed.error()));
}

// Needs the account's id alone, not its whole configuration, because no login takes place.
Answer cached_messages(CommandCall& c) {
  auto account_id = arg_text(c, "accountId");
  if (!account_id) return fail(account_id.error());
  auto folder = arg_text(c, "folder");
  if (!folder) return fail(folder.error());
  auto path = cache_path_of(c);
  // A missing cache path counts as nothing cached and gives an empty JSON array, where
  // list_messages would fail.
  if (!path) return std::string("[]");
  return to_json(cache_get_metas(*path, *account_id, *folder));
}

// Matches go straight to the page and stay out of the cache, where replacing the folder's rows
// with them would make later fallbacks show a partial list.
asio::awaitable<Answer> search_messages(CommandCall& c) {
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  auto folder = arg_text(c, "folder");
  if (!folder) co_return fail(folder.error());
  auto query = arg_text(c, "query");
  if (!query) co_return fail(query.error());
  auto limit = arg_u32(c, "limit");
  if (!limit) co_return fail(limit.error());

  std::function<Result<std::vector<MessageMeta>>()> op = [account = std::move(*account),
                                                          folder = std::move(*folder),
                                                          query = std::move(*query), limit = *limit]() {
    return imap_search(account, folder, query, limit);
  };
  Result<std::vector<MessageMeta>> found = co_await run_blocking<std::vector<MessageMeta>>(std::move(op));
  if (!found) co_return fail(std::move(found.error()));
  co_return to_json(*found);
}

// Takes the same route as search_messages, with structured criteria instead of a query text. A
// failed search has no cache to fall back on and answers the error.
asio::awaitable<Answer> advanced_search(CommandCall& c) {
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  auto folder = arg_text(c, "folder");
  if (!folder) co_return fail(folder.error());
  auto criteria = arg_criteria(c);
  if (!criteria) co_return fail(criteria.error());
  auto limit = arg_u32(c, "limit");
  if (!limit) co_return fail(limit.error());

  std::function<Result<std::vector<MessageMeta>>()> op = [account = std::move(*account),
                                                          folder = std::move(*folder),
                                                          criteria = std::move(*criteria), limit = *limit]() {
    return imap_advanced_search(account, folder, criteria, limit);
  };
  Result<std::vector<MessageMeta>> found = co_await run_blocking<std::vector<MessageMeta>>(std::move(op));
  if (!found) co_return fail(std::move(found.error()));
  co_return to_json(*found);
}

}  // namespace

void register_list_commands(CommandTable& t) {
  t.add_async("list_messages", list_messages);
  t.add_sync("cached_messages", cached_messages);
  t.add_async("search_messages", search_messages);
  t.add_async("advanced_search", advanced_search);
}

}  // namespace brindlex
