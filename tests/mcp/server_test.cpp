// The endpoint over real loopback sockets: keep-alive, the body limit as bytes arrive, 100-continue,
// and graceful shutdown with a request in flight.
#include "mcp/mcp.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "mcp/http_read.h"
#include "mcp_fixture.h"

namespace brindlex {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using testing::Harness;

const std::string kToken = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// Serves on the process's runtime, as the product does: that io_context outlives every blocking-pool
// job that posts back to it. Teardown stops the server and waits until the server and each of its
// connections are gone, so no request still running reads the harness after the test has ended.
class LiveServer {
 public:
  explicit LiveServer(Harness& h) {
    tcp::acceptor acceptor(runtime_context(), tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    port_ = acceptor.local_endpoint().port();
    // Every copy of the server's state shares this handle; its deleter runs when the last one goes.
    auto ended = std::make_shared<std::promise<void>>();
    ended_ = ended->get_future();
    McpState state = h.state;
    state.mail = std::shared_ptr<const McpMail>(h.state.mail.get(),
                                                [mail = h.state.mail, ended](const McpMail*) { ended->set_value(); });
    stop_ = mcp_serve(std::move(acceptor), std::move(state));
  }
  ~LiveServer() {
    if (!stop_and_end_within(std::chrono::seconds(60))) {
      // Going on would let the server's connections use a harness that no longer exists.
      std::fprintf(stderr, "the server's connections did not end within 60 s of stop\n");
      std::abort();
    }
  }
  uint16_t port() const { return port_; }
  void stop() { stop_(); }
  // Stops the server and lets go of it; true once it and every one of its connections have ended.
  bool stop_and_end_within(std::chrono::seconds limit) {
    stop_();
    stop_ = [] {};
    return ended_.wait_for(limit) == std::future_status::ready;
  }

 private:
  std::function<void()> stop_;
  std::future<void> ended_;
  uint16_t port_ = 0;
};

// A stuck server fails the test instead of hanging it.
void guard_reads(tcp::socket& s) {
  timeval tv{30, 0};
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

class Client {
 public:
  explicit Client(uint16_t port) : socket_(ctx_) {
    socket_.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    guard_reads(socket_);
  }
  void send(const std::string& raw) { boost::asio::write(socket_, boost::asio::buffer(raw)); }
  http::response<http::string_body> receive() {
    http::response_parser<http::string_body> parser;
    parser.body_limit(8 * 1024 * 1024);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }
  // True when the server has closed the connection.
  bool closed() {
    beast::error_code ec;
    char c;
    socket_.read_some(boost::asio::buffer(&c, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  boost::asio::io_context ctx_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

std::string post(const std::string& body, const std::string& extra = "Authorization: Bearer " + kToken + "\r\n") {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(LiveEndpoint, KeepAliveAcrossAnswersOfEveryKind) {
  Harness h;
  LiveServer server(h);
  Client c(server.port());
  struct Step {
    std::string raw;
    unsigned status;
    std::string body;
  };
  for (const Step& s : {Step{post(kPing), 200, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
                        Step{post(R"({"method":"notifications/initialized"})"), 202, ""},
                        Step{post(R"([{"id":1,"method":"ping"},{"method":"x"},{"id":"b","method":"Ping"}])"), 200,
                             R"([{"id":1,"jsonrpc":"2.0","result":{}},{"error":{"code":-32601,"message":"Method not found"},"id":"b","jsonrpc":"2.0"}])"},
                        Step{post(R"([{"method":"x"}])"), 202, ""},
                        Step{"GET /mcp HTTP/1.1\r\nHost: x\r\n\r\n", 405, ""},
                        Step{"POST /nope HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
                        Step{post(kPing, ""), 401, "unauthorized"},
                        Step{post("{"), 200, R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
                        Step{post(kPing), 200, R"({"id":1,"jsonrpc":"2.0","result":{}})"}}) {
    c.send(s.raw);
    auto res = c.receive();
    EXPECT_EQ(res.result_int(), s.status) << s.raw;
    EXPECT_EQ(res.body(), s.body);
    EXPECT_EQ(res[http::field::content_length], std::to_string(s.body.size())) << s.raw;
    EXPECT_TRUE(res.keep_alive());
    if (s.status == 405) {
      EXPECT_EQ(res["allow"], "POST");
    }
    if (s.status == 200) {
      EXPECT_EQ(res[http::field::content_type], "application/json");
    }
  }
}

TEST(LiveEndpoint, SecondAuthorizationHeaderIsNotLookedAt) {
  Harness h;
  LiveServer server(h);
  Client c(server.port());
  c.send(post(kPing, "Authorization: Bearer wrong\r\nAuthorization: Bearer " + kToken + "\r\n"));
  EXPECT_EQ(c.receive().result_int(), 401u);
  c.send(post(kPing, "authorization: Bearer " + kToken + "\r\nAuthorization: Bearer wrong\r\n"));
  EXPECT_EQ(c.receive().result_int(), 200u);
}

TEST(LiveEndpoint, BodyLimitCountsBytes) {
  Harness h;
  LiveServer server(h);
  std::string exact = kPing + std::string(MCP_BODY_LIMIT - kPing.size(), ' ');
  {
    Client c(server.port());
    c.send(post(exact));
    auto res = c.receive();
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  }
  for (const std::string& auth : {std::string(), "Authorization: Bearer " + kToken + "\r\n"}) {
    Client c(server.port());
    c.send(post(exact + " ", auth));
    auto res = c.receive();
    EXPECT_EQ(res.result_int(), 413u);
    EXPECT_EQ(res.body(), "Failed to buffer the request body: length limit exceeded");
    EXPECT_FALSE(res.keep_alive());
  }
  {
    // Without a length the limit applies as chunks arrive.
    Client c(server.port());
    std::string chunk(1024 * 1024, ' ');
    std::string raw = "POST /mcp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    for (int i = 0; i < 3; ++i) raw += size_line + chunk + "\r\n";
    raw += "0\r\n\r\n";
    beast::error_code ignored;
    try {
      c.send(raw);
    } catch (...) {
      // The server may close before reading everything.
    }
    EXPECT_EQ(c.receive().result_int(), 413u);
  }
}

TEST(LiveEndpoint, AnswersExpectContinue) {
  Harness h;
  LiveServer server(h);
  Client c(server.port());
  c.send("POST /mcp HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken +
         "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(kPing.size()) + "\r\n\r\n");
  EXPECT_EQ(c.receive().result_int(), 100u);
  c.send(kPing);
  EXPECT_EQ(c.receive().result_int(), 200u);
}

TEST(LiveEndpoint, UnreadBodyOfRefusedRouteClosesConnection) {
  Harness h;
  LiveServer server(h);
  Client c(server.port());
  c.send("POST /other HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  auto res = c.receive();
  EXPECT_EQ(res.result_int(), 404u);
  EXPECT_FALSE(res.keep_alive());
  EXPECT_TRUE(c.closed());
}

TEST(LiveEndpoint, AcceptLoopOutlivesRunningOutOfDescriptors) {
  Harness h;
  LiveServer server(h);
  boost::asio::io_context ctx;
  tcp::socket client(ctx);
  client.open(tcp::v4());  // its descriptor exists before the limit is lowered
  guard_reads(client);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor number as the limit: no new descriptor can be made below it.
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  int probe = dup(0);
  if (probe >= 0) close(probe);
  ASSERT_LT(probe, 0) << "the limit leaves room for another descriptor";
  client.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
  std::string raw = post(kPing);
  boost::asio::write(client, boost::asio::buffer(raw));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the accept fail at least once
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(client, buffer, res);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

// Holds the fake mail operation inside the blocking pool until released; released at the end of the
// test however it ends, so nothing is left waiting.
struct HeldMailCall {
  explicit HeldMailCall(Harness& h) {
    auto released = release_.get_future().share();
    h.mail.on_call = [this, released] {
      entered_.set_value();
      released.wait();
    };
  }
  ~HeldMailCall() { release(); }
  void wait_entered() { entered_.get_future().wait(); }
  void release() {
    if (!released_) {
      released_ = true;
      release_.set_value();
    }
  }

 private:
  std::promise<void> entered_;
  std::promise<void> release_;
  bool released_ = false;
};

TEST(LiveEndpoint, ToolWaitingForMailDoesNotHoldOtherConnections) {
  Harness h;
  h.with_account();
  LiveServer server(h);
  HeldMailCall held(h);  // after the server: released before the server is torn down
  Client busy(server.port());
  busy.send(post(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"list_folders"}})"));
  held.wait_entered();
  Client other(server.port());
  other.send(post(kPing));
  auto res = other.receive();
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  held.release();
  auto answer = nlohmann::json::parse(busy.receive().body());
  EXPECT_EQ(answer.at("id"), 5);
  EXPECT_EQ(answer.at("result").at("isError"), false);
}

TEST(LiveEndpoint, StopFinishesRequestInFlightAndClosesIdleOnes) {
  Harness h;
  h.with_account();
  h.mail.folders = std::vector<FolderInfo>{{"INBOX", "INBOX", "/", true}};
  LiveServer server(h);
  HeldMailCall held(h);  // after the server: released before the server is torn down
  Client busy(server.port());
  Client idle(server.port());
  idle.send(post(kPing));
  EXPECT_EQ(idle.receive().result_int(), 200u);

  busy.send(post(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"list_folders"}})"));
  held.wait_entered();
  server.stop();
  EXPECT_TRUE(idle.closed());

  bool refused = false;
  for (int i = 0; i < 200 && !refused; ++i) {
    try {
      Client late(server.port());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const boost::system::system_error&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);

  held.release();
  auto res = busy.receive();
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_FALSE(res.keep_alive());
  auto answer = nlohmann::json::parse(res.body());
  EXPECT_EQ(answer.at("id"), 5);
  EXPECT_EQ(answer.at("result").at("isError"), false);
  EXPECT_TRUE(busy.closed());
}

}  // namespace
}  // namespace brindlex

namespace brindlex {
namespace {

// Reads until the server closes; false when it did not within the read guard.
bool closed_by_server(tcp::socket& s) {
  char buf[4096];
  for (;;) {
    beast::error_code ec;
    s.read_some(boost::asio::buffer(buf), ec);
    if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) return true;
    if (ec) return false;
  }
}

// Peers that are silent, slow or stop part way: each connection is closed once its time is up; a
// late body gets its refusal first.
TEST(LiveEndpoint, SlowPeersAreCutOffByTheTimeLimits) {
  Harness h;
  h.state.limits.head = std::chrono::milliseconds(400);
  h.state.limits.body = std::chrono::milliseconds(400);
  h.state.limits.idle = std::chrono::milliseconds(400);
  LiveServer server(h);
  struct Peer {
    const char* name;
    std::string sent;       // sent at once after connecting
    std::string trickle;    // then sent a byte every 50 ms, for up to 2 s
    std::string answer;     // the status line and body the server gives before closing, if any
  };
  const std::string half_body = "POST /mcp HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken +
                                "\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"";
  const Peer peers[] = {
      {"silent", "", "", ""},
      {"half a head", "POST /mcp HTTP/1.1\r\nHost: x\r\n", "", ""},
      {"a head sent a byte at a time", "", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaa\r\n\r\n", ""},
      {"half a body", half_body, "", "400 Failed to buffer the request body: timed out"},
      {"a body sent a byte at a time", half_body, std::string(60, ' '), "400 Failed to buffer the request body: timed out"},
  };
  std::vector<std::thread> threads;
  std::vector<std::string> outcomes(std::size(peers));
  for (std::size_t i = 0; i < std::size(peers); ++i) {
    threads.emplace_back([&, i] {
      const Peer& p = peers[i];
      boost::asio::io_context ctx;
      tcp::socket s(ctx);
      s.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
      guard_reads(s);
      beast::error_code ec;
      if (!p.sent.empty()) boost::asio::write(s, boost::asio::buffer(p.sent), ec);
      for (char c : p.trickle) {
        if (boost::asio::write(s, boost::asio::buffer(&c, 1), ec); ec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::string outcome;
      if (!p.answer.empty()) {
        beast::flat_buffer b;
        http::response<http::string_body> res;
        http::read(s, b, res, ec);
        if (!ec) outcome = std::to_string(res.result_int()) + " " + res.body() + (res.keep_alive() ? " keep-alive" : "");
      }
      outcomes[i] = outcome + (closed_by_server(s) ? "|closed" : "|open");
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(peers); ++i) EXPECT_EQ(outcomes[i], peers[i].answer + "|closed") << peers[i].name;

  // A keep-alive connection is served, then closed once idle for the idle time.
  Client c(server.port());
  c.send(post(kPing));
  EXPECT_EQ(c.receive().result_int(), 200u);
  EXPECT_TRUE(c.closed());
}

// A request well inside the limits is served on a connection that took most of them.
TEST(LiveEndpoint, RequestJustInsideTheLimitsIsServed) {
  Harness h;
  h.state.limits.head = std::chrono::milliseconds(1500);
  h.state.limits.body = std::chrono::milliseconds(1500);
  LiveServer server(h);
  Client c(server.port());
  std::string raw = post(kPing);
  std::size_t split = raw.find("\r\n\r\n") + 4;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  c.send(raw.substr(0, split));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  c.send(raw.substr(split));
  auto res = c.receive();
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

// At the connection cap the connection that has waited longest for a request head makes room:
// one that never sent a head, or one idle since its last answer. One that is running a request keeps
// its place however old it is.
TEST(LiveEndpoint, AtTheCapTheConnectionWaitingLongestMakesRoom) {
  Harness h;
  h.with_account();
  h.state.limits.max_connections = 4;
  LiveServer server(h);
  HeldMailCall held(h);  // after the server: released before the server is torn down
  auto open = [&] {
    auto c = std::make_unique<Client>(server.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // arrival order
    return c;
  };
  auto busy = open();  // oldest of all, but running a tool call: it stays
  busy->send(post(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"list_folders"}})"));
  held.wait_entered();
  auto idle = open();  // served once, then idle
  idle->send(post(kPing));
  EXPECT_EQ(idle->receive().result_int(), 200u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto silent = open();  // never sends anything
  auto late = open();    // connected last, served last
  late->send(post(kPing));
  EXPECT_EQ(late->receive().result_int(), 200u);

  // Each newcomer is served; the one closed for it is, in turn, the idle one (its answer came before
  // the silent one connected), the silent one, then the one served last.
  std::vector<std::unique_ptr<Client>> newcomers;
  for (Client* expected_gone : {idle.get(), silent.get(), late.get()}) {
    newcomers.push_back(std::make_unique<Client>(server.port()));
    newcomers.back()->send(post(kPing));
    EXPECT_EQ(newcomers.back()->receive().result_int(), 200u);
    EXPECT_TRUE(expected_gone->closed());
  }
  held.release();
  auto answer = nlohmann::json::parse(busy->receive().body());
  EXPECT_EQ(answer.at("id"), 5);
}

// After stop, a connection part way through its body is closed at once, not drained.
TEST(LiveEndpoint, StopClosesAConnectionStuckInItsBody) {
  Harness h;
  LiveServer server(h);
  boost::asio::io_context ctx;
  tcp::socket s(ctx);
  s.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
  guard_reads(s);
  std::string head = "POST /mcp HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken +
                     "\r\nContent-Length: 1000\r\n\r\n{";
  boost::asio::write(s, boost::asio::buffer(head));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.stop();
  EXPECT_TRUE(closed_by_server(s));
}

}  // namespace
}  // namespace brindlex

namespace brindlex {
namespace {

// The resident memory of this process, where the server runs.
std::size_t rss_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Polls `done` every 10 ms for up to `seconds`.
template <class F>
bool wait_until(F done, int seconds = 30) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A peer that sends its request and reads only when the test says so. A non-reader has a small
// receive buffer, so its answer stays in the server, which must give up on it.
struct Peer {
  tcp::socket s;
  Peer(boost::asio::io_context& ctx, uint16_t port, const std::string& raw, int receive_buffer = 4096) : s(ctx) {
    s.open(tcp::v4());
    if (receive_buffer > 0) setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    s.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    guard_reads(s);
    boost::asio::write(s, boost::asio::buffer(raw));
  }
  // Whether the server has begun to send the answer.
  bool answer_started() {
    int waiting = 0;
    ioctl(s.native_handle(), FIONREAD, &waiting);
    return waiting > 0;
  }
  // Reads one whole answer, 64 KiB every 20 ms (about 3 MB/s); what came so far when the
  // connection failed first.
  std::string read_at_pace() {
    std::string got;
    std::vector<char> piece(64 * 1024);
    auto complete = [&] {
      auto end = got.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      auto at = got.find("content-length: ");
      if (at == std::string::npos || at > end) at = got.find("Content-Length: ");
      return at < end && got.size() >= end + 4 + std::stoul(got.substr(at + 16));
    };
    while (!complete()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      beast::error_code ec;
      std::size_t n = s.read_some(boost::asio::buffer(piece), ec);
      if (ec) {
        ADD_FAILURE() << ec.message() << " after " << got.size() << " bytes";
        break;
      }
      got.append(piece.data(), n);
    }
    return got;
  }
  // Reads what arrives until the server closes; the number of bytes read, or nullopt when the
  // connection stayed open past the read guard.
  std::optional<std::size_t> drain() {
    std::vector<char> buf(1 << 16);
    std::size_t total = 0;
    for (;;) {
      beast::error_code ec;
      total += s.read_some(boost::asio::buffer(buf), ec);
      if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) return total;
      if (ec) return std::nullopt;
    }
  }
};

const std::string kGetMessage =
    R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_message","arguments":{"uid":1}}})";

// A message whose answer is about `bytes` long.
MessageBody big_message(std::size_t bytes) {
  MessageBody m;
  m.uid = 1;
  m.text = std::string(bytes, 'x');
  return m;
}

// Pings on a new connection until one is served; false when none was within `tries`. A refused
// connection is closed by the server at once, so each try ends without waiting for a time limit.
bool served_soon(uint16_t port, int tries) {
  for (int i = 0; i < tries; ++i) {
    try {
      Client c(port);
      c.send(post(kPing));
      if (c.receive().result_int() == 200u) return true;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// 256 keep-alive connections that each had one answer and knock again whenever they are closed: a
// good client is still served every time, with or without a token in the flood's requests. Each
// good request closes exactly one flood connection, one of those idle longest.
TEST(LiveEndpoint, IdleKeepAliveFloodAtTheCapDoesNotLockOutAGoodClient) {
  struct Flood {
    const char* name;
    std::string request;
    unsigned status;
  };
  for (const Flood& f : {Flood{"without the token", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 404},
                         Flood{"with the token", post(kPing), 200}}) {
    SCOPED_TRACE(f.name);
    Harness h;
    ASSERT_EQ(h.state.limits.max_connections, 256u);
    LiveServer server(h);
    boost::asio::io_context ctx;
    std::vector<std::unique_ptr<tcp::socket>> flood(256);
    auto knock = [&](std::size_t i) {
      flood[i] = std::make_unique<tcp::socket>(ctx);
      flood[i]->connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
      guard_reads(*flood[i]);
      boost::asio::write(*flood[i], boost::asio::buffer(f.request));
      beast::flat_buffer b;
      http::response<http::string_body> res;
      http::read(*flood[i], b, res);
      EXPECT_EQ(res.result_int(), f.status);
      EXPECT_TRUE(res.keep_alive());
    };
    for (std::size_t i = 0; i < flood.size(); ++i) knock(i);

    std::set<std::size_t> renewed;  // the flood connections that came back: the newest, never the ones to go
    for (int round = 0; round < 20; ++round) {
      {
        Client good(server.port());
        good.send(post(kPing, "Authorization: Bearer " + kToken + "\r\nConnection: close\r\n"));
        auto res = good.receive();
        ASSERT_EQ(res.result_int(), 200u) << "round " << round;
        EXPECT_EQ(res.body(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
        // Gone before the flood knocks again, so that knock is admitted into its free place.
        EXPECT_TRUE(good.closed());
      }
      // The server shut the evicted connection down before it accepted the good one.
      std::vector<std::size_t> gone;
      for (std::size_t i = 0; i < flood.size(); ++i) {
        char c;
        if (recv(flood[i]->native_handle(), &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0) gone.push_back(i);
      }
      ASSERT_EQ(gone.size(), 1u) << "round " << round;
      EXPECT_FALSE(renewed.contains(gone[0])) << "a newer connection went before older ones";
      renewed.insert(gone[0]);
      knock(gone[0]);  // it comes back at once
    }
  }
}

// An answer the peer does not take is dropped once it has made no progress for the write limit; the
// connection's place is free again for others. A peer that reads slowly but steadily gets it whole.
TEST(LiveEndpoint, AnAnswerNobodyReadsIsDroppedAfterTheWriteLimit) {
  Harness h;
  h.with_account();
  h.mail.body = big_message(8 * 1024 * 1024);
  h.state.limits.write = std::chrono::milliseconds(500);
  h.state.limits.max_connections = 1;
  LiveServer server(h);
  std::size_t sent = 0;
  {
    boost::asio::io_context ctx;
    Peer peer(ctx, server.port(), post(kGetMessage));
    ASSERT_TRUE(wait_until([&] { return peer.answer_started(); }));
    // While the answer waits for its reader the one place is taken: newcomers are refused until the
    // write limit has passed, then served.
    EXPECT_TRUE(served_soon(server.port(), 500));
    auto got = peer.drain();
    ASSERT_TRUE(got.has_value()) << "the connection stayed open";
    sent = *got;
    EXPECT_LT(sent, 8u * 1024 * 1024) << "the whole answer went out";
  }
  {
    // Slow but steady: a piece every 20 ms is progress well within the limit each time.
    h.mail.body = big_message(2 * 1024 * 1024);
    boost::asio::io_context ctx;
    Peer peer(ctx, server.port(), post(kGetMessage), 0);
    std::string got = peer.read_at_pace();
    EXPECT_GT(got.size(), 2u * 1024 * 1024);
  }
}

// After stop, a connection whose answer waits for its reader is closed at once, not after the
// write limit; the server then ends.
TEST(LiveEndpoint, StopClosesConnectionsWaitingToWrite) {
  Harness h;
  h.with_account();
  h.mail.body = big_message(8 * 1024 * 1024);
  h.state.limits.write = std::chrono::hours(1);
  auto server = std::make_unique<LiveServer>(h);
  boost::asio::io_context ctx;
  Peer peer(ctx, server->port(), post(kGetMessage));
  ASSERT_TRUE(wait_until([&] { return peer.answer_started(); }));
  EXPECT_TRUE(server->stop_and_end_within(std::chrono::seconds(20)));
  auto got = peer.drain();
  ASSERT_TRUE(got.has_value());
  EXPECT_LT(*got, 8u * 1024 * 1024);
}

// 256 peers with the token ask for a 2 MiB answer each and never read. The process holds at most
// about one answer per peer while they wait (read here, as the server runs in this process); every
// connection is closed within the time limits (an answer the kernel could not take by the write
// limit, one it took by the idle limit), and a second wave stays within the same bound.
TEST(LiveEndpoint, MemoryStaysBoundedWhile256PeersDoNotRead) {
  Harness h;
  h.with_account();
  constexpr std::size_t kAnswer = 2 * 1024 * 1024;
  h.mail.body = big_message(kAnswer);
  h.state.limits.write = std::chrono::milliseconds(2000);
  h.state.limits.idle = std::chrono::milliseconds(2000);
  LiveServer server(h);
  std::size_t before = rss_bytes();
  for (int wave = 0; wave < 2; ++wave) {
    // One io_context for all peers, its own descriptors made before the count: then each peer adds
    // one descriptor here, and each of its connections one in the server.
    boost::asio::io_context ctx;
    { tcp::socket warm(ctx); warm.open(tcp::v4()); boost::asio::post(ctx, [] {}); ctx.poll(); }
    std::size_t descriptors = open_descriptors();
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 256; ++i) peers.push_back(std::make_unique<Peer>(ctx, server.port(), post(kGetMessage)));
    auto all_started = [&] {
      return std::all_of(peers.begin(), peers.end(), [](auto& p) { return p->answer_started(); });
    };
    ASSERT_TRUE(wait_until(all_started));
    std::size_t during = rss_bytes();
    std::fprintf(stderr, "wave %d: RSS %zu MiB before, %zu MiB while 256 peers do not read\n", wave,
                 before >> 20, during >> 20);
    EXPECT_LT(during, before + 256 * kAnswer * 3 / 2 + (128u << 20));
    // The server's ends of the 256 connections close (they live in this process too).
    ASSERT_TRUE(wait_until([&] { return open_descriptors() <= descriptors + 256; }));
    for (auto& p : peers) ASSERT_TRUE(p->drain().has_value()) << "a connection stayed open";
  }
  EXPECT_TRUE(served_soon(server.port(), 100));
}

}  // namespace
}  // namespace brindlex

namespace brindlex {
namespace {

// What AddressSanitizer keeps of freed memory (its quarantine) counts in the resident memory too.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kFreedButKept = 256u << 20;
#else
constexpr std::size_t kFreedButKept = 0;
#endif

// A chunked POST without the token: one chunk, then a trailer of `fields` fields whose values are
// `value` bytes long each. Beast buffers a trailer until it has arrived whole and throws on a field
// value beyond 65,533 bytes.
std::string chunked_head() { return "POST /mcp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"; }
std::string chunk_and_last() {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", kPing.size());
  return size + kPing + "\r\n0\r\n";
}
std::string trailer_field(std::size_t i, std::size_t value) {
  return "X-T" + std::to_string(i) + ": " + std::string(value, 'a') + "\r\n";
}

// Reads one answer on its own thread while the test sends: a peer that sends far more than the
// server reads still gets the answer the server sent before it closed.
struct AnswerReader {
  std::promise<std::string> got;
  std::thread thread;
  explicit AnswerReader(tcp::socket& s) {
    thread = std::thread([this, &s] {
      beast::flat_buffer b;
      http::response<http::string_body> res;
      beast::error_code ec;
      http::read(s, b, res, ec);
      got.set_value(ec ? "no answer: " + ec.message() : std::to_string(res.result_int()) + " " + res.body());
    });
  }
  std::string answer() {
    thread.join();
    return got.get_future().get();
  }
};

// A trailer beyond the bounds is refused as a body that fails to arrive, whatever its fields; the
// server holds no more of it than the bound and goes on answering. (Before: a field of 65,535 bytes
// ended the process; 60 MB of smaller fields were all held, then answered 401.)
TEST(LiveEndpoint, ATrailerBeyondTheBoundIsRefusedAndTheServerGoesOn) {
  struct Case {
    const char* name;
    std::size_t fields;
    std::size_t value;
  };
  for (const Case& c : {Case{"one field of 65,535 bytes", 1, 65'535}, Case{"a field of 65,534 bytes", 1, 65'534},
                        
                        Case{"1,000 fields of 60,000 bytes", 1'000, 60'000}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    LiveServer server(h);
    boost::asio::io_context ctx;
    tcp::socket s(ctx);
    s.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
    guard_reads(s);
    AnswerReader reader(s);
    std::size_t before = rss_bytes();
    std::size_t peak = before;
    beast::error_code ec;
    boost::asio::write(s, boost::asio::buffer(chunked_head() + chunk_and_last()), ec);
    for (std::size_t i = 0; i < c.fields && !ec; ++i) {
      boost::asio::write(s, boost::asio::buffer(trailer_field(i, c.value)), ec);
      peak = std::max(peak, rss_bytes());
    }
    if (!ec) boost::asio::write(s, boost::asio::buffer(std::string("\r\n")), ec);
    EXPECT_EQ(reader.answer(), "400 Failed to buffer the request body: header limit exceeded");
    std::fprintf(stderr, "%s: peak RSS %zu MiB above the start while it was sent\n", c.name, (peak - before) >> 20);
    EXPECT_LT(peak, before + (32u << 20) + kFreedButKept);
    Client after(server.port());
    after.send(post(kPing));
    EXPECT_EQ(after.receive().body(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  }
}

// A trailer within the bound is read, and the request answered as without one.
TEST(LiveEndpoint, ATrailerWithinTheBoundIsRead) {
  Harness h;
  LiveServer server(h);
  Client c(server.port());
  std::string raw = "POST /mcp HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk_and_last() + trailer_field(0, 30'000) +
                    trailer_field(1, 30'000) + "\r\n";
  c.send(raw);
  auto res = c.receive();
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_TRUE(res.keep_alive());
}

// 256 peers that hold a place and knock again whenever they are closed, on a thread of their own.
class Flood {
 public:
  Flood(uint16_t port, std::string request, std::size_t count) : port_(port), request_(std::move(request)) {
    for (std::size_t i = 0; i < count; ++i) fds_.push_back(knock());
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  std::size_t knocks() const { return knocks_.load(); }

 private:
  int knock() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      [[maybe_unused]] auto n = ::send(fd, request_.data(), request_.size(), MSG_NOSIGNAL);
    ++knocks_;
    return fd;
  }
  // A peer comes back at once when the server has closed its connection. What the server sends is
  // read; once it has shut its side (as before a linger) the peer keeps its own side open, sending a
  // byte now and then, until that fails: the server has let go of the connection.
  void run() {
    std::vector<pollfd> polls(fds_.size());
    std::vector<bool> half_closed(fds_.size(), false);
    char sink[4096];
    while (!stop_) {
      for (std::size_t i = 0; i < fds_.size(); ++i) polls[i] = {fds_[i], static_cast<short>(half_closed[i] ? 0 : POLLIN), 0};
      ::poll(polls.data(), polls.size(), 10);
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        bool gone = false;
        if (half_closed[i]) {
          gone = ::send(fds_[i], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN;
        } else if (polls[i].revents) {
          ssize_t n = ::recv(fds_[i], sink, sizeof sink, MSG_DONTWAIT);
          if (n == 0) half_closed[i] = true;
          gone = n < 0 && errno != EAGAIN;
        }
        if (!gone) continue;
        ::close(fds_[i]);
        fds_[i] = knock();
        half_closed[i] = false;
      }
    }
  }

  uint16_t port_;
  std::string request_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> knocks_{0};
  std::thread thread_;
};

// Of `tries` pings with the token, each on a new connection, how many are answered.
int pings_answered(uint16_t port, int tries) {
  int answered = 0;
  for (int i = 0; i < tries; ++i) {
    try {
      Client c(port);
      c.send(post(kPing, "Authorization: Bearer " + kToken + "\r\nConnection: close\r\n"));
      if (c.receive().body() == R"({"id":1,"jsonrpc":"2.0","result":{}})") ++answered;
    } catch (const std::exception&) {
    }
  }
  return answered;
}

// 256 peers without the token fill the cap with requests that will never be answered otherwise than
// by a refusal, and come back whenever closed: a client with the token is still answered each time.
// The peers' own answers keep their order (a body that does not come: 400 after the body time).
TEST(LiveEndpoint, PeersWithoutTheTokenCannotLockOutOneWithIt) {
  struct Case {
    const char* name;
    std::string request;
  };
  for (const Case& c : {Case{"a body that does not come", "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{"},
                        Case{"the linger after a 404", "POST /nope HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{"}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    ASSERT_EQ(h.state.limits.max_connections, 256u);
    LiveServer server(h);
    std::size_t descriptors = open_descriptors();
    Flood flood(server.port(), c.request, 256);
    // Every place is taken before the good client comes: the flood's ends and the server's.
    ASSERT_TRUE(wait_until([&] { return open_descriptors() >= descriptors + 2 * 256; }));
    int answered = pings_answered(server.port(), 20);
    std::fprintf(stderr, "%s: %d of 20 good pings answered (%zu knocks of the flood)\n", c.name, answered,
                 flood.knocks());
    EXPECT_EQ(answered, 20);
  }
}

// Whether the peer has its answer's first bytes or has been closed.
bool settled(Peer& p) {
  char c;
  return p.answer_started() || ::recv(p.s.native_handle(), &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

// 256 peers with the token ask for a batch answer of about 5 MB (more than the kernel takes off the
// server's hands) and never read. The answers held for them stay within the budget in all (the peers
// that made no progress longest are dropped), and a good client is answered while they hold their places.
TEST(LiveEndpoint, AnswersHeldForPeersThatDoNotReadStayWithinTheBudget) {
  Harness h;
  h.state.limits.held_answer_bytes = 32u << 20;
  LiveServer server(h);
  std::string batch = "[";
  for (int i = 0; i < 2200; ++i) batch += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  batch += "]";
  const std::string request = post(batch);
  {
    Client c(server.port());
    c.send(request);
    ASSERT_GT(c.receive().body().size(), 4u << 20);
  }
  std::size_t before = rss_bytes();
  std::size_t peak = before;
  boost::asio::io_context ctx;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 256; ++i) {
    peers.push_back(std::make_unique<Peer>(ctx, server.port(), request));
    peak = std::max(peak, rss_bytes());
  }
  // 256 answers of 5 MB take a while to make on two loaded cores under a sanitizer.
  ASSERT_TRUE(wait_until([&] {
    peak = std::max(peak, rss_bytes());
    return std::all_of(peers.begin(), peers.end(), [](auto& p) { return settled(*p); });
  }, 240));
  int answered = pings_answered(server.port(), 20);
  std::fprintf(stderr, "256 peers that do not read: peak RSS %zu MiB above the start, %d of 20 good pings answered\n",
               (peak - before) >> 20, answered);
  // Beside the budget: the answers being made (one per runtime thread) and what the allocator keeps
  // of those it has freed. Without the budget all 256 answers are held (over 1.3 GB).
  EXPECT_LT(peak, before + (32u << 20) + (256u << 20) + kFreedButKept);
  EXPECT_EQ(answered, 20);
}

// A client reading a big answer at a normal pace when the server is stopped gets all of it, then the
// connection closes.
TEST(LiveEndpoint, StopLetsAReaderAtANormalPaceTakeTheWholeAnswer) {
  Harness h;
  h.with_account();
  h.mail.body = big_message(4 * 1024 * 1024);
  LiveServer server(h);
  boost::asio::io_context ctx;
  Peer peer(ctx, server.port(), post(kGetMessage), 0);
  ASSERT_TRUE(wait_until([&] { return peer.answer_started(); }));
  server.stop();
  std::string got = peer.read_at_pace();
  auto body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_GT(got.size() - body, 4u * 1024 * 1024);
  EXPECT_EQ(nlohmann::json::parse(got.substr(body + 4)).at("id"), 7);
  EXPECT_TRUE(closed_by_server(peer.s));
}

// With an answer budget far below the answers: readers that keep taking bytes are never cut, alone
// or together over the budget; one that stops is closed for the budget well before the write limit.
// (Before: the budget closed writers by oldest progress, the entering one included, so each of these
// readers got nothing.)
TEST(LiveEndpoint, TheAnswerBudgetClosesOnlyWritersWhoseReadersStopped) {
  Harness h;
  h.with_account();
  constexpr std::size_t kAnswer = 4 * 1024 * 1024;
  h.mail.body = big_message(kAnswer);
  h.state.limits.held_answer_bytes = 1024 * 1024;
  h.state.limits.write = std::chrono::hours(1);
  LiveServer server(h);
  // The io_context's own descriptors are made before the count (see MemoryStaysBoundedWhile256PeersDoNotRead).
  boost::asio::io_context ctx;
  { tcp::socket warm(ctx); warm.open(tcp::v4()); boost::asio::post(ctx, [] {}); ctx.poll(); }
  const std::size_t descriptors = open_descriptors();
  // A reader with a small window: the server can write only as fast as it reads.
  constexpr int kWindow = 64 * 1024;
  auto whole = [&](const std::string& got) {
    auto body = got.find("\r\n\r\n");
    return body != std::string::npos && got.size() - body - 4 > kAnswer &&
           nlohmann::json::parse(got.substr(body + 4)).at("id") == 7;
  };
  {
    SCOPED_TRACE("one steady reader of an answer larger than the budget");
    Peer peer(ctx, server.port(), post(kGetMessage), kWindow);
    EXPECT_TRUE(whole(peer.read_at_pace()));
  }
  {
    SCOPED_TRACE("three steady readers over the budget together");
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(std::make_unique<Peer>(ctx, server.port(), post(kGetMessage), kWindow));
    std::vector<std::future<std::string>> got;
    for (auto& p : peers) got.push_back(std::async(std::launch::async, [&p] { return p->read_at_pace(); }));
    for (auto& g : got) EXPECT_TRUE(whole(g.get()));
  }
  {
    SCOPED_TRACE("a reader that stops beside one that reads on");
    // The server's ends of the readers before have closed.
    ASSERT_TRUE(wait_until([&] { return open_descriptors() == descriptors; }));
    Peer stops(ctx, server.port(), post(kGetMessage));
    ASSERT_TRUE(wait_until([&] { return stops.answer_started(); }));
    Peer reads(ctx, server.port(), post(kGetMessage), kWindow);
    EXPECT_TRUE(whole(reads.read_at_pace()));
    // Of the four ends of the two connections, the server's end of the stopped reader's closes.
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= descriptors + 3; }));
    auto got = stops.drain();
    ASSERT_TRUE(got.has_value()) << "the connection stayed open";
    EXPECT_LT(*got, kAnswer);
  }
}

// Requests whose head lacks the right token are answered as before, in the same order (a body over
// the limit: 413 whatever the headers; then 401), but their bodies are only counted, never kept.
TEST(LiveEndpoint, ABodyWithoutTheRightTokenIsCountedAndDropped) {
  Harness h;
  h.state.body_counts = std::make_shared<BodyCounts>();
  BodyCounts& counts = *h.state.body_counts;
  LiveServer server(h);
  const std::string right = "Authorization: Bearer " + kToken + "\r\n";
  const std::string wrong = "Authorization: Bearer " + kToken.substr(1) + "x\r\n";
  auto chunked = [](const std::string& auth, std::size_t bytes) {
    std::string raw = "POST /mcp HTTP/1.1\r\nHost: x\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string piece(64 * 1024, ' ');
    char line[32];
    for (std::size_t sent = 0; sent < bytes; sent += piece.size()) {
      std::size_t n = std::min(piece.size(), bytes - sent);
      std::snprintf(line, sizeof line, "%zx\r\n", n);
      raw += line + piece.substr(0, n) + "\r\n";
    }
    return raw + "0\r\n\r\n";
  };
  const std::string exact(MCP_BODY_LIMIT, ' ');
  const std::string refused = "Failed to buffer the request body: length limit exceeded";
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  struct Case {
    const char* name;
    std::string raw;
    unsigned status;
    std::string body;
    std::size_t kept;
    std::size_t dropped_at_most;  // what the server read of the body before it answered
  };
  const Case cases[] = {
      {"no token, a short body", post(kPing, ""), 401, "unauthorized", 0, kPing.size()},
      {"a wrong token, a body at the limit", post(exact, wrong), 401, "unauthorized", 0, MCP_BODY_LIMIT},
      {"no token, chunked at the limit", chunked("", MCP_BODY_LIMIT), 401, "unauthorized", 0, MCP_BODY_LIMIT},
      {"no token, a length over the limit", post(exact + " ", ""), 413, refused, 0, 0},
      {"a wrong token, chunked over the limit", chunked(wrong, MCP_BODY_LIMIT + 1), 413, refused, 0, MCP_BODY_LIMIT},
      {"the token, a body at the limit", post(exact, right), 200, parse_error, MCP_BODY_LIMIT, 0},
      {"the token, a length over the limit", post(exact + " ", right), 413, refused, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t kept = counts.kept.load(), dropped = counts.dropped.load();
    boost::asio::io_context ctx;
    tcp::socket s(ctx);
    s.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
    guard_reads(s);
    AnswerReader reader(s);
    beast::error_code ec;
    boost::asio::write(s, boost::asio::buffer(c.raw), ec);  // the server may close before it has read all
    std::string answer = reader.answer();
    EXPECT_EQ(answer, std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(counts.kept.load() - kept, c.kept);
    EXPECT_LE(counts.dropped.load() - dropped, c.dropped_at_most);
    if (c.status == 401) {
      EXPECT_EQ(counts.dropped.load() - dropped, c.dropped_at_most);
    }
  }

  // Peers that send all but the last byte of a 2 MiB body and hold: the server has read every byte
  // sent and holds none of them; the last byte brings each its 401.
  constexpr int kPeers = 64;
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(MCP_BODY_LIMIT) + "\r\n\r\n";
  const std::string most(MCP_BODY_LIMIT - 1, ' ');
  std::uint64_t dropped = counts.dropped.load();
  std::size_t before = rss_bytes();
  boost::asio::io_context ctx;
  std::vector<std::unique_ptr<tcp::socket>> peers;
  for (int i = 0; i < kPeers; ++i) {
    auto s = std::make_unique<tcp::socket>(ctx);
    s->connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
    guard_reads(*s);
    boost::asio::write(*s, boost::asio::buffer(head + most));
    peers.push_back(std::move(s));
  }
  ASSERT_TRUE(wait_until([&] { return counts.dropped.load() - dropped == kPeers * most.size(); }))
      << counts.dropped.load() - dropped << " of " << kPeers * most.size() << " bytes read";
  std::size_t during = rss_bytes();
  std::fprintf(stderr, "%d peers holding 2 MiB - 1 of a 2 MiB body without the token: RSS %zu MiB above the start\n",
               kPeers, (during - before) >> 20);
  // Each body held would be 2 MiB: 128 MiB for the peers.
  EXPECT_LT(during, before + (32u << 20) + kFreedButKept);
  for (auto& s : peers) {
    boost::asio::write(*s, boost::asio::buffer(std::string(" ")));
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(*s, b, res);
    EXPECT_EQ(res.result_int(), 401u);
    EXPECT_EQ(res.body(), "unauthorized");
  }
}

}  // namespace
}  // namespace brindlex
