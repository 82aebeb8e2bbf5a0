/*
 * Hands parsed JSON-RPC requests to a fresh harness in each case and compares the answers, mostly
 * as exact compact text, so member order and the echoed id are pinned along with the values.
 * Tables cover the envelope, the choice of protocol version and tool calls whose name matches
 * nothing; single tests cover the tool list and how calls are reported. Side effects are read back
 * after a call from the app's activity log and the harness's collected events.
 */
#include "mcp/mcp.h"

#include <gtest/gtest.h>

#include "mcp_fixture.h"

namespace brindlex {
namespace {

using nlohmann::json;
using testing::Harness;

struct RpcCase {
  const char* name;
  const char* request;
  const char* answer;  // compact text as written, nullptr: no answer
};

class RpcCases : public ::testing::TestWithParam<RpcCase> {};

TEST_P(RpcCases, AnswersAsWritten) {
  Harness h;
  auto answer = h.call(json::parse(GetParam().request));
  if (!GetParam().answer) {
    // The streamed text is evaluated only when the check fails, that is when there is an answer,
    // so an empty optional is not dereferenced.
    EXPECT_FALSE(answer.has_value()) << dump_compact(*answer);
  } else {
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(dump_compact(*answer), GetParam().answer);
  }
  // None of these run a tool, log or emit.
  EXPECT_TRUE(h.events.taken().empty());
  EXPECT_TRUE(copy_activity_log_newest_first(*h.app).empty());
}

// An absent or null id makes a notification, which gets no answer; 0, false, an empty string and
// [] are ids like others and come back as sent. An object id comes back with sorted keys. The
// method must match exactly, so "Ping", "ping " and the number 5 give -32601, while jsonrpc "1.0"
// is still answered with "2.0". A tools/call without an id must not run, which the empty log and
// event list confirm.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, RpcCases,
    ::testing::Values(
        RpcCase{"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        RpcCase{"no_jsonrpc_member", R"({"id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        RpcCase{"other_jsonrpc_value", R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
                R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        RpcCase{"id_zero", R"({"id":0,"method":"ping"})", R"({"id":0,"jsonrpc":"2.0","result":{}})"},
        RpcCase{"id_false", R"({"id":false,"method":"ping"})", R"({"id":false,"jsonrpc":"2.0","result":{}})"},
        RpcCase{"id_empty_string", R"({"id":"","method":"ping"})", R"({"id":"","jsonrpc":"2.0","result":{}})"},
        RpcCase{"id_empty_array", R"({"id":[],"method":"ping"})", R"({"id":[],"jsonrpc":"2.0","result":{}})"},
        RpcCase{"id_object_sorted", R"({"id":{"b":1,"a":2},"method":"ping"})",
                R"({"id":{"a":2,"b":1},"jsonrpc":"2.0","result":{}})"},
        RpcCase{"id_negative", R"({"id":-7,"method":"ping"})", R"({"id":-7,"jsonrpc":"2.0","result":{}})"},
        RpcCase{"notification_absent_id", R"({"method":"ping"})", nullptr},
        RpcCase{"notification_null_id", R"({"id":null,"method":"ping"})", nullptr},
        RpcCase{"initialized_notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
        RpcCase{"initialized_with_id", R"({"id":3,"method":"notifications/initialized"})",
                R"({"error":{"code":-32601,"message":"Method not found"},"id":3,"jsonrpc":"2.0"})"},
        RpcCase{"method_letter_case", R"({"id":1,"method":"Ping"})",
                R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})"},
        RpcCase{"method_trailing_blank", R"({"id":1,"method":"ping "})",
                R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})"},
        RpcCase{"method_number", R"({"id":1,"method":5})",
                R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})"},
        RpcCase{"method_absent", R"({"id":1})",
                R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})"},
        RpcCase{"not_an_object", R"([1,2])", nullptr},
        RpcCase{"tools_call_notification_does_not_run", R"({"method":"tools/call","params":{"name":"create_draft"}})",
                nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts right after the version's closing quote; the three braces at the end close serverInfo,
// result and the whole answer.
constexpr const char* kInitTail = R"(,"serverInfo":{"name":"brindlex","version":"1.0.1"}}})";

std::string init_answer(const std::string& version) {
  return std::string(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":")") +
         version + "\"" + kInitTail;
}

struct InitCase {
  const char* name;
  const char* params;  // nullptr: no params member
  const char* version;
};

class InitCases : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitCases, NegotiatesVersion) {
  Harness h;
  json request = {{"id", 1}, {"method", "initialize"}};
  // A nullptr leaves the member out, while the text "null" sends params as JSON null; both forms
  // have a row.
  if (GetParam().params) request["params"] = json::parse(GetParam().params);
  auto answer = h.call(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(dump_compact(*answer), init_answer(GetParam().version));
}

// A known version is echoed. Another string, such as 2099-01-01 or the empty one, gets the newest,
// 2025-11-25. With no string to read, the answer falls back to the oldest, 2024-11-05; the number
// and the array holding "2025-06-18" both end there.
INSTANTIATE_TEST_SUITE_P(
    Versions, InitCases,
    ::testing::Values(InitCase{"oldest", R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
                      InitCase{"v2025_03_26", R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
                      InitCase{"v2025_06_18", R"({"protocolVersion":"2025-06-18","capabilities":{}})", "2025-06-18"},
                      InitCase{"newest", R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
                      InitCase{"unknown_future", R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
                      InitCase{"empty_string", R"({"protocolVersion":""})", "2025-11-25"},
                      InitCase{"number", R"({"protocolVersion":20241105})", "2024-11-05"},
                      InitCase{"no_params", nullptr, "2024-11-05"},
                      InitCase{"null_params", "null", "2024-11-05"},
                      InitCase{"array_params", R"(["2025-06-18"])", "2024-11-05"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RpcToolsList, ListsCatalogueUnderTools) {
  Harness h;
  auto answer = h.call({{"id", 9}, {"method", "tools/list"}});
  ASSERT_TRUE(answer);
  // Compares with the catalogue function itself, so this pins the wrapping in a "tools" member and
  // not the catalogue's content.
  EXPECT_EQ(answer->at("result"), json({{"tools", mcp_tool_list()}}));
  EXPECT_EQ(answer->at("id"), 9);
}

TEST(RpcToolsCall, AnswerShapeAndKeyOrder) {
  Harness h;
  auto answer = h.call({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "nope"}}}});
  ASSERT_TRUE(answer);
  // An unknown tool is a result with isError true, not a JSON-RPC error member such as an unknown
  // method gets.
  EXPECT_EQ(dump_compact(*answer),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"未知のツールです: nope","type":"text"}],"isError":true}})");
}

struct ParamsCase {
  const char* name;
  const char* params;  // nullptr: absent
  const char* text;
  const char* tool;
};

class ToolsCallParams : public ::testing::TestWithParam<ParamsCase> {};

// Calls that match no tool still leave one failed log entry and one activity event, with the name
// as both tool and summary.
TEST_P(ToolsCallParams, UnusableParamsGiveEmptyName) {
  Harness h;
  json request = {{"id", 1}, {"method", "tools/call"}};
  if (GetParam().params) request["params"] = json::parse(GetParam().params);
  auto answer = h.call(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("result").at("content").at(0).at("text"), GetParam().text);
  EXPECT_EQ(answer->at("result").at("isError"), true);
  auto log = copy_activity_log_newest_first(*h.app);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].tool, GetParam().tool);
  EXPECT_EQ(log[0].summary, GetParam().tool);
  EXPECT_FALSE(log[0].ok);
  auto events = h.events.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "mcp:activity");
}

// The first three rows hold no name in string form, so the message ends right after its colon and
// blank. The last two keep the name exactly as sent: "create_draft " is not trimmed to the
// existing create_draft, which would have run instead.
INSTANTIATE_TEST_SUITE_P(
    Forms, ToolsCallParams,
    ::testing::Values(ParamsCase{"absent", nullptr, "未知のツールです: ", ""},
                      ParamsCase{"array", "[1]", "未知のツールです: ", ""},
                      ParamsCase{"name_number", R"({"name":3})", "未知のツールです: ", ""},
                      ParamsCase{"name_letter_case", R"({"name":"List_folders"})", "未知のツールです: List_folders",
                                 "List_folders"},
                      ParamsCase{"name_trailing_blank", R"({"name":"create_draft "})",
                                 "未知のツールです: create_draft ", "create_draft "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RpcToolsCall, LogsAndAnnouncesEveryCall) {
  Harness h;
  h.with_account();
  // Makes the mail side fail with a ready message, which the tool must pass on unchanged as its
  // text.
  h.mail.metas = fail(std::string("メッセージ取得に失敗しました: boom"));
  auto [text, is_error] = h.tool("list_messages", json::object());
  EXPECT_TRUE(is_error);
  EXPECT_EQ(text, "メッセージ取得に失敗しました: boom");
  auto log = copy_activity_log_newest_first(*h.app);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].tool, "list_messages");
  EXPECT_FALSE(log[0].ok);
  auto events = h.events.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "mcp:activity");
  EXPECT_EQ(events[0].payload.at("id"), log[0].id);
  EXPECT_EQ(events[0].payload.at("tool"), "list_messages");
  EXPECT_EQ(events[0].payload.at("ok"), false);
  EXPECT_EQ(events[0].payload.at("time_ms"), log[0].time_ms);
}

TEST(RpcToolsCall, ToolEventComesBeforeActivity) {
  for (const char* tool : {"create_draft", "request_send"}) {
    Harness h;
    auto [text, is_error] = h.tool(tool, {{"to", "a@b.test"}, {"body", "x"}});
    EXPECT_FALSE(is_error) << text;
    auto names = h.events.names();
    std::string first = std::string(tool) == "create_draft" ? "mcp:create-draft" : "mcp:pending-changed";
    // Comparing the whole list pins the count as well as the order: the tool's own event, then the
    // activity event, and nothing else.
    EXPECT_EQ(names, (std::vector<std::string>{first, "mcp:activity"})) << tool;
    auto log = copy_activity_log_newest_first(*h.app);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].ok);
  }
}

}  // namespace
}  // namespace brindlex
