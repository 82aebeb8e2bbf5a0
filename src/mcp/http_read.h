#pragma once
// How the endpoint hands request bytes to Beast's parser (pure: no I/O). The connection and the
// fuzz harness both go through parse_some, so no request bytes reach the parser elsewhere.
#include <utility>  // before asio

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace brindlex {

// What the connections of one server have done with request-body bytes; tests and benchmarks read it.
struct BodyCounts {
  std::atomic<std::uint64_t> kept{0};     // stored for the handler
  std::atomic<std::uint64_t> dropped{0};  // counted against the limit and let go as they came
};

// A request body as the parser fills it. Only a request whose head has the right token keeps its
// bytes; any other's are counted and dropped, so a peer without the token holds no body memory.
struct RequestBody {
  struct value_type {
    std::string text;
    bool keep = true;
    BodyCounts* counts = nullptr;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec);
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      std::size_t taken = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) taken += take(b);
      ec = {};
      return taken;
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    std::size_t take(boost::asio::const_buffer piece);
    value_type& body_;
  };
};

using RequestParser = boost::beast::http::request_parser<RequestBody>;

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
