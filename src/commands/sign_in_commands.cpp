// Logging in as the page checks it: Google sign-in through the default browser (oauth_sign_in) and a
// test login (imap_test_connection). Both wait on the blocking pool.
#include <utility>  // before asio

#include <string>

#include "commands/command.h"
#include "commands/common_args.h"
#include "mail/imap/imap.h"
#include "oauth/oauth.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

struct SignInArgs {
  std::string account_id, email;
};
constexpr ArgField<SignInArgs> SIGN_IN_ARGS[] = {arg<&SignInArgs::account_id>("accountId"),
                                                 arg<&SignInArgs::email>("email")};

asio::awaitable<Answer> oauth_authorize(CommandCall&, SignInArgs& a) {
  Status done = co_await on_blocking_pool([&] { return oauth_sign_in(a.email, a.account_id); });
  co_return null_or_error(std::move(done));
}

asio::awaitable<Answer> test_connection(CommandCall&, AccountArgs& a) {
  Status done = co_await on_blocking_pool([&] { return imap_test_connection(a.account); });
  co_return null_or_error(std::move(done));
}

}  // namespace

void register_sign_in_commands(CommandTable& t) {
  t.async<SignInArgs>("oauth_authorize", SIGN_IN_ARGS, oauth_authorize);
  t.async<AccountArgs>("test_connection", ACCOUNT_ARGS, test_connection);
}

}  // namespace brindlex
