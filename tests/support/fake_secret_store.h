/*
 * Keeps secrets in a map keyed by service and user, and notes each read, write and erase in a log.
 * Tests prepare and inspect entries through side doors that neither log nor fail, and can plant an
 * error for one operation on one entry. A scope object swaps the store in as the process's secret
 * store and puts the former one back when it ends. One mutex guards the entries, planted errors
 * and log.
 */
#pragma once
// An in-memory stand-in for the credential store, for unit tests that must see what was read or
// written, or make one step of the store fail. Installed with ScopedSecretStore; the product never
// uses it.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "credentials/secret_store.h"

namespace brindlex::testing {

class FakeSecretStore : public SecretStore {
 public:
  using Key = std::pair<std::string, std::string>;

  StoreResult<std::optional<std::string>> read(const std::string& service, const std::string& user) override {
    std::lock_guard lock(m_);
    // Logged before the planted error is looked up, so failed attempts show in the log too.
    log_.push_back("read " + service + "/" + user);
    if (auto e = failure(service, user, "read")) return std::unexpected(*e);
    auto it = entries_.find({service, user});
    // A missing entry is a successful read of nothing, distinct from the error result above.
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  StoreResult<void> write(const std::string& service, const std::string& user, const std::string& secret) override {
    std::lock_guard lock(m_);
    log_.push_back("write " + service + "/" + user);
    if (auto e = failure(service, user, "write")) return std::unexpected(*e);
    entries_[{service, user}] = secret;
    return {};
  }
  StoreResult<void> erase(const std::string& service, const std::string& user) override {
    std::lock_guard lock(m_);
    log_.push_back("erase " + service + "/" + user);
    if (auto e = failure(service, user, "erase")) return std::unexpected(*e);
    // Erasing an absent entry also succeeds, since the map's erase then does nothing.
    entries_.erase({service, user});
    return {};
  }

  void put(const std::string& service, const std::string& user, const std::string& secret) {
    std::lock_guard lock(m_);
    entries_[{service, user}] = secret;
  }
  std::optional<std::string> peek(const std::string& service, const std::string& user) const {
    std::lock_guard lock(m_);
    auto it = entries_.find({service, user});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  // Makes `op` ("read", "write", "erase") of this entry fail with the step and description.
  void fail_on(const std::string& op, const std::string& service, const std::string& user, SecretStoreError e) {
    std::lock_guard lock(m_);
    // The error stays planted for later calls as well; planting another for the same operation and
    // entry replaces it.
    failures_[{op, service + "/" + user}] = std::move(e);
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(m_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(m_);
    log_.clear();
  }

 private:
  // Call with m_ already held: it reads failures_ without locking, and locking again here would
  // deadlock on the non-recursive mutex.
  std::optional<SecretStoreError> failure(const std::string& service, const std::string& user, const std::string& op) {
    auto it = failures_.find({op, service + "/" + user});
    if (it == failures_.end()) return std::nullopt;
    return it->second;
  }

  mutable std::mutex m_;
  std::map<Key, std::string> entries_;
  std::map<Key, SecretStoreError> failures_;
  std::vector<std::string> log_;
};

// Puts a fresh FakeSecretStore in place for the scope.
class ScopedSecretStore {
 public:
  // The former store is kept so that the destructor can reinstall it; nested scopes therefore
  // unwind correctly in reverse order.
  ScopedSecretStore() : store_(std::make_shared<FakeSecretStore>()) { previous_ = replace_secret_store_for_tests(store_); }
  ~ScopedSecretStore() { replace_secret_store_for_tests(previous_); }
  FakeSecretStore& operator*() { return *store_; }
  FakeSecretStore* operator->() { return store_.get(); }

 private:
  std::shared_ptr<FakeSecretStore> store_;
  std::shared_ptr<SecretStore> previous_;
};

}  // namespace brindlex::testing
