#pragma once
// The command bridge as the page sees it, in one place for the window and the bridge host: reading a
// posted call, the argument rule, running it through the command handler and writing the answer envelope.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command.h"

namespace brindlex {

// The page posts {"cmd": NAME, "args": ARGS}.
struct BridgeCall {
  std::string cmd;
  // nullopt when the transport carried a raw byte payload as the arguments (the bridge host's
  // application/octet-stream body; WebKit's script messages carry plain JSON values only).
  std::optional<nlohmann::json> args;
};

inline constexpr std::string_view INVALID_BRIDGE_MESSAGE = "invalid bridge message";

// The argument rule: null or absent arguments read as {}; any other JSON value that is not an object
// has no top-level keys and also reads as {}; only a raw byte payload stays nullopt.
nlohmann::json bridge_args(const nlohmann::json* args);

// Reads a posted call from its JSON value. args_are_bytes: the transport saw a raw byte payload as the
// arguments (the value's own "args" member is then not read). Fails with INVALID_BRIDGE_MESSAGE.
Result<BridgeCall> read_bridge_call(const nlohmann::json& message, bool args_are_bytes = false);
// The same from the message's JSON text.
Result<BridgeCall> read_bridge_call(std::string_view message_json, bool args_are_bytes = false);

// What a value is wrapped in: BRIDGE_VALUE_HEAD, V, BRIDGE_VALUE_TAIL.
inline constexpr std::string_view BRIDGE_VALUE_HEAD = "{\"ok\":true,\"value\":";
inline constexpr std::string_view BRIDGE_VALUE_TAIL = "}";

// {"ok":true,"value":V} or {"ok":false,"error":E}; always valid UTF-8. A value is wrapped inside its
// own buffer (big message bodies are not copied again), so hand the answer over with std::move.
std::string bridge_envelope(Answer answer);

// Hands the call to the handler (the dispatcher); answers "Command {} not found" when no command has
// the name. `respond` is called exactly once, from any thread.
using BridgeHandler = bool (*)(CommandCall);
void run_bridge_call(BridgeHandler handler, BridgeCall call, SharedAppHandle app, SharedAppState state,
                     Responder respond);

}  // namespace brindlex
