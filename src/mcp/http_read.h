#pragma once
// How the endpoint hands request bytes to Beast's parser (pure: no I/O). The connection and the
// fuzz harness both go through parse_some, so no request bytes reach the parser elsewhere.
#include <utility>  // before asio

#include <cstddef>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace brindlex {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The most bytes a request head may take.
inline constexpr std::size_t MCP_HEADER_LIMIT = 64 * 1024;
// The most bytes after the head that may wait unparsed for more: a chunk-size line with its
// extensions, or the whole trailer, which the parser takes only once it has arrived entire.
inline constexpr std::size_t MCP_TRAILER_LIMIT = 64 * 1024;

struct ParseStep {
  std::size_t used = 0;          // bytes of the input the parser took
  boost::beast::error_code ec;   // need_more: the parser waits for more than the input holds
  std::string failure;           // the description of a failure other than need_more
};

// One put of `input` into the parser. Beast throws on a field longer than its 16-bit length (a
// trailer field can be); that throw ends here as a failure. Past the head, input the parser leaves
// waiting that reaches MCP_TRAILER_LIMIT fails with header_limit, as a head beyond its limit does.
ParseStep parse_some(RequestParser& parser, boost::asio::const_buffer input);

// How many bytes the connection may read next with `held` bytes waiting unparsed: the waiting
// bytes never grow beyond the limit of the part being read.
std::size_t read_room(const RequestParser& parser, std::size_t held);

}  // namespace brindlex
