/*
 * Implements the secret store on libsecret's synchronous calls. Each operation opens its own
 * entry, which is a service connection plus the two attributes naming the secret, makes one
 * libsecret request with it and releases both when the entry goes out of scope. A GError becomes a
 * SecretStoreError whose step tells whether access, writing or deleting failed.
 */
#include "credentials/secret_store.h"

#include <libsecret/secret.h>

namespace brindlex {
namespace {

// Static because callers receive a pointer to it. The null name ends the attribute list. Lookups
// match on the schema name and the attributes, so changing either would leave entries already
// saved unfound.
const SecretSchema* brindlex_schema() {
  static const SecretSchema schema = {
      "com.brindlex.app.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of the error and frees it, so the caller must not use it afterwards. The text is
// copied out first; the fallback serves when there is no error or it has no message.
std::string take_message(GError* err, const char* fallback) {
  std::string text = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return text;
}

// The entry handle: the service connection and the attributes naming one entry.
struct Entry {
  // Both stay null until open_entry fills them, so the destructor also copes with an entry whose
  // connection failed.
  SecretService* service = nullptr;
  GHashTable* attributes = nullptr;
  Entry() = default;
  // A copy would release the same two references a second time.
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() {
    if (attributes) g_hash_table_unref(attributes);
    if (service) g_object_unref(service);
  }
};

StoreResult<std::unique_ptr<Entry>> open_entry(const std::string& service, const std::string& user) {
  GError* err = nullptr;
  auto entry = std::make_unique<Entry>();
  entry->service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (!entry->service) {
    return std::unexpected(SecretStoreError{SecretStoreError::Step::Access,
                                            take_message(err, "Secret Service に接続できません")});
  }
  // The keys are string literals and get no free function; the values are g_strdup copies that the
  // table frees.
  entry->attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(entry->attributes, const_cast<char*>("service"), g_strdup(service.c_str()));
  g_hash_table_insert(entry->attributes, const_cast<char*>("user"), g_strdup(user.c_str()));
  return entry;
}

class SecretServiceStore final : public SecretStore {
 public:
  StoreResult<std::optional<std::string>> read(const std::string& service, const std::string& user) override {
    auto entry = open_entry(service, user);
    if (!entry) return std::unexpected(entry.error());
    GError* err = nullptr;
    SecretValue* value =
        secret_service_lookup_sync((*entry)->service, brindlex_schema(), (*entry)->attributes, nullptr, &err);
    // A null value alone does not tell failure from absence, so the error is checked first; null
    // without an error means no such entry.
    if (err) return std::unexpected(SecretStoreError{SecretStoreError::Step::Access, take_message(err, "")});
    if (!value) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The explicit length keeps secrets that contain zero bytes whole. The bytes belong to the
    // value, so they are copied before it is released.
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(secret));
  }

  StoreResult<void> write(const std::string& service, const std::string& user, const std::string& secret) override {
    auto entry = open_entry(service, user);
    if (!entry) return std::unexpected(entry.error());
    GError* err = nullptr;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // The label names the entry, never its secret.
    std::string label = "Brindlex " + service + " / " + user;
    // An item with the same attributes in the collection is updated, so saving again replaces the
    // old secret.
    gboolean ok = secret_service_store_sync((*entry)->service, brindlex_schema(), (*entry)->attributes,
                                            SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &err);
    secret_value_unref(value);
    if (!ok) {
      return std::unexpected(
          SecretStoreError{SecretStoreError::Step::Write, take_message(err, "保存できませんでした")});
    }
    return {};
  }

  StoreResult<void> erase(const std::string& service, const std::string& user) override {
    auto entry = open_entry(service, user);
    if (!entry) return std::unexpected(entry.error());
    GError* err = nullptr;
    // FALSE without an error means nothing matched: already gone.
    secret_service_clear_sync((*entry)->service, brindlex_schema(), (*entry)->attributes, nullptr, &err);
    if (err) return std::unexpected(SecretStoreError{SecretStoreError::Step::Delete, take_message(err, "")});
    return {};
  }
};

}  // namespace

std::shared_ptr<SecretStore> make_system_secret_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace brindlex
