/*
 * Sends a form to a token endpoint over libcurl and turns the answer into a TokenSet or an error
 * text. The post has three outcomes, which the reader handles differently: a transport failure, a
 * response whose body could not be read whole, and a complete response. The expiry is reckoned
 * from a time passed in; the overload without one takes the system clock.
 */
#include "credentials/credentials.h"
#include "text/text.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "net/https.h"

namespace brindlex {

// Encodes as application/x-www-form-urlencoded, byte by byte. For example, the UTF-8 text "a b/é"
// becomes "a+b%2F%C3%A9".
std::string form_urlencode(const FormFields& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto encode = [&](std::string_view text) {
    // Unsigned matters: with a signed char, bytes from 0x80 up would give a negative index into
    // kHex.
    for (unsigned char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
  };
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back('&');
    encode(fields[i].first);
    out.push_back('=');
    encode(fields[i].second);
  }
  return out;
}

namespace {

// libcurl may deliver the body in several pieces, so each is appended. Returning fewer bytes than
// were offered would abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Notes when the final header block is complete: from then on a response exists, even if its body
// never arrives whole. Interim 1xx blocks do not count.
size_t watch_headers(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  auto* state = static_cast<std::pair<long, bool>*>(user);
  if (line.starts_with("HTTP/")) {
    // In "HTTP/1.1 200 OK" the first space is at index 8 and the three characters after it give
    // 200. A line without a space gives 0, which never counts as a final response.
    size_t sp = line.find(' ');
    std::string code = sp == std::string_view::npos ? std::string() : std::string(line.substr(sp + 1, 3));
    state->first = std::strtol(code.c_str(), nullptr, 10);
    // A new status line starts a new header block, so the flag describes the latest block only.
    state->second = false;
  } else if ((line == "\r\n" || line == "\n") && state->first >= 200) {
    state->second = true;
  }
  return size * count;
}

}  // namespace

HttpOutcome http_post_form(const std::string& url, const FormFields& fields) {
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlHandle handle = https_handle(url, errbuf);
  if (!handle) return std::unexpected(std::string("HTTP クライアントを初期化できません"));
  CURL* curl = handle.get();
  std::string body = form_urlencode(fields);
  std::string received;
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the data, so body must live until the transfer is
  // over.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  std::pair<long, bool> head{0, false};
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, watch_headers);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle refers to the list during the transfer, so it is freed only afterwards. The status
  // is read before the handle is released.
  curl_slist_free_all(headers);
  handle.reset();

  if (rc != CURLE_OK) {
    // A response whose body broke off (short read, reset, TLS end without close_notify, stall) still
    // is a response with an unreadable body; one whose headers never came whole is a transport failure.
    if (head.second && status >= 200) return HttpResponse{status, std::nullopt};
    std::string description = curl_easy_strerror(rc);
    if (errbuf[0]) description += std::string(" (") + errbuf + ")";
    return std::unexpected(std::move(description));
  }
  return HttpResponse{status, std::move(received)};
}

namespace {
uint64_t now_unix_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0 instead of wrapping to a huge number.
  return secs.count() < 0 ? 0 : static_cast<uint64_t>(secs.count());
}
}  // namespace

Result<TokenSet> oauth_read_token_response(const HttpOutcome& outcome) {
  return oauth_read_token_response(outcome, now_unix_secs());
}

Result<TokenSet> oauth_read_token_response(const HttpOutcome& outcome, uint64_t now_secs) {
  if (!outcome) return fail(TOKEN_CONNECT_ERROR + outcome.error());
  const HttpResponse& response = *outcome;
  if (response.status >= 400 && response.status <= 599) {
    std::string text = response.body ? repair_utf8(*response.body) : std::string();
    return fail(TOKEN_HTTP_ERROR_PREFIX + std::to_string(response.status) + "): " + text);
  }
  nlohmann::json doc;
  try {
    // A body that did not arrive whole is read as empty text, which is not valid JSON, so it ends
    // in the parse error.
    doc = nlohmann::json::parse(response.body.value_or(std::string()));
  } catch (const std::exception& e) {
    return fail(TOKEN_PARSE_ERROR + std::string(e.what()));
  }
  // Valid JSON of another kind, such as an array, is reported like an object without the token.
  if (!doc.is_object()) return fail(TOKEN_NO_ACCESS_TOKEN);
  auto access = doc.find("access_token");
  if (access == doc.end() || !access->is_string()) return fail(TOKEN_NO_ACCESS_TOKEN);

  TokenSet tokens;
  tokens.access_token = access->get<std::string>();
  // Optional: when it is absent or not a string, the field stays unset and resolve_credentials
  // leaves the stored token alone.
  if (auto refresh = doc.find("refresh_token"); refresh != doc.end() && refresh->is_string()) {
    tokens.refresh_token = refresh->get<std::string>();
  }
  uint64_t lifetime = DEFAULT_TOKEN_LIFETIME_SECS;
  // A negative, fractional or quoted value does not count as unsigned and leaves the default
  // lifetime.
  if (auto expires = doc.find("expires_in"); expires != doc.end() && expires->is_number_unsigned()) {
    uint64_t v = expires->get<uint64_t>();
    // The margin makes the token count as expired early. A lifetime of margin plus 10 leaves 10
    // seconds; one at or below the margin leaves 0.
    lifetime = v > TOKEN_EXPIRY_MARGIN_SECS ? v - TOKEN_EXPIRY_MARGIN_SECS : 0;
  }
  // Saturates at the maximum, because a wrapped sum would look like a time long past.
  tokens.expires_at = now_secs > UINT64_MAX - lifetime ? UINT64_MAX : now_secs + lifetime;
  return tokens;
}

}  // namespace brindlex
