#include "mcp/server_control.h"

#include <algorithm>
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

void mcp_remove_pending(std::vector<PendingAction>& queue, const std::string& id) {
  std::erase_if(queue, [&](const PendingAction& a) { return a.id == id; });
}

}  // namespace brindlex
