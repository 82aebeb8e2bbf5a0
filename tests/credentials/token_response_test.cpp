/*
 * Checks how the OAuth token reader turns an HTTP outcome into a token set or an error text, and
 * how form fields are encoded for a request body. The table test passes a fixed time, so expiry
 * times compare exactly; another test omits the time and brackets the result between two clock
 * readings. Replies with no usable JSON have a test of their own, because the parser's wording is
 * not pinned. Error texts are compared in Japanese as callers receive them, so rewording one
 * breaks a test here.
 */
#include "credentials/credentials.h"

#include <gtest/gtest.h>

#include <chrono>

namespace brindlex {
namespace {

// Passed as the current time. Expected expiries are offsets from it: expires_in 3599 gives kNow +
// 3539, as the reader takes 60 seconds off the stated lifetime.
constexpr uint64_t kNow = 1'800'000'000;

// Always sets a body, even an empty one. The case with an unreadable body builds HttpResponse
// directly, since it needs nullopt.
HttpResponse reply(long status, std::string body) { return HttpResponse{status, std::move(body)}; }

struct TokenCase {
  const char* name;
  // Holds either a response or, when no HTTP answer came at all, the transport's error text.
  HttpOutcome outcome;
  Result<TokenSet> expected;
};

// For expires_in, a non-negative integer loses 60 and stops at now, so 30 gives kNow rather than
// kNow - 30. Absent, negative, fractional or text values count as 3600, hence kNow + 3540.
TEST(TokenResponse, ReadsAnswersAsTheEndpointGivesThem) {
  const std::vector<TokenCase> cases = {
      {"transport failure", std::unexpected(std::string("Could not connect to server")),
       fail("トークンエンドポイントへの接続に失敗しました: Could not connect to server")},
      {"400 quotes the body exactly",
       reply(400, R"({"error": "invalid_grant", "error_description": "Token has been expired or revoked."})"),
       fail(R"(トークン取得に失敗しました (HTTP 400): {"error": "invalid_grant", "error_description": "Token has been expired or revoked."})")},
      {"503 with an empty body", reply(503, ""), fail("トークン取得に失敗しました (HTTP 503): ")},
      {"401 with an unreadable body", HttpResponse{401, std::nullopt}, fail("トークン取得に失敗しました (HTTP 401): ")},
      {"error body with invalid UTF-8 is repaired", reply(500, "bad \xff byte"),
       fail("トークン取得に失敗しました (HTTP 500): bad \xEF\xBF\xBD byte")},
      {"array top level", reply(200, R"([{"access_token":"a"}])"), fail("access_token がありません")},
      {"missing access_token", reply(200, R"({"refresh_token":"r","expires_in":3600})"), fail("access_token がありません")},
      {"access_token of another kind", reply(200, R"({"access_token":42})"), fail("access_token がありません")},
      {"access_token null", reply(200, R"({"access_token":null})"), fail("access_token がありません")},
      {"plain answer", reply(200, R"({"access_token":"ya29.a","expires_in":3599,"token_type":"Bearer"})"),
       TokenSet{"ya29.a", std::nullopt, kNow + 3539}},
      {"rotated refresh token", reply(200, R"({"access_token":"a","refresh_token":"1//new","expires_in":3600})"),
       TokenSet{"a", "1//new", kNow + 3540}},
      {"refresh_token of another kind is absent", reply(200, R"({"access_token":"a","refresh_token":7})"),
       TokenSet{"a", std::nullopt, kNow + 3540}},
      {"expires_in 30 floors at now", reply(200, R"({"access_token":"a","expires_in":30})"), TokenSet{"a", std::nullopt, kNow}},
      {"expires_in 60", reply(200, R"({"access_token":"a","expires_in":60})"), TokenSet{"a", std::nullopt, kNow}},
      {"expires_in 0", reply(200, R"({"access_token":"a","expires_in":0})"), TokenSet{"a", std::nullopt, kNow}},
      {"expires_in absent", reply(200, R"({"access_token":"a"})"), TokenSet{"a", std::nullopt, kNow + 3540}},
      {"expires_in negative", reply(200, R"({"access_token":"a","expires_in":-5})"), TokenSet{"a", std::nullopt, kNow + 3540}},
      {"expires_in fractional", reply(200, R"({"access_token":"a","expires_in":3599.0})"),
       TokenSet{"a", std::nullopt, kNow + 3540}},
      {"expires_in as text", reply(200, R"({"access_token":"a","expires_in":"3599"})"),
       TokenSet{"a", std::nullopt, kNow + 3540}},
      {"non-ASCII token kept", reply(200, R"({"access_token":"tök\u00e9n"})"), TokenSet{"tökén", std::nullopt, kNow + 3540}},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since the comparison is the same line for every row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oauth_read_token_response(c.outcome, kNow), c.expected);
  }
}

TEST(TokenResponse, BodiesThatAreNoJsonNameTheParserProblem) {
  for (const char* body : {"<html>502 Bad Gateway</html>", "", "{\"access_token\":\"a\"", "access_token=a&expires_in=3600"}) {
    SCOPED_TRACE(body);
    auto r = oauth_read_token_response(reply(200, body), kNow);
    // Must stop the test here: error() may not be read from a result that holds a value.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("トークン応答の解析に失敗しました: ")) << r.error();
    // Strictly longer than the prefix, so some detail from the parser has to follow it.
    EXPECT_GT(r.error().size(), std::string("トークン応答の解析に失敗しました: ").size());
  }
}

TEST(TokenResponse, UsesTheClock) {
  // The system clock, as the reader's: time() reads a coarser clock that can still be in the second
  // before it.
  auto now = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  // Readings on both sides allow for a second passing during the call. With expires_in 160 the
  // margin leaves 100, so the expiry lies from before + 100 to after + 100.
  auto before = now();
  auto r = oauth_read_token_response(reply(200, R"({"access_token":"a","expires_in":160})"));
  auto after = now();
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(r->expires_at, before + 100);
  EXPECT_LE(r->expires_at, after + 100);
}

// Space becomes a plus sign, so a literal plus must become %2B. Letters, digits and *-._ stay as
// they are, and other text is escaped byte by byte in UTF-8.
TEST(FormEncoding, EncodesAsBrowsersEncodeForms) {
  struct Case {
    FormFields fields;
    std::string expected;
  } cases[] = {
      {{{"grant_type", "refresh_token"}}, "grant_type=refresh_token"},
      {{{"a", "b c"}, {"d", "e&f=g"}}, "a=b+c&d=e%26f%3Dg"},
      {{{"keep", "AZaz09*-._"}, {"slash", "1//0g/x+y"}}, "keep=AZaz09*-._&slash=1%2F%2F0g%2Fx%2By"},
      {{{"uri", "http://127.0.0.1:5000"}}, "uri=http%3A%2F%2F127.0.0.1%3A5000"},
      {{{"mail", "名前@example.jp"}}, "mail=%E5%90%8D%E5%89%8D%40example.jp"},
      {{{"empty", ""}}, "empty="},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.fields), c.expected);
}

}  // namespace
}  // namespace brindlex
