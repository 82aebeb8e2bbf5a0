// The account-secret commands, credential resolution and sign-in against a real Secret Service
// (gnome-keyring on the harness's private session bus).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "credentials/credentials.h"
#include "oauth/browser_standin.h"
#include "oauth/oauth.h"
#include "support/fake_secret_store.h"
#include "support/https_fake.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using nlohmann::json;
using testing::CommandClient;
using testing::unique_name;

// If the harness started its servers, a missing keyring is a fault in the setup and fails the
// test; on a machine without the harness the test is only skipped. Both FAIL and GTEST_SKIP return
// from the enclosing function, so the macro must stand directly in the test body and come before
// anything that touches the store.
#define BX_REQUIRE_KEYRING()                                                                  \
  do {                                                                                        \
    if (!std::getenv("BRINDLEX_TEST_KEYRING")) {                                              \
      if (::brindlex::testing::test_servers_started()) FAIL() << "BRINDLEX_TEST_KEYRING is not set"; \
      GTEST_SKIP() << "test servers not started (tests/harness/services.sh)";                 \
    }                                                                                         \
  } while (0)

TEST(AccountSecretCommands, StoreReplaceAndDeleteRealEntries) {
  BX_REQUIRE_KEYRING();
  CommandClient client;
  // The keyring is shared by all tests of a run, so a unique id keeps parallel or repeated runs
  // from meeting each other's entries.
  const std::string id = unique_name("secret");
  // The rows are one story and depend on their order: each looks at what the earlier ones left
  // behind. Deleting twice succeeds both times, and an empty password still counts as a stored
  // secret. The last row removes the entry again.
  struct Step {
    const char* command;
    json args;
    json answer;
  } steps[] = {
      {"has_account_secret", {{"accountId", id}}, false},
      {"set_account_secret", {{"accountId", id}, {"password", "first"}}, nullptr},
      {"has_account_secret", {{"accountId", id}}, true},
      {"set_account_secret", {{"accountId", id}, {"password", "二番目のパスワード 🔑"}}, nullptr},
      {"has_account_secret", {{"accountId", id}}, true},
      {"delete_account_secret", {{"accountId", id}}, nullptr},
      {"has_account_secret", {{"accountId", id}}, false},
      {"delete_account_secret", {{"accountId", id}}, nullptr},
      {"set_account_secret", {{"accountId", id}, {"password", ""}}, nullptr},
      {"has_account_secret", {{"accountId", id}}, true},
      {"delete_account_secret", {{"accountId", id}}, nullptr},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.args.dump());
    EXPECT_EQ(client.value(s.command, s.args), s.answer);
    // The stored text is exactly what was sent, non-ASCII included.
    if (std::string(s.command) == "set_account_secret") {
      // This goes past the commands to the keychain, because has_account_secret only tells whether
      // an entry exists and not what it contains.
      EXPECT_EQ(keychain_get(KEYCHAIN_PASSWORD_SERVICE, id), s.args["password"].get<std::string>());
    }
  }
}

TEST(AccountSecretCommands, EntriesOfOneAccountStayApartFromOthers) {
  BX_REQUIRE_KEYRING();
  CommandClient client;
  const std::string a = unique_name("a"), b = unique_name("b");
  ASSERT_EQ(client.value("set_account_secret", {{"accountId", a}, {"password", "pa"}}), nullptr);
  ASSERT_EQ(client.value("set_account_secret", {{"accountId", b}, {"password", "pb"}}), nullptr);
  // The refresh token and the older kind of secret are written straight to the keychain, so that
  // account a owns an entry under three services before a single delete command is sent.
  ASSERT_TRUE(keychain_set(KEYCHAIN_OAUTH_REFRESH_SERVICE, a, "1//refresh-a"));
  ASSERT_TRUE(keychain_set(KEYCHAIN_OAUTH_SECRET_SERVICE, a, "legacy"));

  ASSERT_EQ(client.value("delete_account_secret", {{"accountId", a}}), nullptr);
  EXPECT_EQ(keychain_get(KEYCHAIN_PASSWORD_SERVICE, a), std::nullopt);
  EXPECT_EQ(keychain_get(KEYCHAIN_OAUTH_SECRET_SERVICE, a), std::nullopt);
  EXPECT_EQ(keychain_get(KEYCHAIN_OAUTH_REFRESH_SERVICE, a), std::nullopt);
  // Account b has a password under the same service, so this would fail if the delete went by
  // service and not by service and id together.
  EXPECT_EQ(keychain_get(KEYCHAIN_PASSWORD_SERVICE, b), "pb");
  // The same id under another service is another entry.
  EXPECT_EQ(keychain_get(KEYCHAIN_OAUTH_REFRESH_SERVICE, b), std::nullopt);
  // Account b is removed through the command as well, so the test leaves nothing in the real
  // keyring.
  ASSERT_EQ(client.value("delete_account_secret", {{"accountId", b}}), nullptr);
}

TEST(AccountSecretCommands, ArgumentErrorsTouchNothing) {
  CommandClient client;
  // An in-memory store with one entry of each kind the commands could touch: it must see no step at all.
  testing::ScopedSecretStore store;
  store->put("brindlex", "x", "kept");
  store->put("brindlex-oauth-client", "google-id", "id");
  // Clearing the log after the setup means that whatever is found in it later was caused by a
  // command.
  store->clear_log();
  // An empty expected text means that only the common start "invalid args `" is checked, which is
  // used for values of the wrong type. Where several keys are missing, the row also pins which is
  // reported first: oauth_authorize without arguments names accountId, and names email only once
  // accountId is there.
  struct Case {
    const char* command;
    json args;
    std::string expected;
  } cases[] = {
      {"set_account_secret", {{"password", "p"}},
       "invalid args `accountId` for command `set_account_secret`: command set_account_secret missing required key accountId"},
      {"set_account_secret", {{"accountId", 5}, {"password", "p"}}, ""},
      {"set_account_secret", {{"accountId", "x"}}, "invalid args `password` for command `set_account_secret`: "
                                                   "command set_account_secret missing required key password"},
      {"set_google_oauth_client", json::object(), "invalid args `clientId` for command `set_google_oauth_client`: "
                                                  "command set_google_oauth_client missing required key clientId"},
      {"set_google_oauth_client", {{"clientId", "i"}}, "invalid args `clientSecret` for command `set_google_oauth_client`: "
                                                       "command set_google_oauth_client missing required key clientSecret"},
      {"has_account_secret", json::object(), "invalid args `accountId` for command `has_account_secret`: "
                                             "command has_account_secret missing required key accountId"},
      {"delete_account_secret", {{"accountId", nullptr}}, ""},
      {"oauth_authorize", {{"email", "e@example.com"}}, "invalid args `accountId` for command `oauth_authorize`: "
                                                        "command oauth_authorize missing required key accountId"},
      {"oauth_authorize", json::object(), "invalid args `accountId` for command `oauth_authorize`: "
                                          "command oauth_authorize missing required key accountId"},
      {"oauth_authorize", {{"accountId", "a"}}, "invalid args `email` for command `oauth_authorize`: "
                                                "command oauth_authorize missing required key email"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto a = client.call(c.command, c.args);
    ASSERT_FALSE(a) << *a;
    if (c.expected.empty()) {
      EXPECT_TRUE(a.error().starts_with("invalid args `")) << a.error();
    } else {
      EXPECT_EQ(a.error(), c.expected);
    }
    // Looked at after every row and not once at the end, so the trace names the command that got
    // through to the store.
    EXPECT_EQ(store->log(), std::vector<std::string>{}) << "a refused call reached the store";
  }
  EXPECT_EQ(store->peek("brindlex", "x"), "kept");
  EXPECT_EQ(store->peek("brindlex-oauth-client", "google-id"), "id");
}

// Failing steps of the store, with an in-memory store in place of the Secret Service.
TEST(AccountSecretCommands, AFailedStepEndsTheCommandAndKeepsWhatWasDone) {
  using Step = SecretStoreError::Step;
  CommandClient client;
  {
    testing::ScopedSecretStore store;
    store->put("brindlex", "a1", "pw");
    store->put("brindlex-oauth-refresh", "a1", "1//r");
    // The delete works through the password, the OAuth secret and then the refresh token. With the
    // second step failing, the password is already gone and the refresh token is untouched:
    // nothing is rolled back, and the rest is not tried.
    store->fail_on("erase", "brindlex-oauth-secret", "a1", {Step::Delete, "item is busy"});
    EXPECT_EQ(client.value("delete_account_secret", {{"accountId", "a1"}}),
              "ERROR: キーチェーンからの削除に失敗しました: item is busy");
    EXPECT_EQ(store->peek("brindlex", "a1"), std::nullopt);
    EXPECT_EQ(store->peek("brindlex-oauth-refresh", "a1"), "1//r");
  }
  {
    testing::ScopedSecretStore store;
    // An earlier secret is in the store so that the effect of a half-finished registration can be
    // seen.
    store->put("brindlex-oauth-client", "google-secret", "earlier-secret");
    store->fail_on("write", "brindlex-oauth-client", "google-secret", {Step::Write, "collection is locked"});
    EXPECT_EQ(client.value("set_google_oauth_client", {{"clientId", "new-id"}, {"clientSecret", "new-secret"}}),
              "ERROR: キーチェーンへの保存に失敗しました: collection is locked");
    // The id is written first and stays written when the secret fails. The store now holds the new
    // id beside the earlier secret, and since both entries exist the client counts as registered.
    EXPECT_EQ(store->peek("brindlex-oauth-client", "google-id"), "new-id");
    EXPECT_EQ(client.value("has_google_oauth_client", json::object()), true);
  }
  {
    testing::ScopedSecretStore store;
    store->fail_on("write", "brindlex-oauth-client", "google-id", {Step::Access, "no session"});
    EXPECT_EQ(client.value("set_google_oauth_client", {{"clientId", "i"}, {"clientSecret", "s"}}),
              "ERROR: キーチェーンへのアクセスに失敗しました: no session");
    // The failed attempt itself is logged, but no write of the secret follows it: the first error
    // ends the command.
    EXPECT_EQ(store->log(), (std::vector<std::string>{"write brindlex-oauth-client/google-id"}));
  }
  {
    testing::ScopedSecretStore store;
    EXPECT_EQ(client.value("delete_account_secret", {{"accountId", "never-stored"}}), nullptr);
    // Deleting an account that was never stored still tries all three services, in this fixed
    // order. The partial failure tested above depends on the same order.
    EXPECT_EQ(store->log(), (std::vector<std::string>{"erase brindlex/never-stored", "erase brindlex-oauth-secret/never-stored",
                                                      "erase brindlex-oauth-refresh/never-stored"}));
  }
}

// Everything that touches the one Google client registration runs in this single test, so parallel
// test processes never see each other's client entries.
TEST(GoogleClient, RegistrationRefreshAndSignInAgainstTheRealStore) {
  BX_REQUIRE_KEYRING();
  CommandClient client;
  // An earlier run that stopped halfway may have left a registration behind. Deleting a missing
  // entry succeeds, so both lines also hold on a fresh keyring.
  ASSERT_TRUE(keychain_delete(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_ID_USER));
  ASSERT_TRUE(keychain_delete(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_SECRET_USER));

  EXPECT_EQ(client.value("has_google_oauth_client", json::object()), false);
  // First the id alone and then the secret alone: either half without the other must count as no
  // client.
  ASSERT_TRUE(keychain_set(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_ID_USER, "only-id"));
  EXPECT_EQ(client.value("has_google_oauth_client", json::object()), false);
  ASSERT_TRUE(keychain_delete(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_ID_USER));
  ASSERT_TRUE(keychain_set(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_SECRET_USER, "only-secret"));
  EXPECT_EQ(client.value("has_google_oauth_client", json::object()), false);

  ASSERT_EQ(client.value("set_google_oauth_client", {{"clientId", "old.apps"}, {"clientSecret", "old"}}), nullptr);
  EXPECT_EQ(client.value("has_google_oauth_client", json::object()), true);
  // The second registration replaces both halves of the first. Its values hold non-ASCII letters,
  // a blank and the signs + / =, which have to survive both the real store and, further down, the
  // form encoding.
  ASSERT_EQ(client.value("set_google_oauth_client",
                         {{"clientId", "1234-ü.apps.googleusercontent.com"}, {"clientSecret", "GOCSPX-秘密 +/="}}),
            nullptr);
  EXPECT_EQ(load_google_client(), (OAuthClient{"1234-ü.apps.googleusercontent.com", "GOCSPX-秘密 +/="}));

  // Token refresh with the stored client and refresh token; the rotated token replaces the stored one.
  const std::string id = unique_name("google");
  ASSERT_TRUE(keychain_set(KEYCHAIN_OAUTH_REFRESH_SERVICE, id, "1//stored"));
  {
    // The three replies are used up in order, one for each resolve call: a grant with a rotated
    // refresh token, a grant without one, and a refusal.
    testing::HttpsFake endpoint({{200, R"({"access_token":"ya29.one","refresh_token":"1//rotated","expires_in":3599})"},
                                 {200, R"({"access_token":"ya29.two","expires_in":3599})"},
                                 {400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"}});
    endpoint.trust();
    AccountConfig account;
    account.id = id;
    account.auth_type = "oauth";
    auto first = resolve_credentials(account, endpoint.url());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->access_token, "ya29.one");
    EXPECT_EQ(keychain_get(KEYCHAIN_OAUTH_REFRESH_SERVICE, id), "1//rotated");
    // This request must already carry the rotated token, which is checked in the second request
    // below. Its reply brings no new refresh token, so the stored one has to stay.
    auto second = resolve_credentials(account, endpoint.url());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->access_token, "ya29.two");
    EXPECT_EQ(keychain_get(KEYCHAIN_OAUTH_REFRESH_SERVICE, id), "1//rotated");
    EXPECT_EQ(resolve_credentials(account, endpoint.url()),
              fail(R"(トークン取得に失敗しました (HTTP 400): {"error":"invalid_grant","error_description":"Token has been expired or revoked."})"));
    // A refused grant does not remove the refresh token, even when the endpoint calls it expired
    // or revoked.
    EXPECT_EQ(keychain_get(KEYCHAIN_OAUTH_REFRESH_SERVICE, id), "1//rotated");
    auto reqs = endpoint.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // Encoding works on UTF-8 bytes: ü is the two bytes C3 BC and becomes %C3%BC, and the two
    // characters 秘密 become six escapes. The blank turns into "+", so the real plus sign has to be
    // sent as %2B.
    EXPECT_EQ(reqs[0].body, "client_id=1234-%C3%BC.apps.googleusercontent.com&client_secret=GOCSPX-%E7%A7%98%E5%AF%86+%2B%2F%3D"
                            "&refresh_token=1%2F%2Fstored&grant_type=refresh_token");
    EXPECT_NE(reqs[1].body.find("refresh_token=1%2F%2Frotated"), std::string::npos);
  }

  // Sign-in through a scripted browser stores the granted refresh token for the account.
  const std::string signed_id = unique_name("signin");
  {
    testing::HttpsFake endpoint({{200, R"({"access_token":"ya29","refresh_token":"1//from-sign-in"})"}});
    endpoint.trust();
    testing::BrowserStandIn browser(testing::redirect_with(
        [](const std::string& url) { return "code=4%2F0A&state=" + testing::query_value(url, "state"); }));
    SignInOptions o;
    o.token_endpoint = endpoint.url();
    o.launch = browser.launcher();
    ASSERT_TRUE(oauth_sign_in("someone@gmail.com", signed_id, o));
    EXPECT_EQ(keychain_get(KEYCHAIN_OAUTH_REFRESH_SERVICE, signed_id), "1//from-sign-in");
    // The client id in the opened URL must be the one registered above, which shows that sign-in
    // reads it from the real store.
    EXPECT_EQ(testing::query_value(browser.url(), "client_id"), "1234-ü.apps.googleusercontent.com");
  }

  // Cleans up through the command, which also proves that a refresh token stored by signing in
  // goes away with its account.
  for (const auto& acct : {id, signed_id}) EXPECT_EQ(client.value("delete_account_secret", {{"accountId", acct}}), nullptr);
  EXPECT_EQ(keychain_get(KEYCHAIN_OAUTH_REFRESH_SERVICE, signed_id), std::nullopt);
  // The client registration is not tied to an account, so deleting the accounts does not remove it
  // and it has to be cleared separately.
  ASSERT_TRUE(keychain_delete(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_ID_USER));
  ASSERT_TRUE(keychain_delete(KEYCHAIN_OAUTH_CLIENT_SERVICE, KEYCHAIN_GOOGLE_SECRET_USER));
  EXPECT_EQ(client.value("has_google_oauth_client", json::object()), false);
}

// Runs in a fresh child process whose session bus address leads nowhere.
int check_without_secret_service() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brindlex-no-bus", 1);
  CommandClient client;
  // Mismatches are counted and printed instead of using gtest checks, because this runs in a child
  // process and only its exit status reaches the parent test.
  int bad = 0;
  auto expect_error_prefix = [&](const char* command, json args, const std::string& prefix) {
    auto a = client.call(command, args);
    // A message that consists of the prefix alone is counted as bad too: the cause of the failure
    // has to follow the general text.
    if (a || !a.error().starts_with(prefix) || a.error().size() == prefix.size()) {
      std::cerr << command << ": unexpected " << (a ? *a : a.error()) << "\n";
      ++bad;
    }
  };
  auto expect_value = [&](const char* command, json args, json want) {
    json got = client.value(command, args);
    if (got != want) {
      std::cerr << command << ": got " << got.dump() << "\n";
      ++bad;
    }
  };
  const std::string access = KEYCHAIN_ACCESS_ERROR;
  expect_error_prefix("set_account_secret", {{"accountId", "x"}, {"password", "p"}}, access);
  expect_error_prefix("set_google_oauth_client", {{"clientId", "i"}, {"clientSecret", "s"}}, access);
  expect_error_prefix("delete_account_secret", {{"accountId", "x"}}, access);
  // Reading commands do not report the unreachable service. They answer false, exactly as they
  // would for an entry that does not exist.
  expect_value("has_account_secret", {{"accountId", "x"}}, false);
  expect_value("has_google_oauth_client", json::object(), false);
  // Sign-in reads the client first, and a failed read counts as absent, so the user is told that
  // no client is set up and not that the keychain cannot be reached.
  expect_value("oauth_authorize", {{"accountId", "x"}, {"email", "e@example.com"}},
               "ERROR: Google OAuth クライアントが設定されていません");
  AccountConfig account;
  account.id = "x";
  // The account keeps its default auth_type here, which takes the password path. Resolving must
  // succeed with an empty password even though the store could not be read.
  auto resolved = resolve_credentials(account);
  if (!resolved || !resolved->password.empty()) {
    std::cerr << "password path must give an empty password\n";
    ++bad;
  }
  account.auth_type = "oauth";
  // The missing client ends this path before any token request, so no endpoint has to be given.
  if (resolve_credentials(account) != fail("Google OAuth クライアントが未設定です")) {
    std::cerr << "oauth path must miss the client\n";
    ++bad;
  }
  return bad;
}

TEST(NoSecretService, WritesFailWithTheAccessTextAndReadsAreAbsent) {
  // In this style gtest starts the test binary again for the child instead of only forking. The
  // child therefore has no bus connection or threads from earlier tests, and the changed bus
  // address stays out of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit ends the child without running exit handlers or static destructors. The count is reduced
  // to 0 or 1 because an exit status keeps only its low eight bits. The empty pattern matches
  // whatever the child printed, so only the status decides.
  EXPECT_EXIT(std::_Exit(check_without_secret_service() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindlex
