#include "mcp/mcp.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace brindlex {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kLingerLimit = 8 * 1024 * 1024;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, McpState state)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), state_(std::move(state)) {}

  // Runs on the socket's strand, like run(). A connection that is not running a request closes at
  // once; one that is finishes it and then closes.
  void stop() {
    stopping_ = true;
    if (!running_) close_now();
  }

  // Closed by the server to admit a newer connection (runs on the socket's strand).
  void evict() { close_now(); }

  // Whether the connection was closed or is being closed (read from the server's strand).
  bool closed() const { return closed_; }
  // Whether a whole request head ever arrived (read from the server's strand).
  bool headed() const { return headed_; }
  // Marks the connection as chosen for closing; false when it was already.
  bool claim_close() { return !closed_.exchange(true); }

  // The coroutine owns its session.
  static asio::awaitable<void> run(std::shared_ptr<Session> self) { co_await self->serve(); }

  asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  void close_now() {
    closed_ = true;
    beast::error_code ignored;
    timer_.cancel();
    socket_.cancel(ignored);
    socket_.close(ignored);
  }

  // Cancels the socket's pending operations when `limit` passes before disarm(); `timed_out_` tells.
  void arm(std::chrono::milliseconds limit) {
    timed_out_ = false;
    unsigned generation = ++generation_;
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this(), generation](beast::error_code e) {
      if (e || generation != self->generation_) return;
      self->timed_out_ = true;
      beast::error_code ignored;
      self->socket_.cancel(ignored);
    });
  }
  void disarm() {
    ++generation_;
    timer_.cancel();
  }

  asio::awaitable<void> serve() {
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    beast::flat_buffer buffer;
    bool first = true;
    while (!stopping_ && !closed_) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      // The body limit is applied once the head has been routed (see below).
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      // The first head must come soon; later ones may wait for the keep-alive time.
      arm(first ? state_.limits.head : state_.limits.idle);
      first = false;
      co_await http::async_read_header(socket_, buffer, parser, asio::redirect_error(use_awaitable, ec));
      disarm();
      if (ec || stopping_ || closed_) break;
      headed_ = true;

      Request request;
      const auto& head = parser.get();
      request.method = std::string(head.method_string());
      request.target = std::string(head.target());
      for (const auto& field : head) request.headers.emplace_back(field.name_string(), field.value());
      unsigned version = head.version();
      bool keep_alive = head.keep_alive();
      bool close_after = false;

      // The head is checked once: it either decides the answer alone or lets the body be read.
      std::optional<Reply> early = precheck(request);
      if (early) {
        request.body_state = BodyState::not_read;
        // An unread body would be taken for the next request.
        if (!parser.is_done()) close_after = true;
      } else {
        auto length = parser.content_length();
        if (length && *length > MCP_BODY_LIMIT) {
          request.body_state = BodyState::too_large;
          close_after = true;
        } else {
          if (!parser.is_done() && beast::iequals(head[http::field::expect], "100-continue")) {
            http::response<http::empty_body> cont{http::status::continue_, version};
            co_await http::async_write(socket_, cont, asio::redirect_error(use_awaitable, ec));
            if (ec) break;
          }
          parser.body_limit(MCP_BODY_LIMIT);
          arm(state_.limits.body);
          co_await http::async_read(socket_, buffer, parser, asio::redirect_error(use_awaitable, ec));
          disarm();
          if (stopping_ || closed_) break;
          if (ec == http::error::body_limit) {
            request.body_state = BodyState::too_large;
            close_after = true;
          } else if (ec) {
            request.body_state = timed_out_ ? BodyState::timed_out : BodyState::failed;
            if (!timed_out_) request.body_error = ec.message();
            close_after = true;
          } else {
            request.body = std::move(parser.get().body());
          }
        }
      }

      running_ = true;
      // Not a conditional expression: g++ 12 destroys a co_await operand of ?: twice.
      Reply reply;
      if (early) reply = std::move(*early);
      else reply = co_await answer_request(request, state_);

      http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
      if (reply.content_type) res.set(http::field::content_type, *reply.content_type);
      for (const auto& [name, value] : reply.headers) res.set(name, value);
      res.body() = std::move(reply.body);
      res.keep_alive(keep_alive && !close_after && !stopping_);
      res.prepare_payload();
      bool again = res.keep_alive();
      co_await http::async_write(socket_, res, asio::redirect_error(use_awaitable, ec));
      running_ = false;
      if (ec || closed_) break;
      if (!again) {
        if (close_after && !stopping_) co_await linger();
        break;
      }
    }
    closed_ = true;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }

  // After refusing a body we did not read, the client may still be sending it. Closing at once would
  // reset the connection and could destroy our answer in the client's buffers, so read and drop
  // what still comes, within bounds, before closing.
  asio::awaitable<void> linger() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    arm(std::chrono::seconds(2));
    std::vector<char> sink(64 * 1024);
    std::size_t total = 0;
    while (total < kLingerLimit && !stopping_) {
      std::size_t n = co_await socket_.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      total += n;
    }
    disarm();
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  McpState state_;
  unsigned generation_ = 0;
  bool timed_out_ = false;
  bool stopping_ = false;
  bool running_ = false;  // between a whole request and the end of writing its answer
  std::atomic<bool> closed_{false};
  std::atomic<bool> headed_{false};
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(tcp::acceptor acceptor, McpState state)
      : strand_(asio::make_strand(acceptor.get_executor())),
        acceptor_(std::move(acceptor)),
        timer_(strand_),
        state_(std::move(state)) {}

  void start() {
    asio::co_spawn(strand_, accept_loop(shared_from_this()), asio::detached);
  }

  void shutdown() {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->stopping_) return;
      self->stopping_ = true;
      beast::error_code ignored;
      self->acceptor_.close(ignored);
      self->timer_.cancel();
      for (auto& weak : self->sessions_) {
        if (auto s = weak.lock()) asio::post(s->executor(), [s] { s->stop(); });
      }
      self->sessions_.clear();
    });
  }

 private:
  // Makes room for one more connection: at the cap, the oldest connection that never sent a whole
  // request head is closed. False when every open connection has sent one (the newcomer is refused).
  bool admit() {
    std::erase_if(sessions_, [](const std::weak_ptr<Session>& w) {
      auto s = w.lock();
      return !s || s->closed();
    });
    if (sessions_.size() < state_.limits.max_connections) return true;
    for (auto& weak : sessions_) {
      auto s = weak.lock();
      if (!s || s->headed() || !s->claim_close()) continue;
      asio::post(s->executor(), [s] { s->evict(); });
      return true;
    }
    return false;
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self) {
    auto& acceptor = self->acceptor_;
    for (;;) {
      tcp::socket socket(asio::make_strand(acceptor.get_executor()));
      beast::error_code ec;
      co_await acceptor.async_accept(socket, asio::redirect_error(use_awaitable, ec));
      if (self->stopping_) break;
      if (ec) {
        // A failure of the one connection being accepted: go on at once; anything else
        // (out of descriptors, ...) gets a pause so the loop does not spin.
        if (ec == asio::error::connection_aborted || ec == asio::error::connection_refused ||
            ec == asio::error::connection_reset)
          continue;
        self->timer_.expires_after(std::chrono::seconds(1));
        co_await self->timer_.async_wait(asio::redirect_error(use_awaitable, ec));
        if (self->stopping_) break;
        continue;
      }
      if (!self->admit()) {
        socket.close(ec);
        continue;
      }
      auto session = std::make_shared<Session>(std::move(socket), self->state_);
      self->sessions_.push_back(session);
      asio::co_spawn(session->executor(), Session::run(session), asio::detached);
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer timer_;
  McpState state_;
  bool stopping_ = false;  // touched on strand_ only
  std::vector<std::weak_ptr<Session>> sessions_;  // in order of arrival
};

}  // namespace

std::function<void()> mcp_serve(tcp::acceptor acceptor, McpState state) {
  auto server = std::make_shared<Server>(std::move(acceptor), std::move(state));
  server->start();
  return [server] { server->shutdown(); };
}

}  // namespace brindlex
