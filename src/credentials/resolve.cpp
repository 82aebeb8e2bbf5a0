/*
 * Fills in the secret an account connects with: a fresh access token for OAuth accounts, a stored
 * password for the others. The OAuth path reads the client and the refresh token from the
 * keychain, posts a refresh grant and stores a new refresh token if the answer holds one. The
 * account is taken by value, and the completed copy is the result.
 */
#include "credentials/credentials.h"

namespace brindlex {

Result<AccountConfig> resolve_credentials(AccountConfig account) {
  return resolve_credentials(std::move(account), GOOGLE_TOKEN_ENDPOINT);
}

Result<AccountConfig> resolve_credentials(AccountConfig account, const std::string& token_endpoint) {
  if (account.auth_type == "oauth") {
    // Read before the refresh token is, so that a deletion at any later point changes the count
    // and is noticed below.
    const uint64_t epoch = account_secrets_epoch(account.id);
    auto client = load_google_client();
    if (!client) return fail(RESOLVE_NO_CLIENT);
    auto refresh = keychain_get(KEYCHAIN_OAUTH_REFRESH_SERVICE, account.id);
    if (!refresh) return fail(RESOLVE_NO_REFRESH_TOKEN);
    auto tokens = oauth_read_token_response(http_post_form(token_endpoint, {
                                                                               {"client_id", client->client_id},
                                                                               {"client_secret", client->client_secret},
                                                                               {"refresh_token", *refresh},
                                                                               {"grant_type", "refresh_token"},
                                                                           }));
    if (!tokens) return fail(tokens.error());
    if (tokens->refresh_token) {
      // A failed store of a rotated token neither fails the login nor is reported. Secrets deleted
      // while the grant was under way stay deleted: the rotated token is not stored for them.
      if (account_secrets_epoch(account.id) == epoch) {
        (void)keychain_set(KEYCHAIN_OAUTH_REFRESH_SERVICE, account.id, *tokens->refresh_token);
        // A deletion can fall between the check above and the write. If the count went from 0 to 1
        // in that gap, the token just written is removed again.
        if (account_secrets_epoch(account.id) != epoch) {
          (void)keychain_delete(KEYCHAIN_OAUTH_REFRESH_SERVICE, account.id);
        }
      }
    }
    account.access_token = std::move(tokens->access_token);
    return account;
  }
  if (account.password.empty()) {
    // A password already in the account wins. A missing stored one is no error here: the password
    // stays empty.
    if (auto stored = keychain_get(KEYCHAIN_PASSWORD_SERVICE, account.id)) account.password = std::move(*stored);
  }
  return account;
}

}  // namespace brindlex
