#include "mcp/mcp.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mcp/http_read.h"
#include "runtime/runtime.h"

namespace brindlex {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;
// The connection's socket names the io_context's own executor: every operation on it then skips the
// type-erased executor's copies.
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

constexpr std::size_t LINGER_LIMIT = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds LINGER_TIME{2000};
// After stop, an answer being written may wait this long for the peer to read on: long enough for
// a reader on a busy machine, short enough that a reader that stalls does not hold the stop.
constexpr std::chrono::milliseconds WRITE_GRACE_AFTER_STOP{5000};
constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();
// A writer whose reader has taken no byte for this long may be closed to keep the answers held
// within their budget; one whose reader takes bytes more often is reading, however slowly.
constexpr std::chrono::milliseconds STALLED{1000};
// How often an answer waiting for the budget looks again.
constexpr std::chrono::milliseconds BUDGET_POLL{10};

int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }
int64_t after(std::chrono::milliseconds limit) { return ticks(Clock::now() + limit); }

class Session;

using Response = http::response<http::string_body>;

// A request whose head has been read, and what its answer depends on besides the body.
struct Head {
  Request request;
  unsigned version = 11;
  bool keep_alive = false;
  bool close_after = false;    // the connection ends after the answer: a body left unread or refused
  std::optional<Reply> early;  // the answer the head decides alone
};

// An answer already decided, to be awaited like one being made.
asio::awaitable<Reply> ready(Reply reply) { co_return reply; }

// The HTTP answer of a reply; `keep` says whether the connection stays open after it.
Response to_response(Reply reply, unsigned version, bool keep) {
  Response res{static_cast<http::status>(reply.status), version};
  if (reply.content_type)
    res.set(http::field::content_type, beast::string_view(reply.content_type->data(), reply.content_type->size()));
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  res.body() = std::move(reply.body);
  res.keep_alive(keep);
  res.prepare_payload();
  return res;
}

// The answers that the connections of one server are writing, bounded in bytes in all. Beyond the
// limit, writers whose readers have taken nothing for STALLED are closed, the stalest first, until
// the rest fit; a writer whose reader keeps taking bytes is never closed for the budget, so an
// answer that enters over it is written anyway. What goes beyond the limit thus belongs to readers
// that are reading, or to writers younger than STALLED that have yet to show which they are: while
// such young writers hold the budget over its limit, the next answers wait before they are made, so
// peers that never read cannot pile up answers faster than they are found out.
class WriteBudget {
 public:
  explicit WriteBudget(std::size_t limit) : limit_(limit) {}
  void enter(Session* writer, std::size_t bytes);
  void leave(Session* writer);
  // Enforces the limit on the writers that have stalled meanwhile.
  void sweep(int64_t now);
  // Whether an answer may be made now: the answers held fit, or every writer over the limit has
  // been writing for STALLED and is still making progress.
  bool may_answer();

 private:
  void trim(int64_t now);  // under mutex_

  std::mutex mutex_;
  std::size_t limit_;
  std::size_t held_ = 0;           // under mutex_
  std::atomic<bool> over_{false};  // held_ > limit_, written under mutex_
  std::vector<Session*> writers_;  // under mutex_; each leaves before it ends
};

// Where a connection is. The connection's coroutine sets it; the server reads it to enforce the
// time limits, to choose which connection makes room at the cap, and to stop.
enum class Phase : uint8_t {
  awaiting_head,  // never sent a head, or idle between requests: may be closed to admit another
  reading_body,   // has sent a head; its body must arrive in time
  answering,      // the answer is being made (a tool may wait for mail): no limit
  writing,        // the answer is being sent: it must make progress
  closing,        // lingering after a refused body, then closed
};

// One connection. Its coroutine is the only one that touches the socket object; every other thread
// reaches it only through the atomics and wake(), which shuts the descriptor down so that the
// coroutine's pending operation completes. The time limits are deadlines stored here and checked
// by the server's sweep, so a request costs no timer operations.
class Session {
  friend class WriteBudget;

 public:
  Session(Socket socket, const McpState& state, std::shared_ptr<WriteBudget> budget)
      : socket_(std::move(socket)), fd_(socket_.native_handle()), state_(state), budget_(std::move(budget)) {}

  // A failure inside one connection (a library that throws, memory) closes that connection alone.
  static asio::awaitable<void> run(std::shared_ptr<Session> self) {
    try {
      co_await self->serve();
    } catch (...) {
      log_failure("assistant server: a connection failed and was closed", std::current_exception());
    }
    self->finish();
  }

  // ---- called from the server (any thread) ----

  Phase phase() const { return phase_.load(std::memory_order_acquire); }
  bool gone() const { return done_.load(std::memory_order_acquire) || claimed_.load(std::memory_order_acquire); }
  // When the connection last began to wait for a head: the one waiting longest makes room first.
  int64_t waiting_since() const { return since_.load(std::memory_order_relaxed); }
  // Marks the connection as chosen for closing; false when it was already.
  bool claim() { return !claimed_.exchange(true); }
  // Whether the server may close it to admit another: it waits for a head, or its request lacks the
  // right token (then it is about to be refused anyway) and is not being answered.
  bool evictable() const {
    Phase p = phase();
    if (p == Phase::awaiting_head) return true;
    return p != Phase::answering && !authorized_.load(std::memory_order_acquire);
  }
  // When its answer last made write progress, while it writes one.
  int64_t progress() const { return progress_.load(std::memory_order_relaxed); }
  // Whether its reader has taken bytes since the last look, though no write completed meanwhile: the
  // system's send buffer can hold the rest of an answer for longer than a write waits, while the
  // reader drains it. Counts as progress at `now`. Under the budget's lock.
  bool drained_since_last_look(int64_t now) {
    int queued = 0;
    if (ioctl(fd_, SIOCOUTQ, &queued) != 0) return false;
    const bool drained = queued_seen_ >= 0 && queued < queued_seen_;
    queued_seen_ = queued;
    if (drained) progress_.store(now, std::memory_order_relaxed);
    return drained;
  }

  // Closes the connection to admit a newer one.
  void evict() { wake(SHUT_RDWR); }

  // A connection waiting for a head or a body closes at once; one making or sending its answer
  // finishes it, sends it and then closes (a reader that stalls gets only a short grace).
  void stop() {
    stopping_.store(true, std::memory_order_seq_cst);
    Phase p = phase_.load(std::memory_order_seq_cst);
    if (p != Phase::answering && p != Phase::writing) wake(SHUT_RDWR);
  }

  // Acts on a passed deadline: a late body gets its refusal, anything else is closed.
  void enforce(int64_t now) {
    if (stopping() && phase() == Phase::writing &&
        now >= progress() + std::chrono::duration_cast<Clock::duration>(WRITE_GRACE_AFTER_STOP).count()) {
      wake(SHUT_RDWR);
      return;
    }
    int64_t deadline = deadline_.load(std::memory_order_acquire);
    if (now < deadline) return;
    // Only the deadline seen is cleared; a newer one set meanwhile stands.
    if (!deadline_.compare_exchange_strong(deadline, NEVER)) return;
    if (phase() == Phase::reading_body) {
      timed_out_.store(true, std::memory_order_release);
      wake(SHUT_RD);
    } else {
      wake(SHUT_RDWR);
    }
  }

 private:
  void enter(Phase p, int64_t deadline) {
    deadline_.store(deadline, std::memory_order_release);
    phase_.store(p, std::memory_order_seq_cst);
  }

  void wake(int how) {
    std::lock_guard lock(fd_lock_);
    if (!fd_closed_) ::shutdown(fd_, how);
  }

  void close() {
    beast::error_code ignored;
    std::lock_guard lock(fd_lock_);
    fd_closed_ = true;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  bool stopping() const { return stopping_.load(std::memory_order_seq_cst); }

  void finish() {
    budget_->leave(this);
    done_.store(true, std::memory_order_release);
    close();
  }

  // Reads until the parser has the head (whole = false) or the whole request. Every byte goes through
  // parse_some, and what waits unparsed stays within the part's limit: no request bytes make the
  // parser throw or hold more than that.
  asio::awaitable<ParseStep> read_part(beast::flat_buffer& buffer, RequestParser& parser, bool whole) {
    parser.eager(whole);
    ParseStep step;
    for (;;) {
      if (whole ? parser.is_done() : parser.is_header_done()) co_return ParseStep{};
      if (buffer.size() > 0) {
        step = parse_some(parser, buffer.data());
        buffer.consume(step.used);
        if (step.ec && step.ec != http::error::need_more) co_return step;
        if (!step.ec && step.used > 0) continue;
      }
      beast::error_code ec;
      std::size_t room = read_room(parser, buffer.size());
      std::size_t n = co_await socket_.async_read_some(buffer.prepare(room), asio::redirect_error(use_awaitable, ec));
      buffer.commit(n);
      if (ec == asio::error::eof) {
        if (!parser.got_some()) {
          ec = http::error::end_of_stream;
        } else {
          ec = {};
          parser.put_eof(ec);
          if (!ec) continue;
        }
      }
      if (ec) {
        step.ec = ec;
        step.failure = ec.message();
        co_return step;
      }
    }
  }

  // One request after another until the peer or the server ends the connection; each step sets the
  // phase it is in.
  asio::awaitable<void> serve() {
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    beast::flat_buffer buffer;
    for (bool first = true; !stopping(); first = false) {
      RequestParser parser;
      std::optional<Head> head = co_await read_head(parser, buffer, first);
      if (!head) break;
      bool read = co_await read_body(parser, buffer, *head);
      if (!read) break;
      if (!head->early && authorized_.load(std::memory_order_relaxed) && !budget_->may_answer())
        co_await wait_for_budget();
      Reply reply = co_await answer(*head);
      bool keep = head->keep_alive && !head->close_after && !stopping();
      Response res = to_response(std::move(reply), head->version, keep);
      bool again = res.keep_alive();
      bool written = co_await write_reply(res);
      if (!written) break;
      if (!again) {
        if (head->close_after && !stopping()) co_await linger();
        break;
      }
    }
  }

  // Waits for the next request's head; nullopt when the connection is to end instead.
  asio::awaitable<std::optional<Head>> read_head(RequestParser& parser, beast::flat_buffer& buffer, bool first) {
    parser.header_limit(MCP_HEADER_LIMIT);
    // The body limit is applied once the head has been routed (see read_body).
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // The first head must come soon; later ones may wait for the keep-alive time.
    since_.store(ticks(Clock::now()), std::memory_order_relaxed);
    enter(Phase::awaiting_head, after(first ? state_.limits.head : state_.limits.idle));
    if (stopping()) co_return std::nullopt;
    ParseStep got = co_await read_part(buffer, parser, false);
    if (got.ec || claimed_.load(std::memory_order_acquire)) co_return std::nullopt;

    Head head;
    const auto& fields = parser.get();
    head.request.method = std::string(fields.method_string());
    head.request.target = std::string(fields.target());
    // Only the headers that the endpoint reads are handed on, in their order.
    for (const auto& field : fields) {
      if (field.name() == http::field::authorization || field.name() == http::field::origin)
        head.request.headers.emplace_back(field.name_string(), field.value());
    }
    authorized_.store(has_right_token(head.request, state_.token), std::memory_order_release);
    enter(Phase::reading_body, after(state_.limits.body));
    if (stopping()) co_return std::nullopt;
    head.version = fields.version();
    head.keep_alive = fields.keep_alive();
    co_return head;
  }

  // The head is checked once: it either decides the answer alone or lets the body be read, within
  // its limit and its time. False when the connection is to end without an answer.
  asio::awaitable<bool> read_body(RequestParser& parser, beast::flat_buffer& buffer, Head& head) {
    Request& request = head.request;
    head.early = precheck(request);
    if (head.early) {
      request.body_state = BodyState::not_read;
      // An unread body would be taken for the next request.
      if (!parser.is_done()) head.close_after = true;
      co_return true;
    }
    auto length = parser.content_length();
    if (length && *length > MCP_BODY_LIMIT) {
      request.body_state = BodyState::too_large;
      head.close_after = true;
      co_return true;
    }
    if (!parser.is_done() && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      beast::error_code ec;
      http::response<http::empty_body> cont{http::status::continue_, head.version};
      co_await http::async_write(socket_, cont, asio::redirect_error(use_awaitable, ec));
      if (ec) co_return false;
    }
    // A body whose head lacks the right token is answered 401 unread, so its bytes are only counted
    // against the limit, never held.
    auto& body = parser.get().body();
    body.keep = authorized_.load(std::memory_order_relaxed);
    body.counts = state_.body_counts.get();
    parser.body_limit(MCP_BODY_LIMIT);
    ParseStep got = co_await read_part(buffer, parser, true);
    if (stopping() || claimed_.load(std::memory_order_acquire)) co_return false;
    bool timed_out = timed_out_.exchange(false, std::memory_order_acq_rel);
    if (got.ec == http::error::body_limit) {
      request.body_state = BodyState::too_large;
      head.close_after = true;
    } else if (got.ec || timed_out) {
      request.body_state = timed_out ? BodyState::timed_out : BodyState::failed;
      if (!timed_out) request.body_error = got.failure;
      head.close_after = true;
    } else {
      request.body = std::move(body.text);
    }
    co_return true;
  }

  // While young writers hold the answers over their budget, an answer is made only once they have
  // shown whether they are read (see WriteBudget); a stop lets it be made at once.
  asio::awaitable<void> wait_for_budget() {
    enter(Phase::answering, NEVER);
    asio::steady_timer timer(socket_.get_executor());
    beast::error_code ec;
    while (!stopping() && !budget_->may_answer()) {
      timer.expires_after(BUDGET_POLL);
      co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
  }

  // Not a coroutine itself, so the request's answer costs no frame of its own; `head` outlives it.
  asio::awaitable<Reply> answer(Head& head) {
    enter(Phase::answering, NEVER);
    if (head.early) return ready(std::move(*head.early));
    return answer_request(head.request, state_);
  }

  // Sends the answer piece by piece; each piece the peer takes renews the time it has for the next
  // (after a stop only a short while: see enforce). Its bytes count against the server's budget
  // while it is held. False when the peer did not take it all.
  asio::awaitable<bool> write_reply(Response& res) {
    beast::error_code ec;
    auto write_limit = state_.limits.write;
    progress_.store(ticks(Clock::now()), std::memory_order_relaxed);
    enter(Phase::writing, after(write_limit));
    budget_->enter(this, res.body().capacity());
    http::serializer<false, http::string_body> sr{res};
    while (!sr.is_done()) {
      co_await http::async_write_some(socket_, sr, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      progress_.store(ticks(Clock::now()), std::memory_order_relaxed);
      if (!sr.is_done()) deadline_.store(after(write_limit), std::memory_order_release);
    }
    budget_->leave(this);
    co_return !ec;
  }

  // After refusing a body we did not read, the client may still be sending it. Closing at once would
  // reset the connection and could destroy our answer in the client's buffers, so read and drop
  // what still comes, within bounds, before closing.
  asio::awaitable<void> linger() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    enter(Phase::closing, after(LINGER_TIME));
    std::vector<char> sink(64 * 1024);
    std::size_t total = 0;
    while (total < LINGER_LIMIT && !stopping()) {
      std::size_t n = co_await socket_.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      total += n;
    }
  }

  Socket socket_;
  const int fd_;
  McpState state_;
  std::shared_ptr<WriteBudget> budget_;
  std::mutex fd_lock_;     // orders wake() before the descriptor is closed and reused
  bool fd_closed_ = false;  // under fd_lock_
  std::atomic<Phase> phase_{Phase::awaiting_head};
  std::atomic<int64_t> deadline_{NEVER};
  std::atomic<int64_t> since_{ticks(Clock::now())};  // set at once: a new connection is the newest
  std::atomic<int64_t> progress_{0};
  std::size_t budget_bytes_ = 0;  // its answer's share of the budget, under the budget's lock
  int64_t entered_ = 0;           // when its answer entered the budget, under the budget's lock
  int queued_seen_ = -1;          // its send queue's bytes at the budget's last look, under its lock
  std::atomic<bool> authorized_{false};  // the current request's head has the right token
  std::atomic<bool> timed_out_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> claimed_{false};
  std::atomic<bool> done_{false};
};

void WriteBudget::enter(Session* writer, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  writer->budget_bytes_ = bytes;
  writer->entered_ = writer->progress();  // set as it began to write
  writer->queued_seen_ = -1;
  held_ += bytes;
  writers_.push_back(writer);
  if (held_ > limit_) trim(ticks(Clock::now()));
}

void WriteBudget::leave(Session* writer) {
  std::lock_guard lock(mutex_);
  held_ -= writer->budget_bytes_;
  writer->budget_bytes_ = 0;
  std::erase(writers_, writer);
  if (over_.load(std::memory_order_relaxed)) over_.store(held_ > limit_, std::memory_order_relaxed);
}

void WriteBudget::sweep(int64_t now) {
  std::lock_guard lock(mutex_);
  // Each sweep notes what every writer's reader took, so that a look over the limit compares with
  // the last sweep's and not with nothing.
  if (held_ <= limit_) {
    for (Session* s : writers_) s->drained_since_last_look(now);
  }
  trim(now);
}

bool WriteBudget::may_answer() {
  if (!over_.load(std::memory_order_relaxed)) return true;
  std::lock_guard lock(mutex_);
  int64_t now = ticks(Clock::now());
  trim(now);
  if (held_ <= limit_) return true;
  int64_t young = now - std::chrono::duration_cast<Clock::duration>(STALLED).count();
  return std::none_of(writers_.begin(), writers_.end(), [young](Session* s) { return s->entered_ > young; });
}

void WriteBudget::trim(int64_t now) {
  if (held_ > limit_) {
    int64_t stalled_before = now - std::chrono::duration_cast<Clock::duration>(STALLED).count();
    std::vector<Session*> stalled;
    for (Session* s : writers_) {
      s->drained_since_last_look(now);
      if (s->progress() <= stalled_before) stalled.push_back(s);
    }
    std::sort(stalled.begin(), stalled.end(), [](Session* a, Session* b) { return a->progress() < b->progress(); });
    for (Session* s : stalled) {
      if (held_ <= limit_) break;
      if (!s->claim()) continue;
      held_ -= s->budget_bytes_;
      s->budget_bytes_ = 0;
      std::erase(writers_, s);
      s->evict();
    }
  }
  over_.store(held_ > limit_, std::memory_order_relaxed);
}

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(tcp::acceptor acceptor, McpState state)
      : strand_(asio::make_strand(acceptor.get_executor())),
        acceptor_(std::move(acceptor)),
        pause_(strand_),
        sweep_timer_(strand_),
        io_executor_(static_cast<asio::io_context&>(acceptor_.get_executor().context()).get_executor()),
        state_(std::move(state)) {
    auto shortest = std::min({state_.limits.head, state_.limits.body, state_.limits.idle, state_.limits.write});
    sweep_every_ = std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
  }

  void start() { asio::co_spawn(strand_, accept_loop(shared_from_this()), asio::detached); }

  void shutdown() {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->stopping_) return;
      self->stopping_ = true;
      beast::error_code ignored;
      self->acceptor_.close(ignored);
      self->pause_.cancel();
      self->sweep_timer_.cancel();
      for (auto& weak : self->sessions_) {
        if (auto s = weak.lock()) s->stop();
      }
    });
  }

 private:
  void prune() {
    std::erase_if(sessions_, [](const std::weak_ptr<Session>& w) {
      auto s = w.lock();
      return !s || s->gone();
    });
  }

  // Makes room for one more connection: at the cap, of the connections waiting for a request head
  // (never sent one, or idle since its last answer) or whose request lacks the right token, the one
  // that began to wait for its head longest ago is closed. A peer without the token thus never takes
  // the place of one with it. False when every open connection is busy with an authorised request
  // (the newcomer is refused).
  bool admit() {
    prune();
    if (sessions_.size() < state_.limits.max_connections) return true;
    std::shared_ptr<Session> pick;
    for (auto& weak : sessions_) {
      auto s = weak.lock();
      if (!s || !s->evictable()) continue;
      if (!pick || s->waiting_since() < pick->waiting_since()) pick = std::move(s);
    }
    if (!pick || !pick->claim()) return false;
    pick->evict();
    return true;
  }

  // Enforces the connections' deadlines while any connection is open.
  static asio::awaitable<void> sweep(std::shared_ptr<Server> self) {
    beast::error_code ec;
    while (!self->sessions_.empty()) {
      // After stop, the last connections' end is noticed soon: that ends the server.
      self->sweep_timer_.expires_after(self->stopping_ ? std::chrono::milliseconds(100) : self->sweep_every_);
      co_await self->sweep_timer_.async_wait(asio::redirect_error(use_awaitable, ec));
      int64_t now = ticks(Clock::now());
      self->prune();
      for (auto& weak : self->sessions_) {
        if (auto s = weak.lock()) s->enforce(now);
      }
      self->budget_->sweep(now);
    }
    self->sweeping_ = false;
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self) {
    auto& acceptor = self->acceptor_;
    for (;;) {
      Socket socket(self->io_executor_);
      beast::error_code ec;
      co_await acceptor.async_accept(socket, asio::redirect_error(use_awaitable, ec));
      if (self->stopping_) break;
      if (ec) {
        // A failure of the one connection being accepted: go on at once; anything else
        // (out of descriptors, ...) gets a pause so the loop does not spin.
        if (ec == asio::error::connection_aborted || ec == asio::error::connection_refused ||
            ec == asio::error::connection_reset)
          continue;
        self->pause_.expires_after(std::chrono::seconds(1));
        co_await self->pause_.async_wait(asio::redirect_error(use_awaitable, ec));
        if (self->stopping_) break;
        continue;
      }
      if (!self->admit()) {
        socket.close(ec);
        continue;
      }
      auto session = std::make_shared<Session>(std::move(socket), self->state_, self->budget_);
      self->sessions_.push_back(session);
      // No strand: the coroutine is the connection's one chain of work. Session::run catches what
      // the connection throws; this is the last net for anything that escapes even that.
      asio::co_spawn(acceptor.get_executor(), Session::run(std::move(session)), [](std::exception_ptr e) {
        if (e) log_failure("assistant server: a connection ended by an exception", e);
      });
      if (!self->sweeping_) {
        self->sweeping_ = true;
        asio::co_spawn(self->strand_, sweep(self), asio::detached);
      }
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  asio::steady_timer sweep_timer_;
  asio::io_context::executor_type io_executor_;
  McpState state_;
  std::shared_ptr<WriteBudget> budget_ = std::make_shared<WriteBudget>(state_.limits.held_answer_bytes);
  std::chrono::milliseconds sweep_every_{1000};
  // Touched on strand_ only.
  bool stopping_ = false;
  bool sweeping_ = false;
  std::vector<std::weak_ptr<Session>> sessions_;  // in order of arrival
};

}  // namespace

std::function<void()> mcp_serve(tcp::acceptor acceptor, McpState state) {
  auto server = std::make_shared<Server>(std::move(acceptor), std::move(state));
  server->start();
  return [server] { server->shutdown(); };
}

}  // namespace brindlex
