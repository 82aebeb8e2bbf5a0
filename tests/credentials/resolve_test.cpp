/*
 * Checks the keychain wrappers, the resolving of account credentials and the HTTPS form post,
 * using an in-memory secret store and local TLS servers. A resolve test fills the store, passes an
 * account and a token endpoint to resolve_credentials, then looks at the returned account, the
 * requests the endpoint received and what the store holds afterwards. The endpoint answers from a
 * scripted list of replies, and its certificate must be trusted before a request can succeed. The
 * store is found globally and not passed in, so it has to be in place before the code under test
 * runs.
 */
#include "credentials/credentials.h"

#include <gtest/gtest.h>

#include "support/fake_secret_store.h"
#include "support/fake_tls_server.h"
#include "support/https_fake.h"

namespace brindlex {
namespace {

using testing::FakeReply;
using testing::HttpsFake;
using testing::ScopedSecretStore;
using Step = SecretStoreError::Step;

// The id "acct-1" is also the user name under which the tests store this account's password and
// refresh token; changing one without the other makes the lookups miss.
AccountConfig account(std::string auth_type, std::string password = "") {
  AccountConfig a;
  a.id = "acct-1";
  a.email = "user@example.com";
  a.username = "user@example.com";
  a.auth_type = std::move(auth_type);
  a.password = std::move(password);
  return a;
}

TEST(Keychain, MapsEachFailingStepToItsText) {
  // The op chooses which store call fails and the step says at which stage. The same op gives
  // different texts: a write that fails at Access is reported as an access problem, not as a
  // failed save.
  struct Case {
    const char* op;
    Step step;
    std::string expected;
  } cases[] = {
      {"write", Step::Access, "キーチェーンへのアクセスに失敗しました: no bus"},
      {"write", Step::Write, "キーチェーンへの保存に失敗しました: no bus"},
      {"erase", Step::Access, "キーチェーンへのアクセスに失敗しました: no bus"},
      {"erase", Step::Delete, "キーチェーンからの削除に失敗しました: no bus"},
  };
  for (const auto& c : cases) {
    ScopedSecretStore store;
    // An existing entry is put in first, so the check at the end can show that a failed write or
    // delete leaves the old value in place.
    store->put("svc", "u", "old");
    store->fail_on(c.op, "svc", "u", {c.step, "no bus"});
    Status r = std::string(c.op) == "write" ? keychain_set("svc", "u", "new") : keychain_delete("svc", "u");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_EQ(store->peek("svc", "u"), "old");
  }
}

TEST(Keychain, ReadsNeverFailAndDeletingNothingSucceeds) {
  ScopedSecretStore store;
  EXPECT_EQ(keychain_get("svc", "never"), std::nullopt);
  // A store that fails to read looks the same to the caller as an entry that does not exist: both
  // give nullopt.
  store->fail_on("read", "svc", "broken", {Step::Access, "locked"});
  EXPECT_EQ(keychain_get("svc", "broken"), std::nullopt);
  EXPECT_TRUE(keychain_delete("svc", "never"));
  EXPECT_TRUE(keychain_delete("svc", "never"));
  ASSERT_TRUE(keychain_set("svc", "u", "first"));
  ASSERT_TRUE(keychain_set("svc", "u", "second"));
  EXPECT_EQ(keychain_get("svc", "u"), "second");
}

TEST(Keychain, GoogleClientNeedsBothEntriesAndReadsTheIdFirst) {
  ScopedSecretStore store;
  store->put("brindlex-oauth-client", "google-secret", "s");
  EXPECT_EQ(load_google_client(), std::nullopt);
  // The log holds a single read although the secret is present: once the id is missing, the secret
  // is not asked for.
  EXPECT_EQ(store->log(), (std::vector<std::string>{"read brindlex-oauth-client/google-id"}));
  store->put("brindlex-oauth-client", "google-id", "id.apps");
  EXPECT_EQ(load_google_client(), (OAuthClient{"id.apps", "s"}));
}

TEST(Resolve, PasswordAccounts) {
  // Only the exact text "oauth" selects the OAuth path. "OAuth", "oauth " with a blank and
  // "xoauth2" are all handled as password accounts, and a typed password is used without reading
  // the store at all.
  struct Case {
    const char* name;
    AccountConfig in;
    std::optional<std::string> stored;
    std::string expected_password;
    bool reads_store;
  } cases[] = {
      {"typed password is used unchanged", account("password", "typed"), "stored", "typed", false},
      {"empty password filled from the store", account("password"), "stored ü", "stored ü", true},
      {"nothing stored leaves it empty", account("password"), std::nullopt, "", true},
      {"capitalised OAuth is a password account", account("OAuth"), "stored", "stored", true},
      {"oauth with a blank is a password account", account("oauth "), "stored", "stored", true},
      {"unknown kind is a password account", account("xoauth2"), "stored", "stored", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSecretStore store;
    if (c.stored) store->put("brindlex", "acct-1", *c.stored);
    AccountConfig in = c.in;
    in.access_token = "kept";
    // Password accounts need no token, so the URL points at loopback port 1, where no fake
    // endpoint has been set up.
    auto r = resolve_credentials(in, "https://127.0.0.1:1/token");
    ASSERT_TRUE(r) << r.error();
    // The whole account is compared, with only the password replaced, so a change to any other
    // field, such as the access token "kept", would fail the test.
    AccountConfig want = in;
    want.password = c.expected_password;
    EXPECT_EQ(*r, want);
    EXPECT_EQ(!store->log().empty(), c.reads_store);
  }
}

TEST(Resolve, OAuthAccountsNeedAClientAndARefreshToken) {
  // The endpoint has no replies to give. It is there so that its request list can prove that both
  // refusals come before anything is sent.
  HttpsFake endpoint({});
  endpoint.trust();
  {
    ScopedSecretStore store;
    store->put("brindlex-oauth-refresh", "acct-1", "1//r");
    auto r = resolve_credentials(account("oauth"), endpoint.url());
    EXPECT_EQ(r, fail("Google OAuth クライアントが未設定です"));
  }
  {
    ScopedSecretStore store;
    store->put("brindlex-oauth-client", "google-id", "id");
    store->put("brindlex-oauth-client", "google-secret", "sec");
    auto r = resolve_credentials(account("oauth"), endpoint.url());
    EXPECT_EQ(r, fail("リフレッシュトークンが見つかりません（再ログインが必要です）"));
  }
  EXPECT_TRUE(endpoint.requests().empty());
}

// Starts each test with a complete client and a stored refresh token. The client secret contains a
// blank, a slash and a plus sign because form encoding has to change all three.
class ResolveRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    store->put("brindlex-oauth-client", "google-id", "id.apps.example");
    store->put("brindlex-oauth-client", "google-secret", "se cret/+");
    store->put("brindlex-oauth-refresh", "acct-1", "1//old");
  }
  ScopedSecretStore store;
};

TEST_F(ResolveRefresh, SendsTheRefreshGrantAndSetsTheAccessToken) {
  HttpsFake endpoint({{200, R"({"access_token":"ya29.fresh","expires_in":3599})"}});
  endpoint.trust();
  AccountConfig in = account("oauth");
  // An old access token is set beforehand, so the check below proves that it is replaced and not
  // merely filled in when empty.
  in.access_token = "stale";
  auto r = resolve_credentials(in, endpoint.url());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->access_token, "ya29.fresh");
  EXPECT_EQ(r->password, "");
  auto reqs = endpoint.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/token");
  EXPECT_NE(reqs[0].headers.find("application/x-www-form-urlencoded"), std::string::npos);
  // The body is compared as a whole, so field order counts too. In "se cret/+" the blank becomes
  // "+", the slash %2F and the plus %2B, giving se+cret%2F%2B; "1//old" becomes 1%2F%2Fold.
  EXPECT_EQ(reqs[0].body, "client_id=id.apps.example&client_secret=se+cret%2F%2B&refresh_token=1%2F%2Fold&grant_type=refresh_token");
  // No rotated token: the stored one stays.
  EXPECT_EQ(store->peek("brindlex-oauth-refresh", "acct-1"), "1//old");
}

TEST_F(ResolveRefresh, StoresARotatedRefreshToken) {
  HttpsFake endpoint({{200, R"({"access_token":"a","refresh_token":"1//new"})"}});
  endpoint.trust();
  ASSERT_TRUE(resolve_credentials(account("oauth"), endpoint.url()));
  EXPECT_EQ(store->peek("brindlex-oauth-refresh", "acct-1"), "1//new");
}

TEST_F(ResolveRefresh, AFailedStoreOfTheRotatedTokenStillLogsIn) {
  HttpsFake endpoint({{200, R"({"access_token":"a","refresh_token":"1//new"})"}});
  endpoint.trust();
  // Only the write of the new refresh token fails. The access token has already been granted, so
  // the error is not passed on and the login goes ahead.
  store->fail_on("write", "brindlex-oauth-refresh", "acct-1", {Step::Write, "locked"});
  auto r = resolve_credentials(account("oauth"), endpoint.url());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->access_token, "a");
}

// The account's secrets are deleted while its refresh grant is under way (after the refresh token
// was read): the rotated token must not bring the entry back.
class DeletedDuringGrant : public testing::FakeSecretStore {
 public:
  StoreResult<std::optional<std::string>> read(const std::string& service, const std::string& user) override {
    // The token is read before the entry is erased and is still returned, so the caller goes on
    // with its grant as if nothing had happened.
    auto r = FakeSecretStore::read(service, user);
    if (service == "brindlex-oauth-refresh") {
      // Erasing alone would not be enough, since a later write could simply create the entry
      // again; the mark is what records that the account is gone.
      mark_account_secrets_deleted(user);
      (void)FakeSecretStore::erase(service, user);
    }
    return r;
  }
};

TEST(ResolveRefreshRace, ARotatedTokenDoesNotOutliveTheDeletedAccount) {
  auto store = std::make_shared<DeletedDuringGrant>();
  store->put("brindlex-oauth-client", "google-id", "id");
  store->put("brindlex-oauth-client", "google-secret", "sec");
  store->put("brindlex-oauth-refresh", "acct-race", "1//old");
  auto previous = replace_secret_store_for_tests(store);
  HttpsFake endpoint({{200, R"({"access_token":"a","refresh_token":"1//rotated"})"}});
  endpoint.trust();
  AccountConfig in = account("oauth");
  // The mark is set by user name and not on a particular store, so this test uses an id of its own
  // and leaves "acct-1" unmarked for the others.
  in.id = "acct-race";
  auto r = resolve_credentials(in, endpoint.url());
  // The earlier store is put back before the first ASSERT, because a failing ASSERT returns at
  // once and would leave this store installed for later tests.
  replace_secret_store_for_tests(previous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->access_token, "a");
  EXPECT_EQ(store->peek("brindlex-oauth-refresh", "acct-race"), std::nullopt);
}

TEST_F(ResolveRefresh, EndpointFailuresKeepTheStoredToken) {
  // An error status puts the reply body into the message word for word. The second reply is a 200
  // with a new refresh token but no access token: it counts as a failure, and "1//new" must not be
  // stored.
  struct Case {
    FakeReply reply;
    std::string expected;
  } cases[] = {
      {{400, R"({"error":"invalid_grant","error_description":"Bad Request"})"},
       R"(トークン取得に失敗しました (HTTP 400): {"error":"invalid_grant","error_description":"Bad Request"})"},
      {{200, R"({"token_type":"Bearer","refresh_token":"1//new"})"}, "access_token がありません"},
  };
  for (const auto& c : cases) {
    HttpsFake endpoint({c.reply});
    endpoint.trust();
    EXPECT_EQ(resolve_credentials(account("oauth"), endpoint.url()), fail(c.expected));
    EXPECT_EQ(store->peek("brindlex-oauth-refresh", "acct-1"), "1//old");
  }
  HttpsFake endpoint({{200, "<html>oops</html>", "text/html"}});
  endpoint.trust();
  auto r = resolve_credentials(account("oauth"), endpoint.url());
  ASSERT_FALSE(r);
  // Only the start is compared, because the JSON parser's own message follows it.
  EXPECT_TRUE(r.error().starts_with("トークン応答の解析に失敗しました: ")) << r.error();
}

TEST(HttpPost, ChecksTheCertificateAndTheHost) {
  HttpsFake endpoint({{200, "{}"}, {200, "{}"}});
  const std::string untrusted = (endpoint.cert_file().parent_path() / "none.pem").string();
  {
    // Opening the file for writing and closing it leaves it empty: a certificate file that exists
    // but vouches for nobody.
    FILE* f = std::fopen(untrusted.c_str(), "w");
    std::fclose(f);
  }
  ::setenv("SSL_CERT_FILE", untrusted.c_str(), 1);
  auto not_trusted = http_post_form(endpoint.url(), {{"a", "b"}});
  ASSERT_FALSE(not_trusted);
  EXPECT_FALSE(not_trusted.error().empty());

  // Trusted certificate, but issued for 127.0.0.1 only.
  endpoint.trust();
  // This reaches for the same port under another name, so what is tested is the host name check
  // and not the trust in the certificate.
  auto wrong_host = http_post_form("https://localhost:" + std::to_string(endpoint.port()) + "/token", {{"a", "b"}});
  ASSERT_FALSE(wrong_host);

  auto plain_http = http_post_form("http://127.0.0.1:" + std::to_string(endpoint.port()) + "/token", {{"a", "b"}});
  ASSERT_FALSE(plain_http);
  // Checked before the good request below, so it covers all three refused attempts: the form data
  // never arrived in any of them.
  EXPECT_TRUE(endpoint.requests().empty());

  // The same endpoint now answers, which shows that the failures above came from the checks and
  // not from a server that was down.
  auto ok = http_post_form(endpoint.url(), {{"a", "b"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "{}");
}

TEST(HttpPost, ABodyThatBreaksOffStillIsAResponse) {
  using testing::C;
  using testing::S;
  // What arrived before the break decides the error. With a complete header block the status is
  // known, so a 400 stays an HTTP error and a 200 becomes a parse error; with the headers cut off
  // it is a connection failure. The short bodies promise 80 bytes, and "zz" is not a valid
  // hexadecimal chunk size.
  struct Case {
    const char* name;
    std::string server_sends;  // then the server drops the connection
    std::string expected_prefix;
  } cases[] = {
      {"error status, body cut short", "HTTP/1.1 400 Bad Request\r\nContent-Length: 80\r\n\r\n{\"error\"",
       "トークン取得に失敗しました (HTTP 400): "},
      {"success status, body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 80\r\n\r\n{\"access_token\":",
       "トークン応答の解析に失敗しました: "},
      {"error status, broken chunked body",
       "HTTP/1.1 400 Bad Request\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{\"error\":\"x\"}",
       "トークン取得に失敗しました (HTTP 400): "},
      {"success status, broken chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{\"access_token\":\"a\"}",
       "トークン応答の解析に失敗しました: "},
      {"headers cut short", "HTTP/1.1 400 Bad Request\r\nContent-Le", "トークンエンドポイントへの接続に失敗しました: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeTlsServer server(
        {{C, "POST /token HTTP/1.1"}, testing::client_until(""), {S, c.server_sends}, testing::close_connection()});
    auto r = oauth_read_token_response(
        http_post_form("https://127.0.0.1:" + std::to_string(server.port()) + "/token", {{"grant_type", "x"}}));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << r.error();
    // For an error status the unreadable body adds nothing, so the message must be exactly the
    // prefix. The case name drives this check, so a new error case has to start with "error".
    if (std::string(c.name).starts_with("error")) {
      EXPECT_EQ(r.error(), c.expected_prefix);
    }
  }
}

TEST(HttpPost, NothingListeningIsATransportFailure) {
  // The port is taken from an endpoint that is destroyed at once, which gives a port number that
  // was just in use but has no listener left.
  uint16_t port;
  { HttpsFake gone({}); port = gone.port(); }
  auto r = oauth_read_token_response(http_post_form("https://127.0.0.1:" + std::to_string(port) + "/token", {}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("トークンエンドポイントへの接続に失敗しました: ")) << r.error();
}

}  // namespace
}  // namespace brindlex
