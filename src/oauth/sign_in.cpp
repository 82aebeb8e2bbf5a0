/*
 * Runs a browser sign-in from start to stored refresh token. A loopback listener is opened first,
 * its port goes into the redirect address, and the browser is sent to the authorization URL built
 * from that. The first connection accepted is read once, parsed for code, state and error, and
 * answered with a page; only a matching state lets the code be exchanged for tokens. The same URL
 * check guards both the configured endpoint and the address rebuilt from the browser's request.
 * The account's secrets epoch is compared around the store so that a deletion during sign-in wins.
 */
#include "oauth/oauth.h"
#include "text/text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <system_error>
#include <vector>
#include <thread>

#include <gio/gio.h>

namespace brindlex {
namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

// Owns one descriptor and closes it on every return path; copying is deleted because two owners
// would close the same number twice. A negative value means there is nothing to close.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Declared ahead of its definition because the decoders and the IPv4 reader above it use it.
int hex_value(char c);

std::string percent_decode_bytes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Decodes only a percent sign followed by two hex digits; anything else stays as written, so
    // "%41" gives "A" while "%4" and "%zz" are kept.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Always returns at least one part, so callers may use back() unchecked. Empty parts are kept:
// "1.2." gives "1", "2" and "", and an empty string gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// One part of an IPv4 address as the URL standard reads it: decimal, 0x hex or 0 octal.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // Only the leading zero goes, so "010" reads as 8 and "08" is refused because 8 is no octal
    // digit. A lone "0" stays decimal, and a bare "0x" reads as 0.
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    // Stops growing once past 2^40, which keeps a long digit string from wrapping round to a small
    // value. The largest limit valid_ipv4 applies is 2^32, so a stopped value is still refused
    // there.
    v = v > (uint64_t{1} << 40) ? v : v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
  }
  return v;
}

// A host whose last label is a number must be a valid IPv4 address.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is allowed, so "10.0.0.1." is judged by its "1"; the empty host has no other
  // label and is no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

bool valid_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto n = ipv4_number(parts[i]);
    if (!n) return false;
    // Each part but the last is one byte, and the last fills the bytes left over. In "127.1" there
    // are two parts, so the last may go up to 2^24 - 1; with four parts its limit is 255, and a
    // single part may use all 32 bits.
    if (i + 1 < parts.size() ? *n > 255 : *n >= (uint64_t{1} << (8 * (5 - parts.size())))) return false;
  }
  return true;
}

// Enough of the URL standard (special schemes such as http and https) to refuse what makes no
// absolute URL with a valid host and port.
std::optional<std::string> url_problem(const std::string& url) {
  // Returns the reason for a refusal, or nothing when the URL is acceptable. Path, query and
  // fragment are not examined.
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return "relative URL without a base";
  for (size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i]) || (i == 0 && !std::isalpha(static_cast<unsigned char>(url[i])))) {
      return "relative URL without a base";
    }
  }
  // In these schemes a backslash ends the host like a slash.
  size_t host_end = url.find_first_of("/?#\\", colon + 3);
  std::string authority = url.substr(colon + 3, host_end == std::string::npos ? std::string::npos : host_end - colon - 3);
  // User information ends at the last '@', so "a@b@host" leaves "host" to be checked.
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host, port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return "invalid IPv6 address";
    in6_addr v6{};
    if (::inet_pton(AF_INET6, authority.substr(1, close - 1).c_str(), &v6) != 1) return "invalid IPv6 address";
    // After the closing bracket only a port may follow. The bracketed address has already been
    // checked by inet_pton, so host stays empty and skips the name checks below.
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return "invalid port number";
      port = authority.substr(close + 2);
    }
  } else {
    size_t c = authority.find(':');
    // Decoded before the checks so that an escaped delimiter is caught too: "a%2Fb" becomes "a/b"
    // and is refused for its slash.
    host = percent_decode_bytes(authority.substr(0, c));
    if (c != std::string::npos) port = authority.substr(c + 1);
    if (host.empty()) return "empty host";
    for (char ch : host) {
      auto b = static_cast<unsigned char>(ch);
      if (b < 0x20 || b == 0x7F || std::strchr(" #%/:<>?@[\\]^|", ch)) return "invalid domain character";
    }
    // Refuses a host that UTF-8 repair would change, and also one that already carries the
    // replacement character U+FFFD.
    if (repair_utf8(host) != host || host.find("\xEF\xBF\xBD") != std::string::npos) return "invalid domain character";
    if (ends_in_number(host) && !valid_ipv4(host)) return "invalid IPv4 address";
  }
  if (!port.empty()) {
    if (port.find_first_not_of("0123456789") != std::string::npos) return "invalid port number";
    // Leading zeros are skipped before the length test, so "00080" passes as 80. At most five
    // digits then reach stoul, which therefore cannot overflow; an empty port or one of zeros
    // alone is accepted.
    size_t digits = port.find_first_not_of('0');
    if (digits != std::string::npos && (port.size() - digits > 5 || std::stoul(port.substr(digits)) > 65535)) {
      return "invalid port number";
    }
  }
  return std::nullopt;
}

// Returns -1 for a character that is no hex digit; callers test for that before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns '+' into a blank as well as decoding percent escapes. UTF-8 is repaired only at the end,
// since one character may be spread over several escapes.
std::string form_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return repair_utf8(out);
}

void send_page(int fd, bool success) {
  std::string page = success ? OAUTH_SUCCESS_PAGE : OAUTH_FAILURE_PAGE;
  // The length counts the page's UTF-8 bytes, not its characters, as Content-Length requires.
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                       std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  size_t sent = 0;
  while (sent < answer.size()) {
    // A browser that has already closed the connection must give an error here rather than a
    // SIGPIPE that ends the process. send may also take only part of the answer, hence the loop.
    ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write is ignored
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

Status launch_default_browser(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    // The message is copied before g_error_free releases the memory it lives in.
    std::string text = err && err->message ? err->message : "既定のブラウザがありません";
    if (err) g_error_free(err);
    return fail(text);
  }
  return {};
}

Result<std::string> build_authorization_url(const std::string& endpoint, const std::string& client_id,
                                            const std::string& redirect_uri, const std::string& challenge,
                                            const std::string& state, const std::string& login_hint) {
  if (auto problem = url_problem(endpoint)) return fail(SIGNIN_URL_ERROR + *problem);
  std::string base = endpoint, fragment;
  // The fragment is taken off and put back at the end; parameters added after '#' would belong to
  // the fragment and never reach the server.
  if (size_t hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.erase(hash);
  }
  std::string query = form_urlencode({
      {"client_id", client_id},
      {"redirect_uri", redirect_uri},
      {"response_type", "code"},
      {"scope", GOOGLE_MAIL_SCOPE},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"access_type", "offline"},
      {"prompt", "consent"},
      {"state", state},
      {"login_hint", login_hint},
  });
  char sep = '?';
  // Keeps a query the endpoint already has: "/auth" gets '?', "/auth?x=1" gets '&', and "/auth?"
  // needs no separator.
  if (size_t q = base.find('?'); q != std::string::npos) sep = q + 1 == base.size() ? '\0' : '&';
  if (sep) base.push_back(sep);
  return base + query + fragment;
}

RedirectParams parse_redirect_request(std::string_view bytes) {
  std::string text = repair_utf8(bytes);
  // Only the request line matters; headers are ignored. "GET /?code=abc&state=xyz HTTP/1.1" yields
  // the target "/?code=abc&state=xyz", and an empty request keeps "/", which has no query and so
  // gives no parameters.
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();

  std::string target = "/";
  {
    static constexpr const char* kBlank = " \t\n\r\f\v";
    size_t first = line.find_first_not_of(kBlank);
    size_t first_end = first == std::string::npos ? std::string::npos : line.find_first_of(kBlank, first);
    size_t second = first_end == std::string::npos ? std::string::npos : line.find_first_not_of(kBlank, first_end);
    if (second != std::string::npos) target = line.substr(second, line.find_first_of(kBlank, second) - second);
  }

  RedirectParams params;
  std::string url = "http://127.0.0.1" + target;
  // The target comes from whoever connected and is glued straight to the host, so ":99999/" would
  // form a bad port; such a request yields no parameters.
  if (url_problem(url)) return params;
  size_t query_start = url.find('?', std::strlen("http://"));
  size_t fragment = url.find('#', std::strlen("http://"));
  // A '?' after '#' is part of the fragment and starts no query.
  if (query_start == std::string::npos || (fragment != std::string::npos && fragment < query_start)) return params;
  std::string_view query(url);
  query = query.substr(query_start + 1, fragment == std::string::npos ? std::string_view::npos
                                                                        : fragment - query_start - 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    // Pairs are split before decoding, so an escaped "%26" or "%3D" inside a value does not cut
    // it.
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    // A name without '=' gets an empty value, which still counts as present: "code" alone sets
    // code to "". When a name is repeated, the last one wins.
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (name == "code") params.code = value;
    else if (name == "state") params.state = value;
    else if (name == "error") params.error = value;
  }
  return params;
}

Result<TokenSet> oauth_exchange_code(const OAuthClient& client, const std::string& code,
                                     const std::string& redirect_uri, const std::string& verifier,
                                     const std::string& token_endpoint) {
  // The redirect address must be the one sent in the authorization request, and the verifier must
  // be the one its challenge was made from, or the server refuses the code.
  return oauth_read_token_response(http_post_form(token_endpoint, {
                                                                      {"client_id", client.client_id},
                                                                      {"client_secret", client.client_secret},
                                                                      {"code", code},
                                                                      {"code_verifier", verifier},
                                                                      {"grant_type", "authorization_code"},
                                                                      {"redirect_uri", redirect_uri},
                                                                  }));
}

Result<TokenSet> oauth_authorize_flow(const OAuthClient& client, const std::string& login_hint,
                                      const SignInOptions& options) {
  Pkce pkce = make_pkce();

  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return fail(SIGNIN_BIND_ERROR + errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system choose a free port; getsockname below reads back which one, for the
  // redirect address.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Listening starts before the browser opens, so a redirect that arrives before the accept loop
  // waits in the queue. The loopback address keeps other machines from connecting.
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return fail(SIGNIN_BIND_ERROR + errno_text(errno));
  }
  sockaddr_in bound{};
  socklen_t bound_len = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    return fail(SIGNIN_PORT_ERROR + errno_text(errno));
  }
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(ntohs(bound.sin_port));

  std::string state = make_oauth_state();
  auto url = build_authorization_url(options.authorization_endpoint, client.client_id, redirect_uri, pkce.challenge,
                                     state, login_hint);
  if (!url) return fail(url.error());

  if (auto opened = options.launch(*url); !opened) return fail(SIGNIN_BROWSER_ERROR + opened.error());

  // Without this accept4 would block and the deadline in the loop would never be looked at.
  int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(SIGNIN_NONBLOCK_ERROR + errno_text(errno));
  }

  // The clock starts after the browser has been launched, and a steady clock is unaffected by
  // changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + options.login_timeout;
  int conn_fd = -1;
  for (;;) {
    conn_fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (conn_fd >= 0) break;
    // Saved at once, because later calls may overwrite errno before the message is made.
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // Checked only when no connection is waiting, so one already queued is still taken after the
      // deadline. The sleep means the timeout can be noticed about 200 ms late.
      if (std::chrono::steady_clock::now() > deadline) return fail(SIGNIN_TIMEOUT);
      std::this_thread::sleep_for(std::chrono::milliseconds(OAUTH_ACCEPT_POLL_MS));
      continue;
    }
    return fail(SIGNIN_ACCEPT_ERROR + errno_text(err));
  }
  Fd conn(conn_fd);

  // accept4 does not pass O_NONBLOCK on; the receive bound keeps a silent peer from holding the flow.
  const auto wait_us = std::chrono::duration_cast<std::chrono::microseconds>(options.request_wait).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait_us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(wait_us % 1000000);
  // A zero timeout means wait forever to the socket, so a wait of zero becomes one microsecond.
  // 1500 ms is split into 1 s and 500000 µs.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  (void)::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  std::string request(OAUTH_REQUEST_READ_LIMIT, '\0');
  ssize_t n;
  do {
    n = ::recv(conn.get(), request.data(), request.size(), 0);
  } while (n < 0 && errno == EINTR);
  // A closed, silent or failed connection leaves an empty request, which ends as a missing code.
  request.resize(n > 0 ? static_cast<size_t>(n) : 0);

  RedirectParams params = parse_redirect_request(request);
  send_page(conn.get(), params.code.has_value());
  ::shutdown(conn.get(), SHUT_RDWR);

  // A refusal reported by the server comes before the missing code, which would hide its reason.
  if (params.error) return fail(SIGNIN_DENIED + *params.error);
  if (!params.code) return fail(SIGNIN_NO_CODE);
  // Ties the redirect to this sign-in: a missing or different state ends the flow before the code
  // is sent anywhere.
  if (!params.state || *params.state != state) return fail(SIGNIN_STATE_MISMATCH);
  return oauth_exchange_code(client, *params.code, redirect_uri, pkce.verifier, options.token_endpoint);
}

Status oauth_sign_in(const std::string& email, const std::string& account_id, const SignInOptions& options) {
  // Read before the browser opens, so that a deletion at any time during the sign-in shows as a
  // changed epoch.
  const uint64_t epoch = account_secrets_epoch(account_id);
  auto client = load_google_client();
  if (!client) return fail(SIGNIN_NO_CLIENT);
  auto tokens = oauth_authorize_flow(*client, email, options);
  if (!tokens) return fail(tokens.error());
  // Only the refresh token is kept from the answer, so a response without one cannot complete the
  // sign-in.
  if (!tokens->refresh_token) return fail(SIGNIN_NO_REFRESH_TOKEN);
  // The account's secrets were deleted while the browser was open: keep nothing for it.
  static constexpr const char* kAccountGone = "アカウントの資格情報はサインイン中に削除されました";
  if (account_secrets_epoch(account_id) != epoch) return fail(KEYCHAIN_STORE_ERROR + std::string(kAccountGone));
  auto stored = keychain_set(KEYCHAIN_OAUTH_REFRESH_SERVICE, account_id, *tokens->refresh_token);
  if (!stored) return stored;
  // Checked again because a deletion can fall between the first check and the store; the token
  // just written is then removed, so it does not outlive the deleted account's secrets.
  if (account_secrets_epoch(account_id) != epoch) {
    (void)keychain_delete(KEYCHAIN_OAUTH_REFRESH_SERVICE, account_id);
    return fail(KEYCHAIN_STORE_ERROR + std::string(kAccountGone));
  }
  return {};
}

}  // namespace brindlex
