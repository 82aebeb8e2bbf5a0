// The floor for bench/mcp/run: a bare Boost.Beast server with C++20 awaitables on two threads that
// reads each HTTP request whole and answers it with a fixed JSON text: the contents of the second
// file given when the body names tools/list, else those of the first (the same bytes the endpoint
// answers). No JSON parsing, no timers, no limits. Prints "PORT" and stops when standard input closes.
//   bench_mcp_bare [PING_ANSWER_FILE LIST_ANSWER_FILE]
#include <utility>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string ping_answer = R"({"id":1,"jsonrpc":"2.0","result":{}})";
std::string list_answer = ping_answer;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

asio::awaitable<void> serve(tcp::socket socket) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    co_await http::async_read(socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    res.body() = req.body().find("tools/list") != std::string::npos ? list_answer : ping_answer;
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !res.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> accept(tcp::acceptor& acceptor) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    ping_answer = read_file(argv[1]);
    list_answer = read_file(argv[2]);
  }
  asio::io_context ctx;
  tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::cout << acceptor.local_endpoint().port() << std::endl;
  asio::co_spawn(ctx, accept(acceptor), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&ctx] { ctx.run(); });
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  ctx.stop();
  for (auto& t : threads) t.join();
  return 0;
}
