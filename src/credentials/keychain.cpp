/*
 * Reads, writes and deletes secrets through the current store and turns store failures into
 * message texts. Each operation asks for the store afresh, so a replaced store takes effect at the
 * next call. Separately, a counter per account records secret deletions, which lets a slow token
 * refresh notice that the secrets went away meanwhile. The override and the counters have a mutex
 * each, and neither is held during a store operation.
 */
#include "credentials/credentials.h"

#include <map>
#include <mutex>

#include "credentials/secret_store.h"

namespace brindlex {
namespace {

std::mutex g_store_mutex;
std::shared_ptr<SecretStore> g_override;

std::mutex g_epoch_mutex;
std::map<std::string, uint64_t> g_epochs;

}  // namespace

std::shared_ptr<SecretStore> current_secret_store() {
  {
    std::lock_guard lock(g_store_mutex);
    // The caller gets its own reference, so the store outlives a replacement made during the call.
    if (g_override) return g_override;
  }
  static const std::shared_ptr<SecretStore> system_store = make_system_secret_store();
  return system_store;
}

std::shared_ptr<SecretStore> replace_secret_store_for_tests(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(g_store_mutex);
  // The swap leaves the previous override in the parameter, so the result is null when none was
  // set.
  std::swap(g_override, store);
  return store;
}

std::optional<std::string> keychain_get(const std::string& service, const std::string& user) {
  auto found = current_secret_store()->read(service, user);
  // A failed read and a missing entry both become nullopt; callers cannot tell them apart.
  if (!found) return std::nullopt;
  return std::move(*found);
}

namespace {
std::string error_text(const SecretStoreError& e) {
  switch (e.step) {
    case SecretStoreError::Step::Access:
      return KEYCHAIN_ACCESS_ERROR + e.description;
    case SecretStoreError::Step::Write:
      return KEYCHAIN_STORE_ERROR + e.description;
    case SecretStoreError::Step::Delete:
      return KEYCHAIN_DELETE_ERROR + e.description;
  }
  return KEYCHAIN_ACCESS_ERROR + e.description;
}
}  // namespace

Status keychain_set(const std::string& service, const std::string& user, const std::string& secret) {
  auto done = current_secret_store()->write(service, user, secret);
  if (!done) {
    // A store that cannot be read while writing is still a failed store.
    SecretStoreError e = done.error();
    // An Access failure keeps its step and so its own text.
    if (e.step == SecretStoreError::Step::Delete) e.step = SecretStoreError::Step::Write;
    return fail(error_text(e));
  }
  return {};
}

Status keychain_delete(const std::string& service, const std::string& user) {
  auto done = current_secret_store()->erase(service, user);
  if (!done) {
    SecretStoreError e = done.error();
    if (e.step == SecretStoreError::Step::Write) e.step = SecretStoreError::Step::Delete;
    return fail(error_text(e));
  }
  return {};
}

std::optional<OAuthClient> load_google_client() {
  auto id = keychain_get(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_ID_USER);
  if (!id) return std::nullopt;
  auto secret = keychain_get(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_SECRET_USER);
  if (!secret) return std::nullopt;
  return OAuthClient{std::move(*id), std::move(*secret)};
}

uint64_t account_secrets_epoch(const std::string& account_id) {
  std::lock_guard lock(g_epoch_mutex);
  auto it = g_epochs.find(account_id);
  // An account without deletions reads as 0, and asking adds no entry to the map.
  return it == g_epochs.end() ? 0 : it->second;
}

void mark_account_secrets_deleted(const std::string& account_id) {
  std::lock_guard lock(g_epoch_mutex);
  // A new entry starts at 0, so the first deletion gives 1.
  ++g_epochs[account_id];
}

}  // namespace brindlex
