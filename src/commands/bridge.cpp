/*
 * Turns a posted message into a command call and its answer into the envelope text. The text
 * overload of read_bridge_call parses and passes on to the JSON one, which yields a name and
 * arguments. run_bridge_call builds the CommandCall from these and answers itself only when the
 * handler does not take the call.
 */
#include "commands/bridge.h"

namespace brindlex {

using nlohmann::json;

json bridge_args(const json* args) {
  if (args && args->is_object()) return *args;
  return json::object();
}

Result<BridgeCall> read_bridge_call(const json& message, bool args_are_bytes) {
  if (!message.is_object()) return fail(std::string(INVALID_BRIDGE_MESSAGE));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail(std::string(INVALID_BRIDGE_MESSAGE));
  BridgeCall call{cmd->get<std::string>(), std::nullopt};
  // With a byte payload args stays nullopt, which the argument readers refuse for every key; {}
  // would read as missing keys instead.
  if (!args_are_bytes) {
    auto it = message.find("args");
    call.args = bridge_args(it == message.end() ? nullptr : &*it);
  }
  return call;
}

Result<BridgeCall> read_bridge_call(std::string_view message_json, bool args_are_bytes) {
  // With exceptions off, bad JSON comes back as a discarded value, tested next.
  json message = json::parse(message_json, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return fail(std::string(INVALID_BRIDGE_MESSAGE));
  return read_bridge_call(message, args_are_bytes);
}

std::string bridge_envelope(Answer answer) {
  if (answer) {
    std::string& text = *answer;
    // get_message's writer left the room
    text.reserve(text.size() + BRIDGE_VALUE_HEAD.size() + BRIDGE_VALUE_TAIL.size());
    // The text 5 becomes {"ok":true,"value":5}.
    text.insert(0, BRIDGE_VALUE_HEAD);
    text.append(BRIDGE_VALUE_TAIL);
    return std::move(text);
  }
  // Error texts may carry a server's bytes: invalid UTF-8 is replaced, never sent on.
  return "{\"ok\":false,\"error\":" +
         json(answer.error()).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

void run_bridge_call(BridgeHandler handler, BridgeCall call, SharedAppHandle app, SharedAppState state,
                     Responder respond) {
  // Copied first, because call.cmd is moved away on the next line and the not-found text still
  // needs it. respond is likewise copied into the command, not moved.
  std::string name = call.cmd;
  CommandCall command{std::move(call.cmd), std::move(call.args), respond, std::move(app), std::move(state)};
  if (!handler || !handler(std::move(command))) respond(fail(not_found_text(name)));
}

}  // namespace brindlex
