// The keychain commands: store, test for and delete account passwords and the Google client
// registration. All synchronous; the page never reads a secret back.
#include <utility>

#include <string>

#include "commands/command.h"
#include "credentials/credentials.h"

namespace brindlex {

namespace {

// Stores, checks and deletes keychain entries, each addressed by a service and a user. Account
// entries use the account id as user, while the Google client is split over two fixed users under
// one service. Checks answer a boolean and changes answer null or an error, so no stored value
// passes back through these handlers.
struct ClientArgs {
  std::string client_id, client_secret;
};
constexpr ArgField<ClientArgs> CLIENT_ARGS[] = {arg<&ClientArgs::client_id>("clientId"),
                                                arg<&ClientArgs::client_secret>("clientSecret")};

// The id is written first, and its failure ends the command before the secret is touched.
Answer set_google_oauth_client(CommandCall&, ClientArgs& a) {
  if (auto r = keychain_set(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_ID_USER, a.client_id); !r) {
    return fail(r.error());
  }
  return null_or_error(keychain_set(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_SECRET_USER, a.client_secret));
}

// True just when both the id and the secret are present; one without the other counts as no
// client.
Answer has_google_oauth_client(CommandCall&, NoArgs&) { return answer_bool(load_google_client().has_value()); }

struct AccountIdArgs {
  std::string account_id;
};
constexpr ArgField<AccountIdArgs> ACCOUNT_ID_ARGS[] = {arg<&AccountIdArgs::account_id>("accountId")};

// keychain_get reports every problem as absent, so false can also mean that the keychain could not
// be read.
Answer has_account_secret(CommandCall&, AccountIdArgs& a) {
  return answer_bool(keychain_get(KEYCHAIN_PASSWORD_SERVICE, a.account_id).has_value());
}

struct SecretArgs {
  std::string account_id, password;
};
constexpr ArgField<SecretArgs> SECRET_ARGS[] = {arg<&SecretArgs::account_id>("accountId"),
                                                arg<&SecretArgs::password>("password")};

Answer set_account_secret(CommandCall&, SecretArgs& a) {
  return null_or_error(keychain_set(KEYCHAIN_PASSWORD_SERVICE, a.account_id, a.password));
}

Answer delete_account_secret(CommandCall&, AccountIdArgs& a) {
  // A sign-in still waiting for the browser must not store a token for this account afterwards.
  mark_account_secrets_deleted(a.account_id);
  // One account may have entries under several services, and all three are tried without checking
  // which exist, since a missing entry counts as deleted. The first real failure stops the loop;
  // if the second service fails, the password is already gone, and a repeated call passes over it
  // and continues.
  for (const char* service : {KEYCHAIN_PASSWORD_SERVICE, KEYCHAIN_OAUTH_SECRET_SERVICE, KEYCHAIN_OAUTH_REFRESH_SERVICE}) {
    if (auto r = keychain_delete(service, a.account_id); !r) return fail(r.error());
  }
  return answer_null();
}

}  // namespace

void register_secret_commands(CommandTable& t) {
  t.sync<ClientArgs>("set_google_oauth_client", CLIENT_ARGS, set_google_oauth_client);
  t.sync<NoArgs>("has_google_oauth_client", {}, has_google_oauth_client);
  t.sync<AccountIdArgs>("has_account_secret", ACCOUNT_ID_ARGS, has_account_secret);
  t.sync<SecretArgs>("set_account_secret", SECRET_ARGS, set_account_secret);
  t.sync<AccountIdArgs>("delete_account_secret", ACCOUNT_ID_ARGS, delete_account_secret);
}

}  // namespace brindlex
