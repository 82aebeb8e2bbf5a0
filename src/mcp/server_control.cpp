/*
 * Swaps the handle out under the lock, so a second stop finds an empty slot and does nothing.
 */
#include "mcp/server_control.h"

#include <optional>
#include <utility>

namespace brindlex {

void mcp_stop_server(AppState& state) {
  std::optional<McpServerHandle> handle;
  {
    std::lock_guard lock(state.mcp_server_lock);
    handle = std::exchange(state.mcp_server, std::nullopt);
    if (handle && handle->shutdown) (*handle->shutdown)();
  }
}

}  // namespace brindlex
