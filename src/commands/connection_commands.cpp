// test_connection: connect, log in and log out with the account as every IMAP operation does.
#include <utility>  // before asio

#include <functional>

#include "commands/command.h"
#include "mail/imap/imap.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

asio::awaitable<Answer> test_connection(CommandCall& c) {
  auto account = arg_account(c);
  if (!account) co_return fail(account.error());
  // A named operation and result: g++ 12 can destroy a temporary of a co_await expression twice.
  std::function<Status()> op = [account = std::move(*account)]() { return imap_test_connection(account); };
  Status done = co_await run_blocking<void>(std::move(op));
  if (!done) co_return fail(std::move(done.error()));
  co_return answer_null();
}

}  // namespace

void register_connection_commands(CommandTable& t) { t.add_async("test_connection", test_connection); }

}  // namespace brindlex
