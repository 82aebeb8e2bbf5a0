/*
 * Turns one parsed JSON-RPC request into its answer text. mcp_answer_request answers ping,
 * tools/list and initialize directly; for tools/call it runs the tool, logs the activity, emits it
 * as an event and then writes the tool's text. A success envelope is opened by open_result and
 * closed by the branch that fills it. mcp_handle_request parses that same text back into a value,
 * so both entry points give one answer.
 */
#include "mcp/mcp.h"

#include "model/records_json.h"

namespace brindlex {

using nlohmann::json;

json mcp_result_response(json id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

json mcp_error_response(json id, int64_t code, std::string message) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

json mcp_initialize_result(const json& params) {
  // Stays 2024-11-05 when params holds no version string; "2025-03-26" is echoed, while an
  // unlisted "1.0" gets 2025-11-25.
  std::string version = MCP_DEFAULT_PROTOCOL_VERSION;
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) {
      // Echo the client's version only when we speak it; otherwise offer our newest.
      const auto& asked = it->get_ref<const std::string&>();
      version = std::end(MCP_SUPPORTED_PROTOCOL_VERSIONS)[-1];
      for (const char* v : MCP_SUPPORTED_PROTOCOL_VERSIONS) {
        if (asked == v) version = asked;
      }
    }
  }
  return {{"capabilities", {{"tools", json::object()}}},
          {"protocolVersion", version},
          {"serverInfo", {{"name", MCP_SERVER_NAME}, {"version", MCP_SERVER_VERSION}}}};
}

namespace {

// `{"id":ID,"jsonrpc":"2.0","result":` — the caller appends the result and the closing brace.
void open_result(std::string& out, const json& id) {
  out += "{\"id\":";
  append_compact(out, id);
  out += ",\"jsonrpc\":\"2.0\",\"result\":";
}

}  // namespace

// The answers are written as text straight away: the sorted-key form of every envelope is fixed, so
// only the values inside go through the JSON library.
asio::awaitable<bool> mcp_answer_request(McpState& state, const json& request, std::string& out) {
  // params and id point here or into request, so request must outlive the wait for the tool below.
  static const json kNull = nullptr;
  std::string_view method;
  const json* params = &kNull;
  const json* id = &kNull;
  if (request.is_object()) {
    if (auto it = request.find("method"); it != request.end() && it->is_string())
      method = it->get_ref<const std::string&>();
    if (auto it = request.find("params"); it != request.end()) params = &*it;
    if (auto it = request.find("id"); it != request.end()) id = &*it;
  }
  // A missing id and an explicit null count alike. This comes before any dispatch, so a tools/call
  // without an id runs no tool and logs nothing.
  if (id->is_null()) co_return false;

  if (method == "ping") {
    open_result(out, *id);
    out += "{}}";
    co_return true;
  }
  if (method == "tools/list") {
    open_result(out, *id);
    out += "{\"tools\":";
    append_tool_list(out);
    out += "}}";
    co_return true;
  }
  if (method == "initialize") {
    open_result(out, *id);
    append_compact(out, mcp_initialize_result(*params));
    out += '}';
    co_return true;
  }
  if (method != "tools/call") {
    append_compact(out, mcp_error_response(*id, -32601, "Method not found"));
    co_return true;
  }

  std::string name;
  json args = json::object();
  if (params->is_object()) {
    if (auto it = params->find("name"); it != params->end() && it->is_string()) name = it->get<std::string>();
    if (auto it = params->find("arguments"); it != params->end()) args = *it;
  }
  Result<std::string> outcome = co_await mcp_run_tool(name, state, args);
  std::string summary = mcp_activity_summary(name, args);
  ActivityEntry entry = log_activity(*state.app_state, name, std::move(summary), outcome.has_value());
  std::string payload = "null";
  // The tool has already run, so an entry that cannot be serialized must not cost the caller its
  // result: the event goes out with null instead.
  try {
    payload = dump_compact(activity_entry_to_value(entry));
  } catch (...) {
    payload = "null";
  }
  mcp_emit(state, EVENT_ACTIVITY, std::move(payload));
  // A failed tool still gets a result envelope, with isError true and the error as its text; the
  // error envelope is for unknown methods.
  bool is_error = !outcome.has_value();
  std::string text = is_error ? std::move(outcome.error()) : std::move(*outcome);
  json content = json::object();
  content["type"] = "text";
  content["text"] = std::move(text);
  json result = json::object();
  result["content"] = json::array();
  result["content"].push_back(std::move(content));
  result["isError"] = is_error;
  open_result(out, *id);
  append_compact(out, result);
  out += '}';
  co_return true;
}

asio::awaitable<std::optional<json>> mcp_handle_request(McpState& state, const json& request) {
  std::string text;
  bool answered = co_await mcp_answer_request(state, request, text);
  std::optional<json> answer;
  // Without an answer text is empty, and json::parse throws on empty input.
  if (answered) answer = json::parse(text);
  co_return answer;
}

}  // namespace brindlex
