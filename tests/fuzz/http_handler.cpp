// The assistant server's HTTP handling on arbitrary request bytes: the HTTP/1.1 parser as the
// connection feeds it (parse_some, with what may wait unparsed bounded as on the socket), then
// routing, token check, JSON parse and dispatch (mail operations faked).
// The fake token is "t": inputs carrying "Authorization: Bearer t" reach the dispatcher.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "mcp/http_read.h"
#include "mcp/mcp_fixture.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static brindlex::testing::Harness* harness = [] {
    auto* h = new brindlex::testing::Harness();
    h->state.token = "t";
    h->with_account();
    return h;
  }();
  brindlex::RequestParser parser;
  parser.header_limit(brindlex::MCP_HEADER_LIMIT);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::asio::const_buffer rest(data, size);
  brindlex::ParseStep step;
  // The connection reads the head alone first, then the body with the body limit; it never holds
  // more unparsed bytes than a part's limit, so neither is the parser given more here.
  for (bool whole : {false, true}) {
    parser.eager(whole);
    if (whole) {
      parser.body_limit(brindlex::MCP_BODY_LIMIT);
      // As on the socket: only a head with the right token keeps its body.
      brindlex::Request head;
      for (const auto& field : parser.get()) head.headers.emplace_back(field.name_string(), field.value());
      parser.get().body().keep = brindlex::has_right_token(head, harness->state.token);
    }
    std::size_t limit = whole ? brindlex::MCP_TRAILER_LIMIT : brindlex::MCP_HEADER_LIMIT;
    while (!(whole ? parser.is_done() : parser.is_header_done())) {
      step = brindlex::parse_some(parser, boost::asio::const_buffer(rest.data(), std::min(rest.size(), limit)));
      rest += step.used;
      // need_more here: the input has ended (a full window fails with header_limit instead).
      if (step.ec || step.used == 0) break;
    }
    if (step.ec) break;
  }
  // End of input: only a parser that has seen bytes may be told (Beast asserts otherwise).
  if (step.ec == http::error::need_more && parser.got_some() && !parser.is_done()) {
    step.ec = {};
    parser.put_eof(step.ec);
    if (step.ec) step.failure = step.ec.message();
  }
  if (!parser.is_header_done()) return 0;
  brindlex::Request request;
  const auto& head = parser.get();
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) request.headers.emplace_back(field.name_string(), field.value());
  if (step.ec == http::error::body_limit) {
    request.body_state = brindlex::BodyState::too_large;
  } else if (step.ec) {
    request.body_state = brindlex::BodyState::failed;
    request.body_error = step.failure;
  } else if (!parser.is_done()) {
    request.body_state = brindlex::BodyState::failed;
    request.body_error = "partial message";
  } else {
    request.body = parser.get().body().text;
  }
  auto reply = brindlex::testing::run_sync(brindlex::handle(request, harness->state));
  if (reply.status < 200 || reply.status > 599) __builtin_trap();
  return 0;
}
