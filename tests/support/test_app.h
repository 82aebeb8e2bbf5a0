#pragma once
// An application handle for tests: its data and Downloads folders live in a fresh temp folder, and
// it records every event emitted through it. Also a helper that runs one command through the real
// dispatcher and waits for its answer.
#include <utility>  // before asio

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command.h"

namespace brindlex::testing {

struct EmittedEvent {
  std::string name;
  std::string payload_json;
};

class TestApp : public AppHandle {
 public:
  TestApp();
  ~TestApp() override;
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  void emit(std::string_view event, std::string payload_json) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> download_dir() override;

  // The temp folder that holds everything of this handle (removed by the destructor).
  const std::filesystem::path& root() const { return root_; }
  // data/ and downloads/ inside root(); data/ is not created until something asks for it.
  std::filesystem::path data_path() const { return root_ / "data"; }
  std::filesystem::path downloads_path() const { return root_ / "downloads"; }

  // Makes app_data_dir() / download_dir() fail with this description (nullopt: resolve again).
  void fail_app_data_dir(std::optional<std::string> why);
  void fail_download_dir(std::optional<std::string> why);
  // How often app_data_dir() was asked.
  int app_data_dir_calls() const;

  std::vector<EmittedEvent> events() const;
  // The same with each payload parsed.
  std::vector<std::pair<std::string, nlohmann::json>> event_values() const;

 private:
  std::filesystem::path root_;
  mutable std::mutex lock_;
  std::vector<EmittedEvent> events_;
  std::optional<std::string> data_dir_error_;
  std::optional<std::string> download_dir_error_;
  int data_dir_calls_ = 0;
};

// A fresh temp folder (unique per call) under the system temp dir.
std::filesystem::path make_temp_dir(const std::string& prefix);

// Runs `name` through dispatch_command and waits for its one answer (an unknown name answers
// not_found_text). args nullopt stands for a raw byte payload.
inline Answer call_command(const std::shared_ptr<AppHandle>& app, const SharedAppState& state, std::string name,
                           std::optional<nlohmann::json> args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto answered = std::make_shared<std::once_flag>();
  CommandCall call;
  call.name = name;
  call.args = std::move(args);
  call.app = app;
  call.state = state;
  call.respond = [promise, answered](Answer a) {
    std::call_once(*answered, [&] { promise->set_value(std::move(a)); });
  };
  if (!dispatch_command(std::move(call))) return fail(not_found_text(name));
  // A guard against a hung test, not a timing check.
  if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready)
    return fail("test: no answer from " + name);
  return future.get();
}

// A TestApp and a fresh AppState, with calls through the real dispatcher.
class CommandClient {
 public:
  CommandClient() : app_(std::make_shared<TestApp>()), state_(std::make_shared<AppState>()) {}
  TestApp& app() { return *app_; }
  const SharedAppState& state() const { return state_; }
  Answer call(const std::string& name, nlohmann::json args) { return call_command(app_, state_, name, std::move(args)); }
  // The call as the bridge delivers a raw byte payload instead of an arguments object.
  Answer call_with_bytes_payload(const std::string& name) { return call_command(app_, state_, name, std::nullopt); }
  // The answer's JSON value; a failure answers the JSON string "ERROR: <text>" so a comparison shows it.
  nlohmann::json value(const std::string& name, nlohmann::json args) {
    auto a = call(name, std::move(args));
    if (!a) return "ERROR: " + a.error();
    return nlohmann::json::parse(*a);
  }

 private:
  std::shared_ptr<TestApp> app_;
  SharedAppState state_;
};

// An `account` argument of its eight required keys (id "a") whose servers are on port 1 of
// 127.0.0.1, where nothing listens: for the answers that come before any connection.
nlohmann::json offline_account();

// One call that must fail with an error beginning with `error_prefix`.
struct ErrorCase {
  std::string command;
  nlohmann::json args;
  std::string error_prefix;
};
// Runs each case through the client; a case that answers or fails otherwise is a test failure.
inline void expect_errors(CommandClient& client, std::span<const ErrorCase> cases) {
  for (const auto& c : cases) {
    auto a = client.call(c.command, c.args);
    if (a) {
      ADD_FAILURE() << c.command << " " << c.args << " answered " << *a;
      continue;
    }
    EXPECT_TRUE(a.error().starts_with(c.error_prefix)) << c.command << " " << c.args << ": " << a.error();
  }
}

// ---- The test Dovecot of tests/harness (services/dovecot.sh) ----

struct DovecotEnv {
  std::string host;
  uint16_t port = 0;
  // Any user name logs in with the harness password and has its own Maildir: dovecot_env() picks a
  // fresh user each time, so a test's folders and messages (and its Trash, Junk, Archive) are its own.
  std::string user;
  std::string pass;
  std::string lda;          // deliver USER [FOLDER] < message
  std::string maildir_add;  // maildir-add USER FOLDER FILE...
};

// True when the harness started the servers (BRINDLEX_TEST_SERVERS=1): a missing variable is then a
// failure, not a reason to skip.
bool test_servers_started();
// The Dovecot variables with a fresh user, or nullopt (with `missing` naming the first absent one).
std::optional<DovecotEnv> dovecot_env(std::string* missing = nullptr);

// An account for the env's user (password typed in, so no credential store is read).
nlohmann::json dovecot_account(const DovecotEnv& env, const std::string& account_id);

// The `account` argument the page would send for this record (its eight required fields).
nlohmann::json account_json(const AccountConfig& a);
// The same account pointing at a port on 127.0.0.1 where nothing listens.
nlohmann::json unreachable_account(const DovecotEnv& env, const std::string& account_id);

// A name unique to this process and call, for folders, users and account ids ("it-<tag>-<pid>-<n>").
std::string unique_name(const std::string& tag);

// Delivers one message into the env user's `folder` (created when missing) with dovecot-lda.
// Returns an empty text on success, else a description.
std::string deliver(const DovecotEnv& env, const std::string& folder, const std::string& raw_message);
// Puts many messages into `folder` (ASCII name) at once, uids in list order; empty text on success.
std::string deliver_many(const DovecotEnv& env, const std::string& folder, const std::vector<std::string>& messages);
// A small message with this subject (RFC 2047-encoded when not ASCII) and sender.
std::string simple_message(const std::string& subject, const std::string& from = "Sender <sender@example.org>",
                           const std::string& date = "Wed, 16 Dec 2026 09:00:00 +0900");

}  // namespace brindlex::testing

// In a test body: binds `env` to the Dovecot variables, or skips (servers not started) or fails
// (servers started but a variable missing).
#define BX_REQUIRE_DOVECOT(env)                                                                     \
  std::string env##_missing;                                                                        \
  auto env##_opt = ::brindlex::testing::dovecot_env(&env##_missing);                                \
  if (!env##_opt) {                                                                                 \
    if (::brindlex::testing::test_servers_started()) FAIL() << env##_missing << " is not set";      \
    GTEST_SKIP() << "test servers not started (tests/harness/services.sh)";                         \
  }                                                                                                 \
  const ::brindlex::testing::DovecotEnv& env = *env##_opt
