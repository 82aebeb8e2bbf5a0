#pragma once
// The assistant server: a JSON-RPC 2.0 endpoint over HTTP/1.1 on 127.0.0.1, guarded by a bearer token,
// with seven mail tools and an approval queue for sends.
#include <utility>  // before asio

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "model/events.h"
#include "model/records.h"
#include "model/result.h"
#include "state/app_state.h"

namespace brindlex {

namespace asio = boost::asio;

inline constexpr std::size_t MCP_BODY_LIMIT = 2'097'152;
inline constexpr const char* MCP_DEFAULT_PROTOCOL_VERSION = "2024-11-05";
// Versions whose request/answer forms this server speaks, oldest first; the last is the newest.
inline constexpr const char* MCP_SUPPORTED_PROTOCOL_VERSIONS[] = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                  "2025-11-25"};
inline constexpr const char* MCP_SERVER_NAME = "brindlex";
inline constexpr const char* MCP_SERVER_VERSION = BRINDLEX_VERSION;
inline constexpr uint32_t MCP_LIST_LIMIT_DEFAULT = 30;
inline constexpr uint32_t MCP_SEARCH_LIMIT_DEFAULT = 20;


// The mail operations the tools use. Real IMAP by default (default_mcp_mail); tests put fakes here.
struct McpMail {
  std::function<Result<std::vector<FolderInfo>>(const AccountConfig&)> list_folders;
  std::function<Result<std::vector<MessageMeta>>(const AccountConfig&, const std::string&, uint32_t)>
      list_messages;
  std::function<Result<MessageBody>(const AccountConfig&, const std::string&, uint32_t)> get_message;
  std::function<Result<std::vector<MessageMeta>>(const AccountConfig&, const std::string&, const std::string&,
                                                 uint32_t)>
      search;
};
McpMail default_mcp_mail();

// What one server instance allows a peer. Tests shorten the times; the product keeps these.
struct McpLimits {
  std::chrono::milliseconds head{10'000};    // a connection's first request head must arrive in this
  std::chrono::milliseconds body{30'000};    // a request body must arrive in this after its head
  std::chrono::milliseconds idle{60'000};    // a keep-alive connection waits this long for its next request
  std::chrono::milliseconds write{30'000};   // an answer that makes no write progress this long is dropped
  // At the cap, the connection that has waited longest for a request head (never sent one, or idle
  // between requests) or whose request lacks the right token is closed to admit a new one.
  std::size_t max_connections = 256;
  // The answers being written hold at most this in all; beyond it the connections whose readers
  // made no progress longest are closed.
  std::size_t held_answer_bytes = 256 * 1024 * 1024;
  std::size_t batch_answer_bytes = 16 * 1024 * 1024;  // a batch stops running once its answers hold this
};

struct BodyCounts;  // mcp/http_read.h

// The state of one server instance; every request works on its own copy.
struct McpState {
  std::string token;
  SharedAppState app_state;
  EventEmitter emitter;
  std::shared_ptr<const McpMail> mail;
  McpLimits limits;
  std::shared_ptr<BodyCounts> body_counts;  // when set, the connections count the body bytes they keep and drop
};

// ---- HTTP endpoint (pure: no I/O) ----

// What became of a request's body: read whole, refused for its size, not in time, failed otherwise,
// or left unread because the head alone decided the answer.
enum class BodyState { complete, too_large, timed_out, failed, not_read };

struct Request {
  std::string method;  // as on the request line, e.g. "POST"
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
  std::string body;
  BodyState body_state = BodyState::complete;
  std::string body_error;  // the reading error's description when body_state is failed
};

struct Reply {
  unsigned status = 200;
  std::optional<std::string_view> content_type;  // a static text
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers (allow)
};

// Whether the head's first authorization header is "Bearer " and the token, byte for byte.
bool has_right_token(const Request& head, const std::string& token);

// The answer for a request decided by its head alone (wrong path or method, foreign Origin), or
// nullopt when the body is to be read and handle() decides.
std::optional<Reply> precheck(const Request& head);

// Answers a request whose head precheck() let through: body state, body limit, bearer token, JSON
// parse, dispatch. The connection calls this once per request after its one precheck.
boost::asio::awaitable<Reply> answer_request(const Request& request, McpState& state);

// precheck() and then answer_request(): a whole request to its answer.
boost::asio::awaitable<Reply> handle(const Request& request, McpState& state);

// True for Origin values naming 127.0.0.1, localhost or [::1] (any scheme and port).
bool is_loopback_origin(std::string_view origin);

// Parses one JSON text, refusing arrays and objects nested deeper than 127 levels.
std::optional<nlohmann::json> parse_body(std::string_view body);

// Compact JSON text as the endpoint writes it: sorted keys, UTF-8 kept, invalid bytes replaced.
std::string dump_compact(const nlohmann::json& value);
void append_compact(std::string& out, const nlohmann::json& value);

// ---- JSON-RPC ----

// Appends the compact text of the answer to one request to `out`; false when the request gets none.
boost::asio::awaitable<bool> mcp_answer_request(McpState& state, const nlohmann::json& request, std::string& out);
// The same answer as a JSON value.
boost::asio::awaitable<std::optional<nlohmann::json>> mcp_handle_request(McpState& state,
                                                                          const nlohmann::json& request);
nlohmann::json mcp_result_response(nlohmann::json id, nlohmann::json result);
nlohmann::json mcp_error_response(nlohmann::json id, int64_t code, std::string message);
nlohmann::json mcp_initialize_result(const nlohmann::json& params);

// ---- tools ----

nlohmann::json mcp_tool_list();
// Appends the catalogue's compact text (what mcp_tool_list() holds) to `out`, built anew each call.
void append_tool_list(std::string& out);
// Success text or error text.
boost::asio::awaitable<Result<std::string>> mcp_run_tool(const std::string& name, McpState& state,
                                                         const nlohmann::json& args);
std::string mcp_activity_summary(const std::string& name, const nlohmann::json& args);
void mcp_keep_unread(std::vector<MessageMeta>& list);
// Sends an event through the server's emitter; a failure to deliver is dropped.
void mcp_emit(McpState& state, std::string_view event, std::string payload_json);

// ---- lifecycle ----

// Serves the acceptor until the returned function is called (or dropped with the handle); each
// connection runs in a coroutine of its own on the acceptor's executor.
std::function<void()> mcp_serve(boost::asio::ip::tcp::acceptor acceptor, McpState state);

// Binds 127.0.0.1:port (0 or none: the system chooses), stores the handle in AppState and starts
// serving on the runtime. Does nothing when a server already runs.
Status mcp_start_server(EventEmitter emitter, SharedAppState state, std::optional<uint16_t> port);

}  // namespace brindlex
