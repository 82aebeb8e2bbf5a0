#include "mcp/mcp.h"

#include <gtest/gtest.h>

#include "mcp_fixture.h"

namespace brindlex {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::run_sync;

const std::string kToken = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kAuth = "Bearer " + kToken;
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kParseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";

using Headers = std::vector<std::pair<std::string, std::string>>;

Request post(std::string body, Headers headers = {{"Authorization", kAuth}}) {
  Request r;
  r.method = "POST";
  r.target = "/mcp";
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

struct Case {
  const char* name;
  Request request;
  unsigned status;
  std::optional<std::string> content_type;
  std::string body;
};

class EndpointCases : public ::testing::TestWithParam<Case> {};

TEST_P(EndpointCases, AnswersExactly) {
  Harness h;
  const Case& c = GetParam();
  Reply reply = run_sync(handle(c.request, h.state));
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.content_type, c.content_type);
  EXPECT_EQ(reply.body, c.body);
}

Request with(Request r, std::string method, std::string target) {
  r.method = std::move(method);
  r.target = std::move(target);
  r.body_state = BodyState::not_read;
  r.body.clear();
  return r;
}

Request too_large(Headers headers) {
  Request r = post("", std::move(headers));
  r.body_state = BodyState::too_large;
  return r;
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::string kJson = "application/json";
const std::string kText = "text/plain; charset=utf-8";

INSTANTIATE_TEST_SUITE_P(
    Routing, EndpointCases,
    ::testing::Values(Case{"trailing_slash_is_another_path", with(post(kPing), "POST", "/mcp/"), 404, {}, ""},
                      Case{"root_path", with(post(kPing), "POST", "/"), 404, {}, ""},
                      Case{"query_is_ignored", [] { auto r = post(kPing); r.target = "/mcp?x=1"; return r; }(), 200,
                           kJson, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
                      Case{"absolute_form", [] { auto r = post(kPing); r.target = "http://127.0.0.1:4711/mcp?x"; return r; }(),
                           200, kJson, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
                      Case{"absolute_form_other_path", with(post(kPing), "POST", "http://127.0.0.1:4711/mcp/"), 404, {}, ""},
                      Case{"absolute_form_no_path", with(post(kPing), "POST", "http://127.0.0.1:4711?/mcp"), 404, {}, ""},
                      Case{"authority_is_not_the_path", with(post(kPing), "POST", "http://mcp"), 404, {}, ""},
                      Case{"get", with(post(kPing), "GET", "/mcp"), 405, {}, ""},
                      Case{"options_preflight", with(post(kPing), "OPTIONS", "/mcp"), 405, {}, ""},
                      Case{"method_is_case_sensitive", with(post(kPing), "post", "/mcp"), 405, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Limits, EndpointCases,
    ::testing::Values(Case{"too_large_with_token", too_large({{"authorization", kAuth}}), 413, kText,
                           "Failed to buffer the request body: length limit exceeded"},
                      Case{"too_large_without_token", too_large({}), 413, kText,
                           "Failed to buffer the request body: length limit exceeded"},
                      Case{"read_failure", [] { auto r = post(""); r.body_state = BodyState::failed;
                                                r.body_error = "end of stream"; return r; }(),
                           400, kText, "Failed to buffer the request body: end of stream"},
                      Case{"body_timed_out", [] { auto r = post(""); r.body_state = BodyState::timed_out; return r; }(),
                           400, kText, "Failed to buffer the request body: timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Token, EndpointCases,
    ::testing::Values(
        Case{"missing", post(kPing, {}), 401, kText, "unauthorized"},
        Case{"lower_case_scheme", post(kPing, {{"Authorization", "bearer " + kToken}}), 401, kText, "unauthorized"},
        Case{"two_blanks", post(kPing, {{"Authorization", "Bearer  " + kToken}}), 401, kText, "unauthorized"},
        Case{"token_alone", post(kPing, {{"Authorization", kToken}}), 401, kText, "unauthorized"},
        Case{"token_prefix", post(kPing, {{"Authorization", kAuth.substr(0, 42)}}), 401, kText, "unauthorized"},
        Case{"token_plus_byte", post(kPing, {{"Authorization", kAuth + "0"}}), 401, kText, "unauthorized"},
        Case{"upper_case_token", post(kPing, {{"Authorization", "Bearer 0F8FAD5B-D9CB-469F-A165-70867728950E"}}), 401,
             kText, "unauthorized"},
        Case{"non_ascii_byte", post(kPing, {{"Authorization", kAuth + "\xc3\xa9"}}), 401, kText, "unauthorized"},
        Case{"header_name_any_case", post(kPing, {{"AUTHORIZATION", kAuth}}), 200, kJson,
             R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        Case{"first_header_counts_wrong_first", post(kPing, {{"authorization", "Bearer x"}, {"authorization", kAuth}}),
             401, kText, "unauthorized"},
        Case{"first_header_counts_right_first", post(kPing, {{"authorization", kAuth}, {"authorization", "Bearer x"}}),
             200, kJson, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        Case{"token_checked_before_parse", post("not json", {}), 401, kText, "unauthorized"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Origin, EndpointCases,
    ::testing::Values(
        Case{"foreign_origin", post(kPing, {{"Origin", "http://evil.example"}, {"Authorization", kAuth}}), 403, kText,
             "forbidden"},
        Case{"foreign_origin_before_size", [] { auto r = too_large({{"origin", "https://a.test"}}); return r; }(), 403,
             kText, "forbidden"},
        Case{"null_origin", post(kPing, {{"Origin", "null"}, {"Authorization", kAuth}}), 403, kText, "forbidden"},
        Case{"loopback_origin", post(kPing, {{"Origin", "http://127.0.0.1:5173"}, {"Authorization", kAuth}}), 200,
             kJson, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        Case{"localhost_origin", post(kPing, {{"Origin", "http://localhost"}, {"Authorization", kAuth}}), 200, kJson,
             R"({"id":1,"jsonrpc":"2.0","result":{}})"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Bodies, EndpointCases,
    ::testing::Values(
        Case{"empty_body", post(""), 200, kJson, kParseError},
        Case{"trailing_garbage", post(kPing + "x"), 200, kJson, kParseError},
        Case{"two_values", post(kPing + kPing), 200, kJson, kParseError},
        Case{"blanks_around", post("  \n" + kPing + "\t "), 200, kJson, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        Case{"invalid_utf8", post("\"\xff\""), 200, kJson, kParseError},
        Case{"depth_128", post(nested(128)), 200, kJson, kParseError},
        Case{"depth_127_reaches_dispatcher", post(nested(127)), 202, {}, ""},
        Case{"empty_batch", post("[]"), 202, {}, ""},
        Case{"single_notification", post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), 202, {}, ""},
        Case{"batch_of_notifications", post(R"([{"method":"ping"},{"method":"ping","id":null}])"), 202, {}, ""},
        Case{"string_body", post(R"("ping")"), 202, {}, ""},
        Case{"number_body", post("42"), 202, {}, ""},
        Case{"batch_keeps_order_drops_notifications",
             post(R"([{"id":1,"method":"ping"},{"method":"ping"},{"id":2,"method":"ping"}])"), 200, kJson,
             R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])"},
        Case{"batch_with_non_objects", post(R"([1,"x",{"id":"a","method":"nope"}])"), 200, kJson,
             R"([{"error":{"code":-32601,"message":"Method not found"},"id":"a","jsonrpc":"2.0"}])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndpointReplies, EmptyAnswersCarryNoContentTypeAndAllowOn405) {
  Harness h;
  Reply r405 = run_sync(handle(with(post(kPing), "HEAD", "/mcp"), h.state));
  ASSERT_EQ(r405.status, 405u);
  ASSERT_EQ(r405.headers.size(), 1u);
  EXPECT_EQ(r405.headers[0], (std::pair<std::string, std::string>{"allow", "POST"}));
  Reply r404 = run_sync(handle(with(post(kPing), "POST", "/other"), h.state));
  EXPECT_TRUE(r404.headers.empty());
}

TEST(EndpointReplies, RefusedRequestsLeaveNoTrace) {
  Harness h;
  h.with_account();
  const std::string call = R"({"id":1,"method":"tools/call","params":{"name":"list_folders"}})";
  for (Request r : {post(call, {}), post(call, {{"Origin", "http://evil.example"}, {"Authorization", kAuth}}),
                    with(post(call), "GET", "/mcp"), post(R"({"method":"tools/call","params":{"name":"list_folders"}})")}) {
    (void)run_sync(handle(r, h.state));
  }
  EXPECT_TRUE(h.mail.taken().empty());
  EXPECT_TRUE(h.events.taken().empty());
  EXPECT_TRUE(copy_activity_log_newest_first(*h.app).empty());
}

TEST(EndpointReplies, PrecheckDecidesWithoutBody) {
  Request head = post("");
  head.body_state = BodyState::not_read;
  EXPECT_FALSE(precheck(head).has_value());
  head.target = "/x";
  ASSERT_TRUE(precheck(head).has_value());
  EXPECT_EQ(precheck(head)->status, 404u);
}

// A batch whose answers pass the limit stops running its elements and answers one error.
TEST(EndpointBatch, StopsOnceItsAnswersHoldTheLimit) {
  const std::string kTooLarge =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Batch answer too large"}})";
  std::string call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_folders"}})";
  struct BatchCase {
    const char* name;
    std::size_t limit;
    int elements;
    std::size_t runs;  // tool calls the mail backend saw
    bool refused;
  };
  const BatchCase cases[] = {
      {"under the limit", 1 << 20, 5, 5, false},
      {"the limit passed at the third answer", 0, 5, 3, true},
      {"the limit passed at the first", 1, 5, 1, true},
  };
  // One answer's size decides the middle case's limit: just over two answers.
  Harness probe;
  probe.with_account();
  std::size_t one = run_sync(handle(post(call), probe.state)).body.size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.with_account();
    h.state.limits.batch_answer_bytes = c.limit ? c.limit : 2 * one + 3;
    std::string batch = "[";
    for (int i = 0; i < c.elements; ++i) batch += (i ? "," : "") + call;
    Reply reply = run_sync(handle(post(batch + "]"), h.state));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.content_type, "application/json");
    EXPECT_EQ(h.mail.taken().size(), c.runs);
    if (c.refused) {
      EXPECT_EQ(json::parse(reply.body), json::parse(kTooLarge));
    } else {
      EXPECT_EQ(json::parse(reply.body).size(), static_cast<std::size_t>(c.elements));
    }
  }
}

// The batch's answer text is what the compact writer makes of the array of answers.
TEST(EndpointBatch, AnswerTextIsTheCompactArray) {
  Harness h;
  Reply reply = run_sync(handle(post(R"([{"id":1,"method":"ping"},{"method":"n"},{"id":"b","method":"tools/list"}])"), h.state));
  auto answers = json::parse(reply.body);
  EXPECT_EQ(reply.body, dump_compact(answers));
  EXPECT_EQ(answers.size(), 2u);
}

TEST(EndpointJson, EscapesOnlyWhatJsonRequires) {
  json v = {{"t", std::string("日本\"\\\b\t\n\f\r\x01\x1f/") + "\x7f"}};
  EXPECT_EQ(dump_compact(v), "{\"t\":\"日本\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\"}");
}

TEST(EndpointJson, InvalidUtf8InAnswersDoesNotThrow) {
  json v = std::string("a\xff" "b");
  EXPECT_NO_THROW((void)dump_compact(v));
}

struct OriginCase {
  const char* origin;
  bool loopback;
};

class OriginCases : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginCases, Classifies) { EXPECT_EQ(is_loopback_origin(GetParam().origin), GetParam().loopback); }

INSTANTIATE_TEST_SUITE_P(
    All, OriginCases,
    ::testing::Values(OriginCase{"http://127.0.0.1", true}, OriginCase{"http://127.0.0.1:8080", true},
                      OriginCase{"https://localhost:3000", true}, OriginCase{"http://LOCALHOST", true},
                      OriginCase{"http://[::1]:9", true}, OriginCase{"http://[::1]", true},
                      OriginCase{"null", false}, OriginCase{"", false}, OriginCase{"http://evil.example", false},
                      OriginCase{"http://localhost.evil.example", false}, OriginCase{"http://127.0.0.1.nip.io", false},
                      OriginCase{"http://127.0.0.1:80@evil.example", false}, OriginCase{"http://127.0.0.2", false},
                      OriginCase{"http://[::2]", false}, OriginCase{"http://localhost:", false},
                      OriginCase{"http://localhost/path", false}, OriginCase{"://localhost", false},
                      OriginCase{"localhost", false}));

}  // namespace
}  // namespace brindlex
