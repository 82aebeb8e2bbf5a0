// Serves the assistant endpoint on 127.0.0.1 with exactly two runtime threads, prints
// "PORT TOKEN", and stops when standard input closes.
#include <utility>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "mcp/mcp.h"
#include "state/app_state.h"

int main() {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context ctx;
  auto guard = asio::make_work_guard(ctx);
  tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  uint16_t port = acceptor.local_endpoint().port();

  brindlex::McpState state;
  state.token = brindlex::new_uuid_v4();
  state.app_state = std::make_shared<brindlex::AppState>();
  state.emitter = [](std::string_view, nlohmann::json) {};
  state.mail = std::make_shared<const brindlex::McpMail>(brindlex::default_mcp_mail());
  auto stop = brindlex::mcp_serve(std::move(acceptor), state);

  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&ctx] { ctx.run(); });
  std::cout << port << ' ' << state.token << std::endl;

  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  stop();
  guard.reset();
  ctx.stop();
  for (auto& t : threads) t.join();
  return 0;
}
