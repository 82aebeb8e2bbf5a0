/*
 * Runs the assistant's mail tools from one static table. A call is matched to a row by name, its
 * handler reads the JSON arguments leniently, and a Result carries back either the text or an
 * error message. Handlers that read mail fetch the active account first and do the mail work on
 * the blocking pool. The draft and send handlers do no mail work: they notify the page by an
 * event, and a send is first queued for the user's approval. The same table yields the catalogue
 * and the activity log's summaries, so the three stay in step.
 */
#include "mcp/mcp.h"

#include <algorithm>
#include <span>

#include "model/records_json.h"
#include "runtime/runtime.h"

namespace brindlex {
namespace {

using nlohmann::json;

constexpr const char* TEXT_TOOL_NO_ACCOUNT = "Brindlex にアカウントが設定されていません";
constexpr const char* UID_REQUIRED = "uid が必要です";
constexpr const char* QUERY_REQUIRED = "query が必要です";
constexpr const char* NOTHING_SELECTED = "現在選択中のメールがありません";
constexpr const char* TO_REQUIRED = "to が必要です";
constexpr const char* BODY_REQUIRED = "body が必要です";
constexpr const char* UNKNOWN_TOOL = "未知のツールです: ";
constexpr const char* DRAFT_CREATED = "下書きを Brindlex の作成画面に反映しました。ユーザーが確認して送信できます。";

// Argument forms: a value of another JSON type counts as absent, never as an error of its own.
const json* member(const json& args, const char* key) {
  // Arguments that are null, an array or a plain value act like an empty object. The pointer
  // returned below points into args, so it is good only while args lives unchanged.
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
  // The fallback covers a missing or non-string value only. An empty string is kept, so a folder
  // of "" is passed on as "" and does not become INBOX.
  return optional_text(args, key).value_or(fallback);
}

// Digits-only numbers that fit in 64 bits; the low 32 bits are taken.
std::optional<uint32_t> count(const json& args, const char* key) {
  const json* v = member(args, key);
  // The parser stores only non-negative whole numbers as unsigned, so -5, 30.0 and "30" all count
  // as absent. The cast wraps: 4294967297 gives 1.
  if (v && v->is_number_unsigned()) return static_cast<uint32_t>(v->get<uint64_t>());
  return std::nullopt;
}

bool flag(const json& args, const char* key) {
  const json* v = member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

// An exception while serialising turns into the text null, so the tool call still ends as a
// success and nothing is thrown through the coroutine.
template <class T>
std::string pretty(const T& value) {
  try {
    return to_pretty_json(value);
  } catch (...) {
    return "null";
  }
}

// Looked up anew on each call, so a handler works with the account that is active when it starts;
// an empty result makes it refuse.
std::optional<AccountConfig> active_account(McpState& state) { return get_active_account(*state.app_state); }

using ToolResult = Result<std::string>;

asio::awaitable<ToolResult> list_folders(McpState& state, const json&) {
  auto account = active_account(state);
  if (!account) co_return fail(TEXT_TOOL_NO_ACCOUNT);
  auto mail = state.mail;
  // The lambda borrows account and mail from this coroutine's frame, which stays alive while the
  // co_await is suspended. The local copy of state.mail shares ownership, so the mail functions
  // outlive the work. The other reading handlers follow the same pattern.
  auto r = co_await on_blocking_pool([&] { return mail->list_folders(*account); });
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
  auto r = co_await on_blocking_pool([&] { return mail->list_messages(*account, folder, limit); });
  if (!r) co_return fail(r.error());
  // The filter runs on rows already fetched under the limit, so fewer can come back: of 30 fetched
  // with 25 seen, 5 remain.
  if (unread_only) mcp_keep_unread(*r);
  co_return pretty(*r);
}

asio::awaitable<ToolResult> get_message(McpState& state, const json& args) {
  auto account = active_account(state);
  if (!account) co_return fail(TEXT_TOOL_NO_ACCOUNT);
  std::string folder = text_or(args, "folder", "INBOX");
  auto uid = count(args, "uid");
  // A message cannot be chosen without a uid, so there is no default here, unlike folder. A uid of
  // the wrong JSON type ends up here too.
  if (!uid) co_return fail(UID_REQUIRED);
  auto mail = state.mail;
  auto r = co_await on_blocking_pool([&] { return mail->get_message(*account, folder, *uid); });
  if (!r) co_return fail(r.error());
  co_return pretty(*r);
}

asio::awaitable<ToolResult> search_messages(McpState& state, const json& args) {
  auto account = active_account(state);
  if (!account) co_return fail(TEXT_TOOL_NO_ACCOUNT);
  auto query = optional_text(args, "query");
  if (!query) co_return fail(QUERY_REQUIRED);
  std::string folder = text_or(args, "folder", "INBOX");
  uint32_t limit = count(args, "limit").value_or(MCP_SEARCH_LIMIT_DEFAULT);
  auto mail = state.mail;
  auto r = co_await on_blocking_pool([&] { return mail->search(*account, folder, *query, limit); });
  if (!r) co_return fail(r.error());
  co_return pretty(*r);
}

asio::awaitable<ToolResult> get_selected_message(McpState& state, const json&) {
  auto account = active_account(state);
  if (!account) co_return fail(TEXT_TOOL_NO_ACCOUNT);
  UiContext ctx = get_ui_context(*state.app_state);
  // Both halves are needed, since a uid is looked up within a folder. The check also guards the
  // dereferences in the lambda below.
  if (!ctx.folder || !ctx.uid) co_return fail(NOTHING_SELECTED);
  auto mail = state.mail;
  auto r = co_await on_blocking_pool([&] { return mail->get_message(*account, *ctx.folder, *ctx.uid); });
  if (!r) co_return fail(r.error());
  co_return pretty(*r);
}

asio::awaitable<ToolResult> create_draft(McpState& state, const json& args) {
  // Every key is always present, so the page need not test for missing ones: absent texts become
  // "" and an absent in_reply_to becomes null. No account is needed, as only the page is
  // addressed.
  json payload = json::object();
  payload["to"] = text_or(args, "to", "");
  payload["cc"] = text_or(args, "cc", "");
  payload["subject"] = text_or(args, "subject", "");
  payload["body"] = text_or(args, "body", "");
  auto reply_to = optional_text(args, "in_reply_to");
  payload["in_reply_to"] = reply_to ? json(*reply_to) : json(nullptr);
  mcp_emit(state, EVENT_CREATE_DRAFT, dump_compact(payload));
  co_return std::string(DRAFT_CREATED);
}

asio::awaitable<ToolResult> request_send(McpState& state, const json& args) {
  auto to = optional_text(args, "to");
  if (!to) co_return fail(TO_REQUIRED);
  auto body = optional_text(args, "body");
  if (!body) co_return fail(BODY_REQUIRED);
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
  // The id is copied out before the move, because action must not be read for it afterwards and
  // the reply still has to quote it.
  std::string id = action.id;
  push_pending_action(*state.app_state, std::move(action));
  // Sent after the push, so a page that reads the queue on this event can find the new entry. The
  // event itself carries no data.
  mcp_emit(state, EVENT_PENDING_CHANGED, "null");
  co_return "送信を承認待ちキューに追加しました（id=" + id + "）。ユーザーが Brindlex で承認すると送信されます。";
}

// ---- the tool table: what tools/list shows, what tools/call runs, what the activity log says ----

using ToolFn = asio::awaitable<ToolResult> (*)(McpState&, const json&);
using SummaryFn = std::string (*)(const std::string& name, const json& args);

struct Arg {
  const char* name;
  const char* type;
  const char* description;  // nullptr: no description key
};

// The spans only view their arrays, so those must have static storage, as the constants below do.
// The required list is just advertised: mcp_run_tool does not test it, so a handler must check for
// itself what it cannot do without.
struct ToolDef {
  std::string_view name;
  const char* description;
  std::span<const Arg> args;
  std::span<const char* const> required;
  ToolFn run;
  SummaryFn summary;
};

std::string name_only(const std::string& name, const json&) { return name; }
// Summaries read the raw arguments as the handlers do, so a missing or mistyped value shows as
// empty text, as in "request_send: 宛先= 件名=".
std::string recipient_and_subject(const std::string& name, const json& args) {
  return name + ": 宛先=" + text_or(args, "to", "") + " 件名=" + text_or(args, "subject", "");
}
std::string search_query(const std::string&, const json& args) {
  return "search_messages: \"" + text_or(args, "query", "") + "\"";
}

constexpr const char* FOLDER_DESCRIPTION = "フォルダ名。省略時は INBOX。";

// The default limits are spelled out in these descriptions, while the handlers take them from the
// MCP_..._LIMIT_DEFAULT constants; a change to one needs the other.
constexpr Arg LIST_MESSAGES_ARGS[] = {{"folder", "string", FOLDER_DESCRIPTION},
                                      {"limit", "integer", "取得件数。省略時は 30。"},
                                      {"unread_only", "boolean", "未読のみに絞る場合 true。"}};
constexpr Arg GET_MESSAGE_ARGS[] = {{"folder", "string", FOLDER_DESCRIPTION}, {"uid", "integer", "メッセージ UID。"}};
constexpr const char* GET_MESSAGE_REQUIRED[] = {"uid"};
constexpr Arg SEARCH_ARGS[] = {{"folder", "string", FOLDER_DESCRIPTION},
                               {"limit", "integer", "取得件数。省略時は 20。"},
                               {"query", "string", "検索キーワード。"}};
constexpr const char* SEARCH_REQUIRED[] = {"query"};
constexpr Arg CREATE_DRAFT_ARGS[] = {{"body", "string", "本文。"},
                                     {"cc", "string", nullptr},
                                     {"in_reply_to", "string", "返信元の Message-ID。"},
                                     {"subject", "string", nullptr},
                                     {"to", "string", "宛先（カンマ区切り可）。"}};
constexpr const char* CREATE_DRAFT_REQUIRED[] = {"body"};
constexpr Arg REQUEST_SEND_ARGS[] = {
    {"body", "string", nullptr}, {"cc", "string", nullptr}, {"subject", "string", nullptr}, {"to", "string", nullptr}};
constexpr const char* REQUEST_SEND_REQUIRED[] = {"to", "body"};

constexpr ToolDef TOOLS[] = {
    {"list_folders", "アカウントのフォルダ / ラベル一覧を取得します。", {}, {}, list_folders, name_only},
    {"list_messages", "指定フォルダの直近メールの一覧（メタデータ）を新しい順で取得します。", LIST_MESSAGES_ARGS, {},
     list_messages, name_only},
    {"get_message", "UID を指定してメール本文を取得します。", GET_MESSAGE_ARGS, GET_MESSAGE_REQUIRED, get_message,
     name_only},
    {"search_messages", "フォルダ内を全文検索し、該当メールのメタデータを返します。", SEARCH_ARGS, SEARCH_REQUIRED,
     search_messages, search_query},
    {"get_selected_message", "ユーザーが Brindlex 上で今選択しているメールの本文を取得します。", {}, {},
     get_selected_message, name_only},
    {"create_draft", "下書きを作成し、Brindlex の作成画面に反映します。送信はしません（安全）。", CREATE_DRAFT_ARGS,
     CREATE_DRAFT_REQUIRED, create_draft, recipient_and_subject},
    {"request_send",
     "メール送信をユーザーの承認待ちキューに追加します。実際の送信はユーザーが Brindlex "
     "で承認したときに行われます。",
     REQUEST_SEND_ARGS, REQUEST_SEND_REQUIRED, request_send, recipient_and_subject},
};

// The match is exact and case-sensitive. The pointer refers to the static table and stays valid
// for the whole run; nullptr means an unknown name.
const ToolDef* find_tool(std::string_view name) {
  for (const auto& t : TOOLS) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// The catalogue's texts go out unescaped, so none may hold a character that JSON escapes.
constexpr bool plain(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: the UTF-8 byte 0xE3 would be -29 there, below 0x20,
    // and the Japanese texts would be rejected.
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}
constexpr bool catalogue_is_plain() {
  for (const auto& t : TOOLS) {
    if (!plain(t.name) || !plain(t.description)) return false;
    for (const auto& a : t.args) {
      if (!plain(a.name) || !plain(a.type) || (a.description && !plain(a.description))) return false;
    }
    for (const char* r : t.required) {
      if (!plain(r)) return false;
    }
  }
  return true;
}
// Checked at compile time, so a quote, backslash or line break added to a table text stops the
// build instead of breaking the JSON.
static_assert(catalogue_is_plain());

void quoted(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

// Written as text from the table: the keys of every object are in the table's order, which is
// ascending byte order (the arguments of each tool are listed so).
void append_tool_list(std::string& out) {
  out.reserve(out.size() + 4096);
  out += '[';
  for (const auto& t : TOOLS) {
    // Comparing addresses finds the first element without a counter. It works only because the
    // loops bind references into the arrays; a copy would have an address of its own.
    if (&t != TOOLS) out += ',';
    out += "{\"description\":";
    quoted(out, t.description);
    out += ",\"inputSchema\":{\"properties\":{";
    for (const auto& a : t.args) {
      if (&a != t.args.data()) out += ',';
      quoted(out, a.name);
      out += ":{";
      if (a.description) {
        out += "\"description\":";
        quoted(out, a.description);
        out += ',';
      }
      out += "\"type\":";
      quoted(out, a.type);
      out += '}';
    }
    out += '}';
    // Tools without mandatory arguments leave the key out, whereas properties is written even when
    // empty, as {}.
    if (!t.required.empty()) {
      out += ",\"required\":[";
      for (const char* const& r : t.required) {
        if (&r != t.required.data()) out += ',';
        quoted(out, r);
      }
      out += ']';
    }
    out += ",\"type\":\"object\"},\"name\":";
    quoted(out, t.name);
    out += '}';
  }
  out += ']';
}

json mcp_tool_list() {
  std::string text;
  append_tool_list(text);
  // Parsing the generated text keeps the table the only source for both forms of the catalogue.
  return json::parse(text);
}

void mcp_emit(McpState& state, std::string_view event, std::string payload_json) {
  // An empty std::function would throw when called, so a state without an emitter just skips the
  // event.
  if (!state.emitter) return;
  try {
    state.emitter(event, std::move(payload_json));
  } catch (...) {
    // Delivery failures are dropped.
  }
}

void mcp_keep_unread(std::vector<MessageMeta>& list) {
  // Edits the list in place and keeps the order of the rows that stay.
  std::erase_if(list, [](const MessageMeta& m) { return m.seen; });
}

// All three parameters are references held across suspension, so the caller must keep name, state
// and args alive until the awaited result arrives.
asio::awaitable<Result<std::string>> mcp_run_tool(const std::string& name, McpState& state, const json& args) {
  const ToolDef* t = find_tool(name);
  if (!t) co_return fail(UNKNOWN_TOOL + name);
  auto result = co_await t->run(state, args);
  co_return result;
}

std::string mcp_activity_summary(const std::string& name, const json& args) {
  const ToolDef* t = find_tool(name);
  // An unknown tool is still logged, under the name the caller gave.
  return t ? t->summary(name, args) : name;
}

}  // namespace brindlex
