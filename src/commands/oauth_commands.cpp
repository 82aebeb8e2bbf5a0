// oauth_authorize: Google sign-in through the default browser; waits on the blocking pool.
#include <utility>  // before asio

#include <functional>
#include <string>

#include "commands/command.h"
#include "oauth/oauth.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

asio::awaitable<Answer> oauth_authorize(CommandCall& c) {
  auto account_id = arg_text(c, "accountId");
  if (!account_id) co_return fail(account_id.error());
  auto email = arg_text(c, "email");
  if (!email) co_return fail(email.error());
  // The job is built before the co_await: g++ 12 mishandles lambda temporaries inside a co_await operand.
  std::function<Status()> job = [account_id = std::move(*account_id), email = std::move(*email)]() {
    return oauth_sign_in(email, account_id);
  };
  Status done = co_await run_blocking<void>(std::move(job));
  if (!done) co_return fail(std::move(done.error()));
  co_return answer_null();
}

}  // namespace

void register_oauth_commands(CommandTable& t) { t.add_async("oauth_authorize", oauth_authorize); }

}  // namespace brindlex
