// The account-secret commands: store, test for and delete passwords and the Google client
// registration. All synchronous; the page never reads a secret back.
#include <utility>  // before asio

#include <string>

#include "commands/command.h"
#include "credentials/credentials.h"

namespace brindlex {

namespace {

Answer null_or_error(Status r) {
  if (!r) return fail(std::move(r.error()));
  return answer_null();
}

Answer boolean(bool v) { return std::string(v ? "true" : "false"); }

Answer set_google_oauth_client(CommandCall& c) {
  auto id = arg_text(c, "clientId");
  if (!id) return fail(id.error());
  auto secret = arg_text(c, "clientSecret");
  if (!secret) return fail(secret.error());
  if (auto r = keychain_set(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_ID_USER, *id); !r) return fail(r.error());
  return null_or_error(keychain_set(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_SECRET_USER, *secret));
}

Answer has_google_oauth_client(CommandCall&) { return boolean(load_google_client().has_value()); }

Answer has_account_secret(CommandCall& c) {
  auto id = arg_text(c, "accountId");
  if (!id) return fail(id.error());
  return boolean(keychain_get(KEYCHAIN_PASSWORD_SERVICE, *id).has_value());
}

Answer set_account_secret(CommandCall& c) {
  auto id = arg_text(c, "accountId");
  if (!id) return fail(id.error());
  auto password = arg_text(c, "password");
  if (!password) return fail(password.error());
  return null_or_error(keychain_set(KEYCHAIN_PASSWORD_SERVICE, *id, *password));
}

Answer delete_account_secret(CommandCall& c) {
  auto id = arg_text(c, "accountId");
  if (!id) return fail(id.error());
  // A sign-in still waiting for the browser must not store a token for this account afterwards.
  mark_account_secrets_deleted(*id);
  for (const char* service : {KEYCHAIN_PASSWORD_SERVICE, KEYCHAIN_OAUTH_SECRET_SERVICE, KEYCHAIN_OAUTH_REFRESH_SERVICE}) {
    if (auto r = keychain_delete(service, *id); !r) return fail(r.error());
  }
  return answer_null();
}

}  // namespace

void register_secret_commands(CommandTable& t) {
  t.add_sync("set_google_oauth_client", set_google_oauth_client);
  t.add_sync("has_google_oauth_client", has_google_oauth_client);
  t.add_sync("has_account_secret", has_account_secret);
  t.add_sync("set_account_secret", set_account_secret);
  t.add_sync("delete_account_secret", delete_account_secret);
}

}  // namespace brindlex
