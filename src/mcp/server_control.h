#pragma once
// What the command layer needs of the assistant server to stop it.
#include "state/app_state.h"

namespace brindlex {

// Empties the mcp_server slot and fires its shutdown signal, if any.
void mcp_stop_server(AppState& state);

}  // namespace brindlex
