/*
 * Builds the list of tools that an MCP client is shown, each with a name, a description and a JSON
 * Schema for its arguments. mcp_tool_list puts the entries in a fixed order, and tool turns each
 * compact argument table into the schema. The list only describes the tools; running them and
 * checking their arguments happens elsewhere.
 */
#include "mcp/mcp.h"

namespace brindlex {
namespace {

using nlohmann::json;

struct Arg {
  const char* name;
  const char* type;
  const char* description;  // nullptr: no description key
};

json tool(const char* name, const char* description, std::initializer_list<Arg> args,
          std::initializer_list<const char*> required) {
  // Made an object explicitly so that a tool without arguments gives {} and not null.
  json properties = json::object();
  for (const auto& a : args) {
    json p = {{"type", a.type}};
    if (a.description) p["description"] = a.description;
    properties[a.name] = std::move(p);
  }
  json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  // The key is left out when nothing is required: list_messages has none, while get_message gets
  // ["uid"].
  if (required.size() > 0) {
    json req = json::array();
    for (const char* r : required) req.push_back(r);
    schema["required"] = std::move(req);
  }
  return {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// Shared by the three tools that take a folder. The INBOX default is only told in words; the
// schema has no "default" key.
constexpr const char* kFolderDescription = "フォルダ名。省略時は INBOX。";

}  // namespace

json mcp_tool_list() {
  json list = json::array();
  list.push_back(tool("list_folders", "アカウントのフォルダ / ラベル一覧を取得します。", {}, {}));
  list.push_back(tool("list_messages", "指定フォルダの直近メールの一覧（メタデータ）を新しい順で取得します。",
                      {{"folder", "string", kFolderDescription},
                       {"limit", "integer", "取得件数。省略時は 30。"},
                       {"unread_only", "boolean", "未読のみに絞る場合 true。"}},
                      {}));
  list.push_back(tool("get_message", "UID を指定してメール本文を取得します。",
                      {{"folder", "string", kFolderDescription}, {"uid", "integer", "メッセージ UID。"}},
                      {"uid"}));
  // The default limit is 20 here but 30 in list_messages; both numbers stand only in the
  // description text.
  list.push_back(tool("search_messages", "フォルダ内を全文検索し、該当メールのメタデータを返します。",
                      {{"folder", "string", kFolderDescription},
                       {"limit", "integer", "取得件数。省略時は 20。"},
                       {"query", "string", "検索キーワード。"}},
                      {"query"}));
  list.push_back(tool("get_selected_message", "ユーザーが Brindlex 上で今選択しているメールの本文を取得します。",
                      {}, {}));
  // Only body is required, so a draft can be made before its recipient is known.
  list.push_back(tool("create_draft", "下書きを作成し、Brindlex の作成画面に反映します。送信はしません（安全）。",
                      {{"body", "string", "本文。"},
                       {"cc", "string", nullptr},
                       {"in_reply_to", "string", "返信元の Message-ID。"},
                       {"subject", "string", nullptr},
                       {"to", "string", "宛先（カンマ区切り可）。"}},
                      {"body"}));
  // Unlike a draft this also requires "to". The description tells the client that the mail waits
  // for the user's approval.
  list.push_back(tool("request_send",
                      "メール送信をユーザーの承認待ちキューに追加します。実際の送信はユーザーが Brindlex "
                      "で承認したときに行われます。",
                      {{"body", "string", nullptr},
                       {"cc", "string", nullptr},
                       {"subject", "string", nullptr},
                       {"to", "string", nullptr}},
                      {"to", "body"}));
  return list;
}

}  // namespace brindlex
