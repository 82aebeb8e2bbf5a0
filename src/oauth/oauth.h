#pragma once
// Google sign-in: the authorization-code flow with PKCE (S256) through the user's default browser
// and a one-shot listener on 127.0.0.1.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/credentials.h"
#include "model/result.h"

namespace brindlex {

inline constexpr uint64_t OAUTH_LOGIN_TIMEOUT_SECS = 300;
inline constexpr int OAUTH_ACCEPT_POLL_MS = 200;
inline constexpr size_t OAUTH_REQUEST_READ_LIMIT = 4096;
// How long an accepted connection may stay silent before its request counts as empty.
inline constexpr int OAUTH_REQUEST_WAIT_MS = 10000;

inline constexpr const char* GOOGLE_AUTH_ENDPOINT = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr const char* GOOGLE_MAIL_SCOPE = "https://mail.google.com/";

inline constexpr const char* OAUTH_SUCCESS_PAGE =
    "<h2>Brindlex の認証が完了しました。</h2><p>このタブを閉じてアプリに戻ってください。</p>";
inline constexpr const char* OAUTH_FAILURE_PAGE = "<h2>認証に失敗しました。</h2><p>アプリに戻ってやり直してください。</p>";

inline constexpr const char* SIGNIN_NO_CLIENT = "Google OAuth クライアントが設定されていません";
inline constexpr const char* SIGNIN_BIND_ERROR = "ローカルサーバーの起動に失敗しました: ";
inline constexpr const char* SIGNIN_PORT_ERROR = "ポート取得に失敗しました: ";
inline constexpr const char* SIGNIN_URL_ERROR = "認可 URL の生成に失敗しました: ";
inline constexpr const char* SIGNIN_BROWSER_ERROR = "ブラウザを開けませんでした: ";
inline constexpr const char* SIGNIN_NONBLOCK_ERROR = "ソケット設定に失敗しました: ";
inline constexpr const char* SIGNIN_TIMEOUT = "認証がタイムアウトしました（5分以内に完了してください）";
inline constexpr const char* SIGNIN_ACCEPT_ERROR = "接続受付に失敗しました: ";
inline constexpr const char* SIGNIN_DENIED = "認可が拒否されました: ";
inline constexpr const char* SIGNIN_NO_CODE = "認可コードが取得できませんでした";
inline constexpr const char* SIGNIN_STATE_MISMATCH = "state が一致しません（不正なリダイレクト）";
inline constexpr const char* SIGNIN_NO_REFRESH_TOKEN =
    "リフレッシュトークンが取得できませんでした。同意画面で許可されたか確認してください。";

// Opens the URL in a browser; the error is the launcher's own description.
using BrowserLauncher = std::function<Status(const std::string& url)>;
// The system's default browser (g_app_info_launch_default_for_uri).
Status launch_default_browser(const std::string& url);

struct SignInOptions {
  std::string authorization_endpoint = GOOGLE_AUTH_ENDPOINT;
  std::string token_endpoint = GOOGLE_TOKEN_ENDPOINT;
  BrowserLauncher launch = launch_default_browser;
  std::chrono::milliseconds login_timeout = std::chrono::seconds(OAUTH_LOGIN_TIMEOUT_SECS);
  std::chrono::milliseconds request_wait = std::chrono::milliseconds(OAUTH_REQUEST_WAIT_MS);
};

struct Pkce {
  std::string verifier;   // 64 lower-case hex digits: two random UUIDs without hyphens
  std::string challenge;  // base64url(SHA-256(verifier)), no padding: 43 characters
};
Pkce make_pkce();
std::string pkce_challenge(std::string_view verifier);
// A random UUID version 4, hyphenated lower case.
std::string make_oauth_state();

// The endpoint with client_id, redirect_uri, response_type, scope, code_challenge,
// code_challenge_method, access_type, prompt, state, login_hint in this order.
Result<std::string> build_authorization_url(const std::string& endpoint, const std::string& client_id,
                                            const std::string& redirect_uri, const std::string& challenge,
                                            const std::string& state, const std::string& login_hint);

// The parameters of the redirect request as the browser sent it (raw bytes of the first read).
struct RedirectParams {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};
RedirectParams parse_redirect_request(std::string_view request_bytes);

Result<TokenSet> oauth_exchange_code(const OAuthClient& client, const std::string& code,
                                     const std::string& redirect_uri, const std::string& verifier,
                                     const std::string& token_endpoint = GOOGLE_TOKEN_ENDPOINT);

Result<TokenSet> oauth_authorize_flow(const OAuthClient& client, const std::string& login_hint,
                                      const SignInOptions& options = {});

// Signs the account in and stores its refresh token under the account id.
Status oauth_sign_in(const std::string& email, const std::string& account_id, const SignInOptions& options = {});

}  // namespace brindlex
