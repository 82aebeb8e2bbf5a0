// Starts the assistant server exactly as the mcp_start command does (mcp_start_server on the
// process's runtime, with its own thread setup), prints "PORT TOKEN", and stops when standard input
// closes.
#include <utility>

#include <iostream>
#include <string>

#include "mcp/mcp.h"
#include "mcp/server_control.h"
#include "state/app_state.h"

int main() {
  auto state = std::make_shared<brindlex::AppState>();
  auto started = brindlex::mcp_start_server([](auto&&...) {}, state, std::nullopt);
  if (!started) {
    std::cerr << started.error() << std::endl;
    return 1;
  }
  brindlex::McpStatus status = brindlex::mcp_status_snapshot(*state);
  std::cout << status.port.value_or(0) << ' ' << status.token.value_or("") << std::endl;

  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  brindlex::mcp_stop_server(*state);
  return 0;
}
