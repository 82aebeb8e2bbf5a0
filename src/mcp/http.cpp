/*
 * Answers HTTP requests to the MCP endpoint. handle first runs precheck, which needs only the
 * request's head and settles path, method and Origin. answer_request then looks at how reading the
 * body ended, checks size and token, parses the JSON and passes each request on to
 * mcp_answer_request. A single request or a batch gives one JSON reply, or 202 with no body when
 * nothing called for an answer. Errors inside the JSON-RPC layer still travel with status 200.
 */
#include "mcp/mcp.h"
#include "text/text.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

namespace brindlex {
namespace {

using nlohmann::json;

constexpr int MAX_DEPTH = 127;

Reply empty(unsigned status) { return Reply{status, std::nullopt, {}, {}}; }

Reply plain(unsigned status, std::string text) {
  return Reply{status, std::string_view("text/plain; charset=utf-8"), std::move(text), {}};
}

Reply json_reply(const json& value) { return Reply{200, std::string_view("application/json"), dump_compact(value), {}}; }

// The path of the request target. RFC 9112 3.2.2: a server must accept the absolute form
// ("http://127.0.0.1:PORT/mcp") as well as the usual origin form ("/mcp").
std::string_view path_of(std::string_view target) {
  if (!target.starts_with('/')) {
    auto authority = target.find("://");
    if (authority != std::string_view::npos) {
      auto path = target.find_first_of("/?", authority + 3);
      target = path == std::string_view::npos ? std::string_view() : target.substr(path);
    }
  }
  return target.substr(0, target.find('?'));
}

// The first authorization header, counted only when every byte is a tab or visible ASCII/blank.
std::string_view authorization_value(const Request& r) {
  for (const auto& [name, value] : r.headers) {
    if (!ascii_iequals(name, "authorization")) continue;
    bool clean = std::all_of(value.begin(), value.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return u == '\t' || (u >= 0x20 && u <= 0x7e);
    });
    // The view points into the request, which must outlive it. An unfit value counts as none, and
    // later authorization headers are not tried.
    return clean ? std::string_view(value) : std::string_view();
  }
  return {};
}

// Compared without an early exit so the answer time does not reveal how much of the token matched.
bool token_matches(std::string_view presented, const std::string& token) {
  constexpr std::string_view scheme = "Bearer ";
  if (presented.size() != scheme.size() + token.size()) return false;
  // Both parts are compared in full and joined with |=, so a wrong scheme does not skip the token
  // comparison. The scheme has to match exactly, capital B included.
  int differ = CRYPTO_memcmp(presented.data(), scheme.data(), scheme.size());
  differ |= CRYPTO_memcmp(presented.data() + scheme.size(), token.data(), token.size());
  return differ == 0;
}

// Counts open brackets in the raw text before a value is built: 127 levels pass, the 128th is
// refused. Brackets inside strings do not count, so {"a":"[["} has depth 1.
bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > MAX_DEPTH) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string dump_compact(const json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

void append_compact(std::string& out, const json& value) {
  // Writing through the serializer appends straight to out, and the replace handler puts U+FFFD
  // for invalid UTF-8 where the default would throw.
  nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

std::optional<json> parse_body(std::string_view body) {
  if (too_deep(body)) return std::nullopt;
  json value = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool is_loopback_origin(std::string_view origin) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view scheme = origin.substr(0, sep);
  if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return false;
  std::string_view rest = origin.substr(sep + 3);
  std::string_view host;
  std::string_view tail;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay in host, because the colons of an IPv6 address would otherwise look like
    // the start of a port.
    host = rest.substr(0, close + 1);
    tail = rest.substr(close + 1);
  } else {
    auto colon = rest.find(':');
    host = rest.substr(0, colon);
    tail = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
  }
  if (!tail.empty()) {
    // A tail must be a colon and one to five digits, hence two to six characters.
    if (tail.front() != ':' || tail.size() < 2 || tail.size() > 6) return false;
    if (!std::all_of(tail.begin() + 1, tail.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  }
  return host == "127.0.0.1" || ascii_iequals(host, "localhost") || host == "[::1]";
}

bool has_right_token(const Request& head, const std::string& token) {
  return token_matches(authorization_value(head), token);
}

std::optional<Reply> precheck(const Request& head) {
  if (path_of(head.target) != "/mcp") return empty(404);
  if (head.method != "POST") {
    Reply r = empty(405);
    r.headers.emplace_back("allow", "POST");
    return r;
  }
  // A browser page elsewhere must not reach the endpoint through DNS rebinding; native clients send no Origin.
  for (const auto& [name, value] : head.headers) {
    if (ascii_iequals(name, "origin") && !is_loopback_origin(value)) return plain(403, "forbidden");
  }
  return std::nullopt;
}

asio::awaitable<Reply> handle(const Request& request, McpState& state) {
  if (auto early = precheck(request)) co_return *early;
  co_return co_await answer_request(request, state);
}

asio::awaitable<Reply> answer_request(const Request& request, McpState& state) {
  // Only a completely read body goes further; the other states are answered here, before the token
  // is looked at.
  switch (request.body_state) {
    case BodyState::too_large:
      co_return plain(413, "Failed to buffer the request body: length limit exceeded");
    case BodyState::timed_out:
      co_return plain(400, "Failed to buffer the request body: timed out");
    case BodyState::failed:
      co_return plain(400, "Failed to buffer the request body: " + request.body_error);
    case BodyState::not_read:
      co_return plain(400, "Failed to buffer the request body: body not read");
    case BodyState::complete:
      break;
  }
  if (request.body.size() > MCP_BODY_LIMIT)
    co_return plain(413, "Failed to buffer the request body: length limit exceeded");
  if (!has_right_token(request, state.token)) co_return plain(401, "unauthorized");

  auto value = parse_body(request.body);
  // The id is null because a body that cannot be parsed has none to give back.
  if (!value) co_return json_reply(mcp_error_response(nullptr, -32700, "Parse error"));

  std::string body;
  if (value->is_array()) {
    // The answers' texts are joined as the array's compact form would write them; once they hold the
    // limit, the remaining elements are not run.
    body = "[";
    std::size_t count = 0;
    for (const auto& element : *value) {
      // Marks the end of the answers so far. An element without an answer is cut back to here,
      // which also removes the comma just added.
      std::size_t mark = body.size();
      if (count > 0) body.push_back(',');
      bool answered = co_await mcp_answer_request(state, element, body);
      if (!answered) {
        body.resize(mark);
        continue;
      }
      ++count;
      // Counts the opening bracket and commas too. Reaching the limit replaces the whole batch by
      // one error, even when this was the last element.
      if (body.size() >= state.limits.batch_answer_bytes) {
        json too_large = mcp_error_response(nullptr, -32600, "Batch answer too large");
        co_return json_reply(too_large);
      }
    }
    // Reached when no element had an answer, and also for an empty array.
    if (count == 0) co_return empty(202);
    body.push_back(']');
  } else {
    bool answered = co_await mcp_answer_request(state, *value, body);
    if (!answered) co_return empty(202);
  }
  co_return Reply{200, std::string_view("application/json"), std::move(body), {}};
}

}  // namespace brindlex
