#pragma once
// What the command layer needs of the assistant server to stop it and to drop queued sends.
#include <string>
#include <vector>

#include "model/records.h"
#include "state/app_state.h"

namespace brindlex {

// Empties the mcp_server slot and fires its shutdown signal, if any.
void mcp_stop_server(AppState& state);

// Removes every queued action whose id equals the text byte for byte; the caller holds the queue's lock.
void mcp_remove_pending(std::vector<PendingAction>& queue, const std::string& id);

}  // namespace brindlex
