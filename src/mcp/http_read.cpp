#include "mcp/http_read.h"

#include <algorithm>
#include <exception>

namespace brindlex {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t kReadPiece = 64 * 1024;

std::size_t limit_of(const RequestParser& parser) {
  return parser.is_header_done() ? MCP_TRAILER_LIMIT : MCP_HEADER_LIMIT;
}

}  // namespace

ParseStep parse_some(RequestParser& parser, boost::asio::const_buffer input) {
  ParseStep step;
  bool header_done = parser.is_header_done();
  try {
    step.used = parser.put(input, step.ec);
  } catch (const std::exception& e) {
    step.ec = http::error::bad_field;
    step.failure = e.what();
    return step;
  }
  if (step.ec == http::error::need_more && header_done && input.size() - step.used >= MCP_TRAILER_LIMIT)
    step.ec = http::error::header_limit;
  if (step.ec && step.ec != http::error::need_more) step.failure = step.ec.message();
  return step;
}

std::size_t read_room(const RequestParser& parser, std::size_t held) {
  std::size_t limit = limit_of(parser);
  return held >= limit ? 0 : std::min(kReadPiece, limit - held);
}

}  // namespace brindlex
