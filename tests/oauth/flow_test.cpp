#include "oauth/oauth.h"

#include <gtest/gtest.h>

#include "oauth/browser_standin.h"
#include "support/fake_secret_store.h"
#include "support/https_fake.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using testing::BrowserStandIn;
using testing::FakeReply;
using testing::HttpsFake;
using testing::query_pairs;
using testing::query_value;
using testing::redirect_with;
using testing::ScopedSecretStore;

const OAuthClient kClient{"cid.apps.example", "csecret"};
// The full answer, compared byte for byte. Content-Length counts the bytes of the page, not its
// characters, so the expected text follows the page when its wording changes.
const std::string kSuccessAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
    std::to_string(std::string(OAUTH_SUCCESS_PAGE).size()) + "\r\nConnection: close\r\n\r\n" + OAUTH_SUCCESS_PAGE;
// The failure page also goes out with status 200. Only the body and its length tell it from the
// success answer.
const std::string kFailureAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
    std::to_string(std::string(OAUTH_FAILURE_PAGE).size()) + "\r\nConnection: close\r\n\r\n" + OAUTH_FAILURE_PAGE;

SignInOptions options_for(const HttpsFake& token, BrowserStandIn& browser) {
  SignInOptions o;
  o.authorization_endpoint = "https://127.0.0.1:9/o/oauth2/v2/auth";
  o.token_endpoint = token.url();
  o.launch = browser.launcher();
  // Bounds the wait for bytes on an accepted connection. The silent-connection case sits through
  // this whole time, so it is kept short.
  o.request_wait = 300ms;
  return o;
}

// The state differs from run to run, so a redirect that should be accepted has to copy it from the
// launched URL.
std::string state_of(const std::string& url) { return query_value(url, "state"); }

TEST(SignInFlow, GoodRedirectExchangesTheCode) {
  HttpsFake token({{200, R"({"access_token":"ya29.x","refresh_token":"1//r","expires_in":3599})"}});
  token.trust();
  BrowserStandIn browser(redirect_with([](const std::string& url) {
    // The code is percent-encoded here and must be decoded once on arrival and encoded again for
    // the token form: 4%2F0AbCd becomes 4/0AbCd, which is the value form[2] is checked for.
    return "state=" + state_of(url) + "&code=4%2F0AbCd&scope=https%3A%2F%2Fmail.google.com%2F";
  }));
  auto r = oauth_authorize_flow(kClient, "user@example.com", options_for(token, browser));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->access_token, "ya29.x");
  EXPECT_EQ(r->refresh_token, "1//r");
  EXPECT_EQ(browser.received(), kSuccessAnswer);

  const std::string url = browser.url();
  std::vector<std::string> names;
  for (auto& [k, v] : query_pairs(url)) names.push_back(k);
  // Comparing the whole list pins the order and also catches a parameter that is added, dropped or
  // repeated.
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                             "code_challenge_method", "access_type", "prompt", "state", "login_hint"}));
  EXPECT_EQ(query_value(url, "login_hint"), "user@example.com");
  EXPECT_EQ(query_value(url, "client_id"), "cid.apps.example");
  // The listener's port is not known in advance, so only the part before it is checked here. The
  // full value is kept, since the token request must repeat it exactly.
  const std::string redirect_uri = query_value(url, "redirect_uri");
  EXPECT_TRUE(redirect_uri.starts_with("http://127.0.0.1:")) << redirect_uri;

  auto reqs = token.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // A form body has the same name=value syntax as a URL query. The added question mark lets
  // query_pairs read it like one.
  auto form = query_pairs("?" + reqs[0].body);
  // A fatal check, because the lines below index form[0] to form[5].
  ASSERT_EQ(form.size(), 6u) << reqs[0].body;
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"client_id", "cid.apps.example"}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"client_secret", "csecret"}));
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"code", "4/0AbCd"}));
  EXPECT_EQ(form[3].first, "code_verifier");
  // Ties the two requests together: hashing the verifier sent with the code must give the
  // challenge that went out in the browser URL. A verifier made anew for the token request would
  // fail here.
  EXPECT_EQ(pkce_challenge(form[3].second), query_value(url, "code_challenge"));
  EXPECT_EQ(form[4], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(form[5], (std::pair<std::string, std::string>{"redirect_uri", redirect_uri}));
}

// The endpoint is ready to hand out tokens in every case, so an empty request list shows that the
// flow stopped by itself. The page and the result are decided separately: the page depends on
// whether a code arrived, the result also on error and state. With both code and error the browser
// sees the success page while the caller gets "server_error".
TEST(SignInFlow, RedirectsThatMustNotReachTheTokenEndpoint) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> query;
    std::string expected_error;
    bool success_page;
  } cases[] = {
      {"wrong state", [](const std::string&) { return std::string("code=c&state=forged"); },
       "state が一致しません（不正なリダイレクト）", true},
      {"state missing", [](const std::string&) { return std::string("code=c"); },
       "state が一致しません（不正なリダイレクト）", true},
      {"state differs in case", [](const std::string& u) {
         // Changes only the case of the hex letters, so the test passes only if the comparison is
         // exact.
         std::string s = state_of(u);
         // toupper is undefined for negative values, hence the cast through unsigned char.
         for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return "code=c&state=" + s;
       },
       "state が一致しません（不正なリダイレクト）", true},
      {"provider error", [](const std::string& u) { return "error=access_denied&state=" + state_of(u); },
       "認可が拒否されました: access_denied", false},
      {"code and error", [](const std::string& u) { return "code=c&error=server_error&state=" + state_of(u); },
       "認可が拒否されました: server_error", true},
      {"no code", [](const std::string& u) { return "state=" + state_of(u); }, "認可コードが取得できませんでした", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsFake token({{200, R"({"access_token":"a","refresh_token":"r"})"}});
    token.trust();
    BrowserStandIn browser(redirect_with(c.query));
    auto r = oauth_authorize_flow(kClient, "u@example.com", options_for(token, browser));
    EXPECT_EQ(r, fail(c.expected_error));
    EXPECT_EQ(browser.received(), c.success_page ? kSuccessAnswer : kFailureAnswer);
    EXPECT_TRUE(token.requests().empty());
  }
}

// The flow takes one connection, answers it and stops listening. A proper redirect that comes
// second is therefore lost, even when the first connection carried nothing of use.
TEST(SignInFlow, OnlyTheFirstConnectionIsRead) {
  struct Case {
    const char* name;
    std::function<void(int fd)> first;  // what the first connection does before the real redirect
  } cases[] = {
      {"asks for the icon", [](int fd) { testing::send_all(fd, "GET /favicon.ico HTTP/1.1\r\n\r\n"); }},
      {"closes without a byte", [](int fd) { ::shutdown(fd, SHUT_WR); }},
      // Stays open and silent: the bounded wait for its bytes ends the read.
      {"stays silent", [](int) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsFake token({{200, R"({"access_token":"a","refresh_token":"r"})"}});
    token.trust();
    std::string first_answer, second_answer;
    BrowserStandIn browser([&](const std::string& url, uint16_t port) {
      int first = testing::connect_loopback(port);
      c.first(first);
      // Returns once the listener has answered and closed, so the second connection starts
      // strictly after the first is finished. In the silent case this takes about the 300 ms of
      // request_wait.
      first_answer = testing::read_all(first);
      ::close(first);
      int second = testing::connect_loopback(port);
      // The second connection may be refused, or be taken by the system without anyone reading it.
      // Both leave second_answer empty, so the test does not depend on which one happens.
      if (second >= 0) {
        testing::send_all(second, "GET /?code=c&state=" + state_of(url) + " HTTP/1.1\r\n\r\n");
        second_answer = testing::read_all(second);
        ::close(second);
      }
      return std::string();
    });
    auto r = oauth_authorize_flow(kClient, "u@example.com", options_for(token, browser));
    // The callback writes first_answer and second_answer by reference, so it must have ended
    // before they are read below.
    browser.join();
    EXPECT_EQ(r, fail("認可コードが取得できませんでした"));
    EXPECT_EQ(first_answer, kFailureAnswer);
    EXPECT_EQ(second_answer, "");
    EXPECT_TRUE(token.requests().empty());
  }
}

TEST(SignInFlow, ARequestSplitAcrossWritesUsesTheFirstRead) {
  HttpsFake token({{200, R"({"access_token":"a","refresh_token":"r"})"}});
  token.trust();
  BrowserStandIn browser([](const std::string& url, uint16_t port) {
    int fd = testing::connect_loopback(port);
    // Has no line end and no state yet. The parser keeps what came, so the code is "part" and the
    // failure is the missing state, not a missing code.
    testing::send_all(fd, "GET /?code=part");
    // The rest follows only after the listener has answered, so its one read saw only the start.
    std::string answer = testing::read_all(fd);
    testing::send_all(fd, "ial&state=" + state_of(url) + " HTTP/1.1\r\n\r\n");
    ::close(fd);
    return answer;
  });
  auto r = oauth_authorize_flow(kClient, "u@example.com", options_for(token, browser));
  // Only "code=part" arrived in the one read: a code but no state.
  EXPECT_EQ(r, fail("state が一致しません（不正なリダイレクト）"));
  // A code was present, which is enough for the success page although the sign-in failed.
  EXPECT_EQ(browser.received(), kSuccessAnswer);
}

TEST(SignInFlow, NoRedirectInTimeFailsAndClosesTheListener) {
  // No reply is scripted, because without a redirect there is no code to exchange.
  HttpsFake token({});
  uint16_t port = 0;
  BrowserStandIn browser([&](const std::string&, uint16_t p) {
    port = p;
    return std::string();
  });
  SignInOptions o = options_for(token, browser);
  // Replaces the long default wait. The error text is fixed and still speaks of five minutes,
  // whatever limit is set here.
  o.login_timeout = 250ms;
  EXPECT_EQ(oauth_authorize_flow(kClient, "u@example.com", o), fail("認証がタイムアウトしました（5分以内に完了してください）"));
  browser.join();
  // A port other than 0 proves that the launcher ran. Without this check, the refused connection
  // below could merely mean that port 0 was tried.
  ASSERT_NE(port, 0);
  EXPECT_EQ(testing::connect_loopback(port), -1);
}

TEST(SignInFlow, LauncherAndEndpointFailures) {
  // One scripted reply is enough for the three blocks: the first fails at the launch and the
  // second while building the URL, so only the third sends a token request.
  HttpsFake token({{400, R"({"error":"invalid_grant"})"}});
  token.trust();
  {
    SignInOptions o;
    o.token_endpoint = token.url();
    int launched = 0;
    o.launch = [&](const std::string&) -> Status {
      ++launched;
      return fail("no browser");
    };
    EXPECT_EQ(oauth_authorize_flow(kClient, "u", o), fail("ブラウザを開けませんでした: no browser"));
    EXPECT_EQ(launched, 1);
  }
  {
    BrowserStandIn browser(redirect_with([](const std::string&) { return std::string(); }));
    SignInOptions o = options_for(token, browser);
    // The URL is built before the browser is started, so a bad endpoint must leave the launch
    // count at 0.
    o.authorization_endpoint = "not a url";
    auto r = oauth_authorize_flow(kClient, "u", o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("認可 URL の生成に失敗しました: ")) << r.error();
    EXPECT_EQ(browser.launches(), 0);
  }
  {
    BrowserStandIn browser(redirect_with([](const std::string& u) { return "code=c&state=" + state_of(u); }));
    // The message carries the HTTP status and the endpoint's body unchanged, so the user sees the
    // server's own reason.
    EXPECT_EQ(oauth_authorize_flow(kClient, "u", options_for(token, browser)),
              fail(R"(トークン取得に失敗しました (HTTP 400): {"error":"invalid_grant"})"));
  }
}

class SignIn : public ::testing::Test {
 protected:
  // oauth_sign_in takes no client argument and reads it from the store, so both entries must be
  // there before a test body runs.
  void SetUp() override {
    store->put("brindlex-oauth-client", "google-id", kClient.client_id);
    store->put("brindlex-oauth-client", "google-secret", kClient.client_secret);
  }
  ScopedSecretStore store;
};

TEST_F(SignIn, StoresOnlyTheRefreshToken) {
  HttpsFake token({{200, R"({"access_token":"ya29","refresh_token":"1//signed-in"})"}});
  token.trust();
  BrowserStandIn browser(redirect_with([](const std::string& u) { return "code=c&state=" + state_of(u); }));
  EXPECT_TRUE(oauth_sign_in("me@example.com", "acct-9", options_for(token, browser)));
  // The token is filed under the account id, while the mail address is used only as the login hint
  // checked below.
  EXPECT_EQ(store->peek("brindlex-oauth-refresh", "acct-9"), "1//signed-in");
  EXPECT_EQ(query_value(browser.url(), "login_hint"), "me@example.com");
}

TEST_F(SignIn, FailuresStoreNothingAndKeepAnEarlierToken) {
  store->put("brindlex-oauth-refresh", "acct-9", "1//earlier");
  // The reply has an access token but no refresh token. The sign-in must fail before it writes, or
  // the earlier token would be lost.
  HttpsFake token({{200, R"({"access_token":"ya29","expires_in":3599})"}});
  token.trust();
  BrowserStandIn browser(redirect_with([](const std::string& u) { return "code=c&state=" + state_of(u); }));
  EXPECT_EQ(oauth_sign_in("me@example.com", "acct-9", options_for(token, browser)),
            fail("リフレッシュトークンが取得できませんでした。同意画面で許可されたか確認してください。"));
  EXPECT_EQ(store->peek("brindlex-oauth-refresh", "acct-9"), "1//earlier");

  // Makes only the write of this one entry fail, so the exchange succeeds and the error can come
  // only from saving.
  store->fail_on("write", "brindlex-oauth-refresh", "acct-9", {SecretStoreError::Step::Write, "locked"});
  HttpsFake token2({{200, R"({"access_token":"ya29","refresh_token":"1//new"})"}});
  token2.trust();
  BrowserStandIn browser2(redirect_with([](const std::string& u) { return "code=c&state=" + state_of(u); }));
  EXPECT_EQ(oauth_sign_in("me@example.com", "acct-9", options_for(token2, browser2)),
            fail("キーチェーンへの保存に失敗しました: locked"));
}

TEST(SignInNoClient, StartsNoListenerAndNoBrowser) {
  ScopedSecretStore store;
  // An id without its secret counts as no client at all.
  store->put("brindlex-oauth-client", "google-id", "only-the-id");
  SignInOptions o;
  int launched = 0;
  // Reports success, so a launch by mistake would show in the counter and not end in an error of
  // its own.
  o.launch = [&](const std::string&) -> Status {
    ++launched;
    return {};
  };
  EXPECT_EQ(oauth_sign_in("me@example.com", "acct-1", o), fail("Google OAuth クライアントが設定されていません"));
  EXPECT_EQ(launched, 0);
}

TEST_F(SignIn, AccountDeletedWhileTheBrowserWasOpenKeepsNoToken) {
  HttpsFake token({{200, R"({"access_token":"ya29","refresh_token":"1//late"})"}});
  token.trust();
  BrowserStandIn browser(redirect_with([](const std::string& u) {
    // The user removes the account while the consent screen is still open.
    mark_account_secrets_deleted("acct-gone");
    return "code=c&state=" + state_of(u);
  }));
  auto r = oauth_sign_in("me@example.com", "acct-gone", options_for(token, browser));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("キーチェーンへの保存に失敗しました: ")) << r.error();
  EXPECT_EQ(store->peek("brindlex-oauth-refresh", "acct-gone"), std::nullopt);
}

}  // namespace
}  // namespace brindlex

namespace brindlex {
namespace {

TEST(SystemLauncher, AnAddressNoProgramOpensIsAnError) {
  // A scheme that no installed program handles: nothing is started, the system says why.
  Status r = launch_default_browser("brindlex-no-such-scheme:nothing");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace brindlex
