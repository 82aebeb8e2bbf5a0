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

asio::awaitable<std::optional<json>> mcp_handle_request(McpState& state, const json& request) {
  static const json kNull = nullptr;
  std::string method;
  const json* params = &kNull;
  json id = nullptr;
  if (request.is_object()) {
    if (auto it = request.find("method"); it != request.end() && it->is_string()) method = it->get<std::string>();
    if (auto it = request.find("params"); it != request.end()) params = &*it;
    if (auto it = request.find("id"); it != request.end()) id = *it;
  }
  if (id.is_null()) co_return std::nullopt;

  // Answers are built into named locals: g++ 12 coroutines mishandle braced temporaries in co_return.
  std::optional<json> answer;
  if (method == "ping") {
    answer = mcp_result_response(std::move(id), json::object());
  } else if (method == "initialize") {
    answer = mcp_result_response(std::move(id), mcp_initialize_result(*params));
  } else if (method == "tools/list") {
    json result = json::object();
    result["tools"] = mcp_tool_list();
    answer = mcp_result_response(std::move(id), std::move(result));
  } else if (method != "tools/call") {
    answer = mcp_error_response(std::move(id), -32601, "Method not found");
  }
  if (answer) co_return answer;

  std::string name;
  json args = json::object();
  if (params->is_object()) {
    if (auto it = params->find("name"); it != params->end() && it->is_string()) name = it->get<std::string>();
    if (auto it = params->find("arguments"); it != params->end()) args = *it;
  }
  Result<std::string> outcome = co_await mcp_run_tool(name, state, args);
  std::string summary = mcp_activity_summary(name, args);
  ActivityEntry entry = log_activity(*state.app_state, name, std::move(summary), outcome.has_value());
  json payload = nullptr;
  try {
    payload = activity_entry_to_value(entry);
  } catch (...) {
    payload = nullptr;
  }
  if (state.emitter) {
    try {
      state.emitter("mcp:activity", std::move(payload));
    } catch (...) {
    }
  }
  bool is_error = !outcome.has_value();
  std::string text = is_error ? std::move(outcome.error()) : std::move(*outcome);
  json content = json::object();
  content["type"] = "text";
  content["text"] = std::move(text);
  json result = json::object();
  result["content"] = json::array();
  result["content"].push_back(std::move(content));
  result["isError"] = is_error;
  answer = mcp_result_response(std::move(id), std::move(result));
  co_return answer;
}

}  // namespace brindlex
