#pragma once
// Credential store entries and credential resolution before every login.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records.h"
#include "model/result.h"

namespace brindlex {

inline constexpr const char* KEYCHAIN_PASSWORD_SERVICE = "brindlex";
inline constexpr const char* KEYCHAIN_OAUTH_REFRESH_SERVICE = "brindlex-oauth-refresh";
inline constexpr const char* KEYCHAIN_OAUTH_SECRET_SERVICE = "brindlex-oauth-secret";
inline constexpr const char* KEYCHAIN_OAUTH_CLIENT_SERVICE = "brindlex-oauth-client";
inline constexpr const char* KEYCHAIN_GOOGLE_ID_USER = "google-id";
inline constexpr const char* KEYCHAIN_GOOGLE_SECRET_USER = "google-secret";

inline constexpr const char* KEYCHAIN_ACCESS_ERROR = "キーチェーンへのアクセスに失敗しました: ";
inline constexpr const char* KEYCHAIN_STORE_ERROR = "キーチェーンへの保存に失敗しました: ";
inline constexpr const char* KEYCHAIN_DELETE_ERROR = "キーチェーンからの削除に失敗しました: ";

// Never fails: anything wrong reads as absent.
std::optional<std::string> keychain_get(const std::string& service, const std::string& user);
Status keychain_set(const std::string& service, const std::string& user, const std::string& secret);
// An entry that does not exist counts as deleted.
Status keychain_delete(const std::string& service, const std::string& user);

// The user's own Google OAuth client registration; exists only when both entries exist.
struct OAuthClient {
  std::string client_id;
  std::string client_secret;
  bool operator==(const OAuthClient&) const = default;
};

// Reads google-id, then (only when present) google-secret.
std::optional<OAuthClient> load_google_client();

// A sign-in that started before the account's secrets were deleted must not store its refresh token
// afterwards (the secret would outlive the account). delete_account_secret bumps the account's epoch;
// the sign-in compares it before and after storing.
uint64_t account_secrets_epoch(const std::string& account_id);
void mark_account_secrets_deleted(const std::string& account_id);

// ---- token endpoint ----

inline constexpr const char* GOOGLE_TOKEN_ENDPOINT = "https://oauth2.googleapis.com/token";
inline constexpr uint64_t TOKEN_EXPIRY_MARGIN_SECS = 60;
inline constexpr uint64_t DEFAULT_TOKEN_LIFETIME_SECS = 3540;

inline constexpr const char* TOKEN_CONNECT_ERROR = "トークンエンドポイントへの接続に失敗しました: ";
inline constexpr const char* TOKEN_HTTP_ERROR_PREFIX = "トークン取得に失敗しました (HTTP ";
inline constexpr const char* TOKEN_PARSE_ERROR = "トークン応答の解析に失敗しました: ";
inline constexpr const char* TOKEN_NO_ACCESS_TOKEN = "access_token がありません";
inline constexpr const char* RESOLVE_NO_CLIENT = "Google OAuth クライアントが未設定です";
inline constexpr const char* RESOLVE_NO_REFRESH_TOKEN = "リフレッシュトークンが見つかりません（再ログインが必要です）";

// The outcome of one token-endpoint call.
struct TokenSet {
  std::string access_token;
  std::optional<std::string> refresh_token;
  uint64_t expires_at = 0;  // whole seconds since the Unix epoch
  bool operator==(const TokenSet&) const = default;
};

// One HTTP answer; body is absent when it could not be read.
struct HttpResponse {
  long status = 0;
  std::optional<std::string> body;
};
// A response, or the transport failure's description.
using HttpOutcome = std::expected<HttpResponse, std::string>;

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: alphanumerics and *-._ stay, blank becomes +, the rest %XX.
std::string form_urlencode(const FormFields& fields);

// POSTs the form over HTTPS (libcurl, peer and host checks on). SSL_CERT_FILE, when set, names the
// trusted certificates, as OpenSSL itself would read it.
HttpOutcome http_post_form(const std::string& url, const FormFields& fields);

Result<TokenSet> oauth_read_token_response(const HttpOutcome& outcome);
// The same reading with the clock given (seconds since the epoch).
Result<TokenSet> oauth_read_token_response(const HttpOutcome& outcome, uint64_t now_secs);

// An OAuth account without an access token at login (IMAP and SMTP alike).
inline constexpr const char* TEXT_NO_ACCESS_TOKEN = "アクセストークンがありません";

// The account ready to log in: a stored password, or a fresh OAuth access token.
Result<AccountConfig> resolve_credentials(AccountConfig account);
// The same with the token endpoint given (Google's by default).
Result<AccountConfig> resolve_credentials(AccountConfig account, const std::string& token_endpoint);

}  // namespace brindlex
