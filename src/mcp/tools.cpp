#include "mcp/mcp.h"

#include <algorithm>

#include "model/records_json.h"
#include "runtime/runtime.h"

namespace brindlex {
namespace {

using nlohmann::json;

constexpr const char* TEXT_TOOL_NO_ACCOUNT = "Brindlex にアカウントが設定されていません";
constexpr const char* kUidRequired = "uid が必要です";
constexpr const char* kQueryRequired = "query が必要です";
constexpr const char* kNothingSelected = "現在選択中のメールがありません";
constexpr const char* kToRequired = "to が必要です";
constexpr const char* kBodyRequired = "body が必要です";
constexpr const char* kUnknownTool = "未知のツールです: ";
constexpr const char* kDraftCreated = "下書きを Brindlex の作成画面に反映しました。ユーザーが確認して送信できます。";

// Argument forms: a value of another JSON type counts as absent, never as an error of its own.
const json* member(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> optional_text(const json& args, const char* key) {
  const json* v = member(args, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::string text_or(const json& args, const char* key, const char* fallback) {
  return optional_text(args, key).value_or(fallback);
}

// Digits-only numbers that fit in 64 bits; the low 32 bits are taken.
std::optional<uint32_t> count(const json& args, const char* key) {
  const json* v = member(args, key);
  if (v && v->is_number_unsigned()) return static_cast<uint32_t>(v->get<uint64_t>());
  return std::nullopt;
}

bool flag(const json& args, const char* key) {
  const json* v = member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

template <class T>
std::string pretty(const T& value) {
  try {
    return to_pretty_json(value);
  } catch (...) {
    return "null";
  }
}

// g++ 12 mishandles temporaries (a lambda turned into std::function) that live across a co_await in
// one full-expression, so every operation is a named local before it is awaited.
template <class T>
asio::awaitable<Result<T>> mcp_run_blocking(std::function<Result<T>()>& op) {
  auto r = co_await run_blocking<T>(std::move(op));
  co_return r;
}

std::optional<AccountConfig> active_account(McpState& state) { return get_active_account(*state.app_state); }

void emit(McpState& state, std::string_view event, json payload) {
  if (!state.emitter) return;
  try {
    state.emitter(event, std::move(payload));
  } catch (...) {
    // Delivery failures are dropped.
  }
}

using ToolResult = Result<std::string>;

asio::awaitable<ToolResult> list_folders(McpState& state, const json&) {
  auto account = active_account(state);
  if (!account) co_return fail(TEXT_TOOL_NO_ACCOUNT);
  auto mail = state.mail;
  std::function<Result<std::vector<FolderInfo>>()> op = [mail, acc = *account] { return mail->list_folders(acc); };
  auto r = co_await mcp_run_blocking(op);
  if (!r) co_return fail(r.error());
  co_return pretty(*r);
}

asio::awaitable<ToolResult> list_messages(McpState& state, const json& args) {
  auto account = active_account(state);
  if (!account) co_return fail(TEXT_TOOL_NO_ACCOUNT);
  std::string folder = text_or(args, "folder", "INBOX");
  uint32_t limit = count(args, "limit").value_or(MCP_LIST_LIMIT_DEFAULT);
  bool unread_only = flag(args, "unread_only");
  auto mail = state.mail;
  std::function<Result<std::vector<MessageMeta>>()> op = [mail, acc = *account, folder, limit] {
    return mail->list_messages(acc, folder, limit);
  };
  auto r = co_await mcp_run_blocking(op);
  if (!r) co_return fail(r.error());
  if (unread_only) mcp_keep_unread(*r);
  co_return pretty(*r);
}

asio::awaitable<ToolResult> get_message(McpState& state, const json& args) {
  auto account = active_account(state);
  if (!account) co_return fail(TEXT_TOOL_NO_ACCOUNT);
  std::string folder = text_or(args, "folder", "INBOX");
  auto uid = count(args, "uid");
  if (!uid) co_return fail(kUidRequired);
  auto mail = state.mail;
  std::function<Result<MessageBody>()> op = [mail, acc = *account, folder, u = *uid] {
    return mail->get_message(acc, folder, u);
  };
  auto r = co_await mcp_run_blocking(op);
  if (!r) co_return fail(r.error());
  co_return pretty(*r);
}

asio::awaitable<ToolResult> search_messages(McpState& state, const json& args) {
  auto account = active_account(state);
  if (!account) co_return fail(TEXT_TOOL_NO_ACCOUNT);
  auto query = optional_text(args, "query");
  if (!query) co_return fail(kQueryRequired);
  std::string folder = text_or(args, "folder", "INBOX");
  uint32_t limit = count(args, "limit").value_or(MCP_SEARCH_LIMIT_DEFAULT);
  auto mail = state.mail;
  std::function<Result<std::vector<MessageMeta>>()> op = [mail, acc = *account, folder, q = *query, limit] {
    return mail->search(acc, folder, q, limit);
  };
  auto r = co_await mcp_run_blocking(op);
  if (!r) co_return fail(r.error());
  co_return pretty(*r);
}

asio::awaitable<ToolResult> get_selected_message(McpState& state, const json&) {
  auto account = active_account(state);
  if (!account) co_return fail(TEXT_TOOL_NO_ACCOUNT);
  UiContext ctx = get_ui_context(*state.app_state);
  if (!ctx.folder || !ctx.uid) co_return fail(kNothingSelected);
  auto mail = state.mail;
  std::function<Result<MessageBody>()> op = [mail, acc = *account, folder = *ctx.folder, u = *ctx.uid] {
    return mail->get_message(acc, folder, u);
  };
  auto r = co_await mcp_run_blocking(op);
  if (!r) co_return fail(r.error());
  co_return pretty(*r);
}

asio::awaitable<ToolResult> create_draft(McpState& state, const json& args) {
  json payload = json::object();
  payload["to"] = text_or(args, "to", "");
  payload["cc"] = text_or(args, "cc", "");
  payload["subject"] = text_or(args, "subject", "");
  payload["body"] = text_or(args, "body", "");
  auto reply_to = optional_text(args, "in_reply_to");
  payload["in_reply_to"] = reply_to ? json(*reply_to) : json(nullptr);
  emit(state, "mcp:create-draft", std::move(payload));
  co_return std::string(kDraftCreated);
}

asio::awaitable<ToolResult> request_send(McpState& state, const json& args) {
  auto to = optional_text(args, "to");
  if (!to) co_return fail(kToRequired);
  auto body = optional_text(args, "body");
  if (!body) co_return fail(kBodyRequired);
  std::string subject = text_or(args, "subject", "");
  auto cc = optional_text(args, "cc");

  PendingAction action;
  action.id = new_uuid_v4();
  action.kind = "send";
  action.summary = "宛先=" + *to + " 件名=" + subject;
  action.draft.to = *to;
  action.draft.cc = cc;
  action.draft.subject = subject;
  action.draft.body = *body;
  action.time_ms = now_ms();
  std::string id = action.id;
  push_pending_action(*state.app_state, std::move(action));
  emit(state, "mcp:pending-changed", nullptr);
  co_return "送信を承認待ちキューに追加しました（id=" + id + "）。ユーザーが Brindlex で承認すると送信されます。";
}

using ToolFn = asio::awaitable<ToolResult> (*)(McpState&, const json&);

struct ToolEntry {
  std::string_view name;
  ToolFn run;
};

constexpr ToolEntry kTools[] = {
    {"list_folders", list_folders},     {"list_messages", list_messages},
    {"get_message", get_message},       {"search_messages", search_messages},
    {"get_selected_message", get_selected_message}, {"create_draft", create_draft},
    {"request_send", request_send},
};

}  // namespace

void mcp_keep_unread(std::vector<MessageMeta>& list) {
  std::erase_if(list, [](const MessageMeta& m) { return m.seen; });
}

asio::awaitable<Result<std::string>> mcp_run_tool(const std::string& name, McpState& state, const json& args) {
  for (const auto& t : kTools) {
    if (t.name == name) {
      auto result = co_await t.run(state, args);
      co_return result;
    }
  }
  co_return fail(kUnknownTool + name);
}

std::string mcp_activity_summary(const std::string& name, const json& args) {
  if (name == "create_draft" || name == "request_send") {
    return name + ": 宛先=" + text_or(args, "to", "") + " 件名=" + text_or(args, "subject", "");
  }
  if (name == "search_messages") return "search_messages: \"" + text_or(args, "query", "") + "\"";
  return name;
}


}  // namespace brindlex
