// The assistant server's HTTP handling on arbitrary request bytes: the HTTP/1.1 parser as the
// connection uses it, then routing, token check, JSON parse and dispatch (mail operations faked).
// The fake token is "t": inputs carrying "Authorization: Bearer t" reach the dispatcher.
#include <cstdint>
#include <limits>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mcp/mcp_fixture.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static brindlex::testing::Harness* harness = [] {
    auto* h = new brindlex::testing::Harness();
    h->state.token = "t";
    h->with_account();
    return h;
  }();
  http::request_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(brindlex::MCP_BODY_LIMIT);
  parser.eager(true);
  boost::beast::error_code ec;
  boost::asio::const_buffer rest(data, size);
  while (rest.size() > 0 && !parser.is_done()) {
    std::size_t used = parser.put(rest, ec);
    if (ec || used == 0) break;
    rest += used;
  }
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (!parser.is_header_done()) return 0;
  brindlex::Request request;
  const auto& head = parser.get();
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) request.headers.emplace_back(field.name_string(), field.value());
  if (ec == http::error::body_limit) {
    request.body_state = brindlex::BodyState::too_large;
  } else if (ec && ec != http::error::need_more) {
    request.body_state = brindlex::BodyState::failed;
    request.body_error = ec.message();
  } else if (!parser.is_done()) {
    request.body_state = brindlex::BodyState::failed;
    request.body_error = "partial message";
  } else {
    request.body = parser.get().body();
  }
  auto reply = brindlex::testing::run_sync(brindlex::handle(request, harness->state));
  if (reply.status < 200 || reply.status > 599) __builtin_trap();
  return 0;
}
