#include "mcp/http_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace brindlex {
namespace {

namespace http = boost::beast::http;

// A chunked request with one chunk and the given trailer.
std::string chunked_with_trailer(const std::string& trailer) {
  return "POST /mcp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n[1,2]\r\n0\r\n" + trailer + "\r\n";
}

// Head first, then the rest in one put, as the connection does once both have arrived.
ParseStep parse_whole(const std::string& raw) {
  RequestParser parser;
  parser.header_limit(MCP_HEADER_LIMIT);
  parser.eager(false);
  ParseStep step = parse_some(parser, boost::asio::buffer(raw));
  if (step.ec || !parser.is_header_done()) return step;
  parser.eager(true);
  std::size_t head = step.used;
  step = parse_some(parser, boost::asio::buffer(raw.data() + head, raw.size() - head));
  if (!step.ec && !parser.is_done()) step.failure = "not done";
  return step;
}

// What the parser makes of a trailer: a field beyond Beast's 16-bit length is a failure, never a
// throw; waiting bytes at the limit fail as a head beyond its limit; a small trailer is read.
TEST(ParseSome, TrailersEndInAFailureOrAreRead) {
  struct Case {
    const char* name;
    std::string raw;
    http::error ec;  // none: read whole
    std::string failure;
  };
  const std::string big(65'535, 'a');
  const Case cases[] = {
      {"a small trailer", chunked_with_trailer("X-T: 1\r\n"), {}, ""},
      {"a field value of 65,535 bytes, all at once", chunked_with_trailer("X-T: " + big + "\r\n"), http::error::bad_field,
       "field value too large"},
      {"a trailer not yet ended, at the limit", chunked_with_trailer("X-T: " + big + big).substr(0, 70'000),
       http::error::header_limit, "header limit exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseStep step = parse_whole(c.raw);
    if (c.failure.empty()) {
      EXPECT_FALSE(step.ec) << step.ec.message();
      EXPECT_EQ(step.failure, "");
    } else {
      EXPECT_EQ(step.ec, c.ec) << step.ec.message();
      EXPECT_EQ(step.failure, c.failure);
    }
  }
}

// The connection never reads so far that more than a part's limit waits unparsed.
TEST(ParseSome, ReadRoomKeepsWaitingBytesWithinTheLimit) {
  RequestParser parser;
  EXPECT_EQ(read_room(parser, 0), 64u * 1024);
  EXPECT_EQ(read_room(parser, MCP_HEADER_LIMIT - 10), 10u);
  EXPECT_EQ(read_room(parser, MCP_HEADER_LIMIT), 0u);
}

}  // namespace
}  // namespace brindlex
