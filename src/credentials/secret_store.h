#pragma once
// The platform's credential store behind one interface: one secret per (service, user).
// Linux: Secret Service through libsecret (secrets_linux.cpp).
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace brindlex {

struct SecretStoreError {
  enum class Step { Access, Write, Delete };
  Step step;
  std::string description;
};

template <class T>
using StoreResult = std::expected<T, SecretStoreError>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual StoreResult<std::optional<std::string>> read(const std::string& service, const std::string& user) = 0;
  virtual StoreResult<void> write(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // A missing entry is success.
  virtual StoreResult<void> erase(const std::string& service, const std::string& user) = 0;
};

// The system's store (the Secret Service here).
std::shared_ptr<SecretStore> make_system_secret_store();

// The store the keychain_* operations use: the system's unless a test put another in place.
std::shared_ptr<SecretStore> current_secret_store();
// For tests only; nullptr restores the system's store. Returns the one that was in place.
std::shared_ptr<SecretStore> replace_secret_store_for_tests(std::shared_ptr<SecretStore> store);

}  // namespace brindlex
