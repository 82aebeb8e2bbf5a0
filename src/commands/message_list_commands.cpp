// The message-list commands: the newest messages of a folder (imap_list_messages, with the cache as
// fallback), the cached list on its own (cache_get_metas), and the two server searches (imap_search,
// imap_advanced_search).
#include <utility>  // before asio

#include <string>
#include <vector>

#include "cache/cache.h"
#include "commands/command.h"
#include "mail/imap/imap.h"
#include "model/records_json.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

// Lists and searches a folder's messages, taking parsed arguments from the ArgField tables and
// answering JSON. Server calls run on the blocking pool while their coroutine waits. A listing
// that succeeds refreshes the cache, which later serves both a failed listing and the cache-only
// command; searches neither read nor write it. The cache is keyed by account id and folder, so the
// writing and the reading side must pass the same two values.
struct ListArgs {
  AccountConfig account;
  std::string folder;
  uint32_t limit = 0;
};
constexpr ArgField<ListArgs> LIST_ARGS[] = {arg<&ListArgs::account>("account"), arg<&ListArgs::folder>("folder"),
                                            arg<&ListArgs::limit>("limit")};

// Asks the server first and turns to the cache just on failure. The cache path is needed for both
// outcomes, so its absence ends the command before any network work.
asio::awaitable<Answer> list_messages(CommandCall& c, ListArgs& a) {
  auto path = cache_path_of(c);
  if (!path) co_return fail(path.error());
  Result<std::vector<MessageMeta>> listed =
      co_await on_blocking_pool([&] { return imap_list_messages(a.account, a.folder, a.limit); });
  // The cache write's result is ignored: the page gets the server's list even when the rows could
  // not be stored.
  if (listed) {
    (void)cache_replace_metas(*path, a.account.id, a.folder, *listed);
    co_return to_json(*listed);
  }
  auto cached = cache_get_metas(*path, a.account.id, a.folder);
  // An empty result cannot tell "never cached" from "cached as empty", so both report the server's
  // error.
  if (!cached.empty()) co_return to_json(cached);
  co_return fail(std::move(listed.error()));
}

struct CachedArgs {
  std::string account_id, folder;
};
// The argument is spelled accountId on the page's side and account_id in the struct; this table is
// where the two meet.
constexpr ArgField<CachedArgs> CACHED_ARGS[] = {arg<&CachedArgs::account_id>("accountId"),
                                                arg<&CachedArgs::folder>("folder")};

Answer cached_messages(CommandCall& c, CachedArgs& a) {
  auto path = cache_path_of(c);
  // No cache path is treated as an empty cache, not as an error, so the page can show an empty
  // list.
  if (!path) return std::string("[]");
  return to_json(cache_get_metas(*path, a.account_id, a.folder));
}

struct SearchArgs {
  AccountConfig account;
  std::string folder, query;
  uint32_t limit = 0;
};
constexpr ArgField<SearchArgs> SEARCH_ARGS[] = {arg<&SearchArgs::account>("account"),
                                                arg<&SearchArgs::folder>("folder"), arg<&SearchArgs::query>("query"),
                                                arg<&SearchArgs::limit>("limit")};

// The lambda refers to a's fields instead of copying them, so a has to stay alive until the search
// is done.
asio::awaitable<Answer> search_messages(CommandCall&, SearchArgs& a) {
  Result<std::vector<MessageMeta>> found =
      co_await on_blocking_pool([&] { return imap_search(a.account, a.folder, a.query, a.limit); });
  if (!found) co_return fail(std::move(found.error()));
  co_return to_json(*found);
}

struct CriteriaArgs {
  AccountConfig account;
  std::string folder;
  SearchCriteria criteria;
  uint32_t limit = 0;
};
constexpr ArgField<CriteriaArgs> CRITERIA_ARGS[] = {
    arg<&CriteriaArgs::account>("account"), arg<&CriteriaArgs::folder>("folder"),
    arg<&CriteriaArgs::criteria>("criteria"), arg<&CriteriaArgs::limit>("limit")};

asio::awaitable<Answer> advanced_search(CommandCall&, CriteriaArgs& a) {
  Result<std::vector<MessageMeta>> found =
      co_await on_blocking_pool([&] { return imap_advanced_search(a.account, a.folder, a.criteria, a.limit); });
  if (!found) co_return fail(std::move(found.error()));
  co_return to_json(*found);
}

}  // namespace

void register_message_list_commands(CommandTable& t) {
  t.async<ListArgs>("list_messages", LIST_ARGS, list_messages);
  // Registered with sync because its handler returns an Answer directly and awaits nothing; the
  // others return awaitables.
  t.sync<CachedArgs>("cached_messages", CACHED_ARGS, cached_messages);
  t.async<SearchArgs>("search_messages", SEARCH_ARGS, search_messages);
  t.async<CriteriaArgs>("advanced_search", CRITERIA_ARGS, advanced_search);
}

}  // namespace brindlex
