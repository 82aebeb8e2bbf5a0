/*
 * Bytes read from a connection pass through here into Beast's parser, whose body pieces
 * RequestBody::reader stores or merely counts. The caller asks read_room how much to read, gives
 * parse_some all that waits and drops the bytes reported as used; the rest counts as held next
 * time.
 */
#include "mcp/http_read.h"

#include <algorithm>
#include <exception>

namespace brindlex {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t READ_PIECE = 64 * 1024;
constexpr std::uint64_t RESERVE_MOST = 2'097'152;

std::size_t limit_of(const RequestParser& parser) {
  return parser.is_header_done() ? MCP_TRAILER_LIMIT : MCP_HEADER_LIMIT;
}

}  // namespace

void RequestBody::reader::init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
  ec = {};
  // The declared length is within the body limit by now (the connection refuses a longer one first).
  if (length && body_.keep) body_.text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, RESERVE_MOST)));
}

std::size_t RequestBody::reader::take(boost::asio::const_buffer piece) {
  if (body_.keep) body_.text.append(static_cast<const char*>(piece.data()), piece.size());
  if (body_.counts) (body_.keep ? body_.counts->kept : body_.counts->dropped).fetch_add(piece.size(), std::memory_order_relaxed);
  return piece.size();
}

ParseStep parse_some(RequestParser& parser, boost::asio::const_buffer input) {
  ParseStep step;
  // Noted before the put, which may itself finish the head: the trailer limit applies only to
  // input offered after it.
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
  // With 60,000 bytes held of 65,536, the room is 5,536; the check for zero also keeps the
  // unsigned subtraction from wrapping.
  return held >= limit ? 0 : std::min(READ_PIECE, limit - held);
}

}  // namespace brindlex
