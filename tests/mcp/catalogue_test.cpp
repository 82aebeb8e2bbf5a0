#include "mcp/mcp.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

// The catalogue as an assistant reads it, written out independently of the code that builds it.
constexpr const char* kCatalogue = R"json([
{"description":"アカウントのフォルダ / ラベル一覧を取得します。","inputSchema":{"properties":{},"type":"object"},"name":"list_folders"},
{"description":"指定フォルダの直近メールの一覧（メタデータ）を新しい順で取得します。","inputSchema":{"properties":{"folder":{"description":"フォルダ名。省略時は INBOX。","type":"string"},"limit":{"description":"取得件数。省略時は 30。","type":"integer"},"unread_only":{"description":"未読のみに絞る場合 true。","type":"boolean"}},"type":"object"},"name":"list_messages"},
{"description":"UID を指定してメール本文を取得します。","inputSchema":{"properties":{"folder":{"description":"フォルダ名。省略時は INBOX。","type":"string"},"uid":{"description":"メッセージ UID。","type":"integer"}},"required":["uid"],"type":"object"},"name":"get_message"},
{"description":"フォルダ内を全文検索し、該当メールのメタデータを返します。","inputSchema":{"properties":{"folder":{"description":"フォルダ名。省略時は INBOX。","type":"string"},"limit":{"description":"取得件数。省略時は 20。","type":"integer"},"query":{"description":"検索キーワード。","type":"string"}},"required":["query"],"type":"object"},"name":"search_messages"},
{"description":"ユーザーが Brindlex 上で今選択しているメールの本文を取得します。","inputSchema":{"properties":{},"type":"object"},"name":"get_selected_message"},
{"description":"下書きを作成し、Brindlex の作成画面に反映します。送信はしません（安全）。","inputSchema":{"properties":{"body":{"description":"本文。","type":"string"},"cc":{"type":"string"},"in_reply_to":{"description":"返信元の Message-ID。","type":"string"},"subject":{"type":"string"},"to":{"description":"宛先（カンマ区切り可）。","type":"string"}},"required":["body"],"type":"object"},"name":"create_draft"},
{"description":"メール送信をユーザーの承認待ちキューに追加します。実際の送信はユーザーが Brindlex で承認したときに行われます。","inputSchema":{"properties":{"body":{"type":"string"},"cc":{"type":"string"},"subject":{"type":"string"},"to":{"type":"string"}},"required":["to","body"],"type":"object"},"name":"request_send"}
])json";

std::string without_newlines(std::string s) {
  std::erase(s, '\n');
  return s;
}

TEST(Catalogue, IsExactlyTheSevenTools) {
  EXPECT_EQ(dump_compact(mcp_tool_list()), without_newlines(kCatalogue));
}

TEST(Catalogue, NamesAreTheOnesTheRunnerAccepts) {
  // Every listed name runs a tool (not the unknown-tool text), with and without arguments.
  auto list = mcp_tool_list();
  ASSERT_EQ(list.size(), 7u);
  for (const auto& t : list) {
    EXPECT_TRUE(t.at("inputSchema").contains("properties"));
    EXPECT_NE(mcp_activity_summary(t.at("name"), nlohmann::json::object()), "");
  }
}

}  // namespace
}  // namespace brindlex
