#include "mcp/mcp.h"

#include <gtest/gtest.h>

#include "mcp_fixture.h"
#include "model/records_json.h"

namespace brindlex {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::MailCall;

constexpr const char* kNoAccount = "Brindlex にアカウントが設定されていません";

// How one call's arguments reach the mail operation.
struct ArgCase {
  const char* name;
  const char* tool;
  const char* args;
  const char* op;
  const char* folder;
  uint32_t number;
  const char* query;
};

class ArgumentForms : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentForms, ReachTheMailOperation) {
  Harness h;
  h.with_account();
  const ArgCase& c = GetParam();
  auto [text, is_error] = h.tool(c.tool, json::parse(c.args));
  EXPECT_FALSE(is_error) << text;
  auto calls = h.mail.taken();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, c.op);
  EXPECT_EQ(calls[0].folder, c.folder);
  EXPECT_EQ(calls[0].number, c.number);
  EXPECT_EQ(calls[0].query, c.query);
}

INSTANTIATE_TEST_SUITE_P(
    ListMessages, ArgumentForms,
    ::testing::Values(ArgCase{"defaults", "list_messages", "{}", "list_messages", "INBOX", 30, ""},
                      ArgCase{"limit_zero", "list_messages", R"({"limit":0})", "list_messages", "INBOX", 0, ""},
                      ArgCase{"limit_wraps", "list_messages", R"({"limit":4294967297})", "list_messages", "INBOX", 1, ""},
                      ArgCase{"limit_2_pow_32", "list_messages", R"({"limit":4294967296})", "list_messages", "INBOX", 0, ""},
                      ArgCase{"limit_u64_max", "list_messages", R"({"limit":18446744073709551615})", "list_messages",
                              "INBOX", 4294967295u, ""},
                      ArgCase{"limit_beyond_u64", "list_messages", R"({"limit":18446744073709551616})",
                              "list_messages", "INBOX", 30, ""},
                      ArgCase{"limit_negative", "list_messages", R"({"limit":-1})", "list_messages", "INBOX", 30, ""},
                      ArgCase{"limit_fraction", "list_messages", R"({"limit":2.5})", "list_messages", "INBOX", 30, ""},
                      ArgCase{"limit_exponent", "list_messages", R"({"limit":1e1})", "list_messages", "INBOX", 30, ""},
                      ArgCase{"limit_point_zero", "list_messages", R"({"limit":30.0})", "list_messages", "INBOX", 30, ""},
                      ArgCase{"limit_string", "list_messages", R"({"limit":"5"})", "list_messages", "INBOX", 30, ""},
                      ArgCase{"folder_empty_kept", "list_messages", R"({"folder":""})", "list_messages", "", 30, ""},
                      ArgCase{"folder_number", "list_messages", R"({"folder":5})", "list_messages", "INBOX", 30, ""},
                      ArgCase{"folder_unicode", "list_messages", R"({"folder":"受信箱/仕事"})", "list_messages",
                              "受信箱/仕事", 30, ""},
                      ArgCase{"args_array", "list_messages", R"(["Sent",5])", "list_messages", "INBOX", 30, ""},
                      ArgCase{"args_null", "list_messages", "null", "list_messages", "INBOX", 30, ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Others, ArgumentForms,
    ::testing::Values(ArgCase{"get_uid", "get_message", R"({"uid":42})", "get_message", "INBOX", 42, ""},
                      ArgCase{"get_uid_wraps", "get_message", R"({"uid":4294967338,"folder":"Sent"})", "get_message",
                              "Sent", 42, ""},
                      ArgCase{"search_defaults", "search_messages", R"({"query":"請求書"})", "search", "INBOX", 20,
                              "請求書"},
                      ArgCase{"search_empty_query_sent", "search_messages", R"({"query":"","limit":3,"folder":"A"})",
                              "search", "A", 3, ""},
                      ArgCase{"list_folders_ignores_args", "list_folders", R"({"folder":"x"})", "list_folders", "", 0,
                              ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls that fail before any mail work.
struct RefusalCase {
  const char* name;
  bool account;
  const char* tool;
  const char* args;
  const char* text;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AnswerTheFirstFailingCheck) {
  Harness h;
  if (GetParam().account) h.with_account();
  auto [text, is_error] = h.tool(GetParam().tool, json::parse(GetParam().args));
  EXPECT_TRUE(is_error);
  EXPECT_EQ(text, GetParam().text);
  EXPECT_TRUE(h.mail.taken().empty());
  EXPECT_TRUE(copy_pending_actions(*h.app).empty());
  EXPECT_EQ(h.events.names(), std::vector<std::string>{"mcp:activity"});
}

INSTANTIATE_TEST_SUITE_P(
    All, Refusals,
    ::testing::Values(
        RefusalCase{"no_account_list_folders", false, "list_folders", "{}", kNoAccount},
        RefusalCase{"no_account_list_messages", false, "list_messages", "{}", kNoAccount},
        RefusalCase{"no_account_before_uid", false, "get_message", "{}", kNoAccount},
        RefusalCase{"no_account_before_query", false, "search_messages", "{}", kNoAccount},
        RefusalCase{"no_account_before_selection", false, "get_selected_message", "{}", kNoAccount},
        RefusalCase{"uid_missing", true, "get_message", "{}", "uid が必要です"},
        RefusalCase{"uid_string", true, "get_message", R"({"uid":"42"})", "uid が必要です"},
        RefusalCase{"uid_negative", true, "get_message", R"({"uid":-1})", "uid が必要です"},
        RefusalCase{"uid_args_array", true, "get_message", "[42]", "uid が必要です"},
        RefusalCase{"query_missing", true, "search_messages", "{}", "query が必要です"},
        RefusalCase{"query_number", true, "search_messages", R"({"query":1})", "query が必要です"},
        RefusalCase{"nothing_selected", true, "get_selected_message", "{}", "現在選択中のメールがありません"},
        RefusalCase{"to_missing", false, "request_send", R"({"body":"x"})", "to が必要です"},
        RefusalCase{"to_number", true, "request_send", R"({"to":5,"body":"x"})", "to が必要です"},
        RefusalCase{"neither_to_nor_body", false, "request_send", "{}", "to が必要です"},
        RefusalCase{"body_missing", false, "request_send", R"({"to":"a@b.test"})", "body が必要です"},
        RefusalCase{"unknown_tool", true, "send_now", "{}", "未知のツールです: send_now"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectedMessage, NeedsFolderAndUid) {
  for (UiContext ctx : {UiContext{std::string("INBOX"), std::nullopt}, UiContext{std::nullopt, 7u}}) {
    Harness h;
    h.with_account();
    set_ui_context(*h.app, ctx);
    auto [text, is_error] = h.tool("get_selected_message", json::object());
    EXPECT_EQ(text, "現在選択中のメールがありません");
    EXPECT_TRUE(h.mail.taken().empty());
  }
  Harness h;
  h.with_account();
  set_ui_context(*h.app, UiContext{std::string("Archive"), 12u});
  h.mail.body = MessageBody{};
  h.mail.body->uid = 12;
  h.mail.body->subject = "件名";
  auto [text, is_error] = h.tool("get_selected_message", json::object());
  EXPECT_FALSE(is_error);
  EXPECT_EQ(text, to_pretty_json(*h.mail.body));
  auto calls = h.mail.taken();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].folder, "Archive");
  EXPECT_EQ(calls[0].number, 12u);
}

TEST(ReadingTools, AnswerIndentedRecords) {
  Harness h;
  h.with_account();
  h.mail.folders = std::vector<FolderInfo>{{"INBOX", "INBOX", "/", true}, {"&MMIw6TDW-", "アーカイブ", std::nullopt, false}};
  auto [folders, e1] = h.tool("list_folders", json::object());
  EXPECT_EQ(folders,
            "[\n  {\n    \"name\": \"INBOX\",\n    \"display_name\": \"INBOX\",\n    \"delimiter\": \"/\",\n"
            "    \"selectable\": true\n  },\n  {\n    \"name\": \"&MMIw6TDW-\",\n    \"display_name\": \"アーカイブ\",\n"
            "    \"delimiter\": null,\n    \"selectable\": false\n  }\n]");
  h.mail.metas = std::vector<MessageMeta>{};
  auto [empty, e2] = h.tool("search_messages", {{"query", "none"}});
  EXPECT_EQ(empty, "[]");
  EXPECT_FALSE(e2);
}

TEST(ReadingTools, MessageBodyIsIndentedWithNestedAttachments) {
  Harness h;
  h.with_account();
  h.mail.body = MessageBody{.uid = 42,
                            .subject = "件名 \"引用\"",
                            .from_name = "",
                            .from_addr = "a@b.test",
                            .to = "c@d.test",
                            .cc = "",
                            .date = "2026-12-15T10:00:00+09:00",
                            .message_id = std::nullopt,
                            .html = std::nullopt,
                            .text = "一行目\n\t二行目",
                            .attachments = {{"請求書.pdf", 1234, "application/pdf"}}};
  auto [text, is_error] = h.tool("get_message", {{"uid", 42u}});
  ASSERT_FALSE(is_error) << text;
  EXPECT_EQ(text,
            "{\n  \"uid\": 42,\n  \"subject\": \"件名 \\\"引用\\\"\",\n  \"from_name\": \"\",\n"
            "  \"from_addr\": \"a@b.test\",\n  \"to\": \"c@d.test\",\n  \"cc\": \"\",\n"
            "  \"date\": \"2026-12-15T10:00:00+09:00\",\n  \"message_id\": null,\n  \"html\": null,\n"
            "  \"text\": \"一行目\\n\\t二行目\",\n  \"attachments\": [\n    {\n      \"name\": \"請求書.pdf\",\n"
            "      \"size\": 1234,\n      \"content_type\": \"application/pdf\"\n    }\n  ]\n}");
  h.mail.body->attachments.clear();
  auto [bare, e2] = h.tool("get_message", {{"uid", 42u}});
  EXPECT_TRUE(bare.ends_with("\"attachments\": []\n}")) << bare;
}

TEST(ReadingTools, UnreadOnlyKeepsUnseenInOrder) {
  const auto meta = [](uint32_t uid, bool seen) {
    MessageMeta m;
    m.uid = uid;
    m.seen = seen;
    return m;
  };
  std::vector<MessageMeta> fetched = {meta(9, true), meta(8, false), meta(7, true), meta(5, false)};
  struct Case {
    const char* args;
    std::vector<uint32_t> uids;
  };
  for (const Case& c : {Case{R"({"unread_only":true})", {8, 5}}, Case{R"({"unread_only":"true"})", {9, 8, 7, 5}},
                        Case{R"({"unread_only":1})", {9, 8, 7, 5}}, Case{R"({"unread_only":false})", {9, 8, 7, 5}}}) {
    Harness h;
    h.with_account();
    h.mail.metas = fetched;
    auto [text, is_error] = h.tool("list_messages", json::parse(c.args));
    std::vector<uint32_t> uids;
    for (const auto& m : json::parse(text)) uids.push_back(m.at("uid"));
    EXPECT_EQ(uids, c.uids) << c.args;
  }
  Harness h;
  h.with_account();
  h.mail.metas = std::vector<MessageMeta>{meta(3, true)};
  EXPECT_EQ(h.tool("list_messages", {{"unread_only", true}}).first, "[]");
}

TEST(ReadingTools, MailFailuresPassThroughUnchanged) {
  Harness h;
  h.with_account();
  h.mail.body = fail(std::string("フォルダ選択に失敗しました (X): NO such"));
  EXPECT_EQ(h.tool("get_message", {{"uid", 1u}, {"folder", "X"}}), std::make_pair(std::string("フォルダ選択に失敗しました (X): NO such"), true));
  h.mail.throw_in_op = true;
  auto [text, is_error] = h.tool("list_folders", json::object());
  EXPECT_TRUE(is_error);
  EXPECT_TRUE(text.starts_with("内部エラー: ")) << text;
  EXPECT_EQ(copy_activity_log_newest_first(*h.app).size(), 2u);
}

TEST(CreateDraft, EmitsPayloadAndSucceedsWithoutAccount) {
  struct Case {
    const char* args;
    const char* payload;
  };
  for (const Case& c :
       {Case{"{}", R"({"body":"","cc":"","in_reply_to":null,"subject":"","to":""})"},
        Case{R"({"to":"a@b.test","cc":"c@d.test","subject":"件名","body":"本文\n","in_reply_to":"<m@x>","bcc":"z"})",
             R"({"body":"本文\n","cc":"c@d.test","in_reply_to":"<m@x>","subject":"件名","to":"a@b.test"})"},
        Case{R"({"to":1,"cc":null,"in_reply_to":2})", R"({"body":"","cc":"","in_reply_to":null,"subject":"","to":""})"},
        Case{"[]", R"({"body":"","cc":"","in_reply_to":null,"subject":"","to":""})"}}) {
    Harness h;
    auto [text, is_error] = h.tool("create_draft", json::parse(c.args));
    EXPECT_FALSE(is_error);
    EXPECT_EQ(text, "下書きを Brindlex の作成画面に反映しました。ユーザーが確認して送信できます。");
    auto events = h.events.taken();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "mcp:create-draft");
    EXPECT_EQ(dump_compact(events[0].payload), c.payload) << c.args;
    EXPECT_TRUE(copy_pending_actions(*h.app).empty());
  }
}

TEST(RequestSend, QueuesExactlyTheDraft) {
  Harness h;
  auto [text, is_error] =
      h.tool("request_send", {{"to", "a@b.test"}, {"body", "hello"}, {"subject", "件名"}, {"cc", 7},
                              {"bcc", "x@y.test"}, {"html", "<b>"}, {"in_reply_to", "<r>"},
                              {"attachments", {"/etc/passwd"}}, {"read_receipt", true}});
  ASSERT_FALSE(is_error) << text;
  auto queue = copy_pending_actions(*h.app);
  ASSERT_EQ(queue.size(), 1u);
  const PendingAction& a = queue[0];
  EXPECT_EQ(text, "送信を承認待ちキューに追加しました（id=" + a.id + "）。ユーザーが Brindlex で承認すると送信されます。");
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.kind, "send");
  EXPECT_EQ(a.summary, "宛先=a@b.test 件名=件名");
  DraftInput expected;
  expected.to = "a@b.test";
  expected.subject = "件名";
  expected.body = "hello";
  EXPECT_EQ(a.draft, expected);
  EXPECT_GT(a.time_ms, 0);

  auto [t2, e2] = h.tool("request_send", {{"to", ""}, {"body", ""}, {"cc", "c@d.test"}});
  ASSERT_FALSE(e2);
  queue = copy_pending_actions(*h.app);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[1].draft.cc, std::optional<std::string>("c@d.test"));
  EXPECT_EQ(queue[1].summary, "宛先= 件名=");
  EXPECT_NE(queue[0].id, queue[1].id);
}

struct SummaryCase {
  const char* tool;
  const char* args;
  const char* summary;
};

class Summaries : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(Summaries, Describe) {
  EXPECT_EQ(mcp_activity_summary(GetParam().tool, json::parse(GetParam().args)), GetParam().summary);
}

INSTANTIATE_TEST_SUITE_P(
    All, Summaries,
    ::testing::Values(SummaryCase{"create_draft", "{}", "create_draft: 宛先= 件名="},
                      SummaryCase{"request_send", R"({"to":"a@b","subject":"S"})", "request_send: 宛先=a@b 件名=S"},
                      SummaryCase{"request_send", R"({"to":5,"subject":null})", "request_send: 宛先= 件名="},
                      SummaryCase{"search_messages", "{}", "search_messages: \"\""},
                      SummaryCase{"search_messages", R"({"query":"請求"})", "search_messages: \"請求\""},
                      SummaryCase{"list_messages", R"({"folder":"x"})", "list_messages"},
                      SummaryCase{"Create_draft", R"({"to":"a"})", "Create_draft"},
                      SummaryCase{"", "{}", ""}));

}  // namespace
}  // namespace brindlex
