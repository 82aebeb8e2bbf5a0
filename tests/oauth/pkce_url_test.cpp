/*
 * Checks the pure parts of the sign-in, without any network: making the PKCE pair and the state,
 * building the authorization URL, and reading the redirect request. The first two feed the URL
 * that is opened in the browser, and the parser takes back the code, state or error that returns.
 * Random values are checked by shape and by not repeating, the rest against exact strings.
 */
#include "oauth/oauth.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace brindlex {
namespace {

TEST(Pkce, VerifierIsTwoUuidsAndChallengeItsDigest) {
  // A version 4 UUID without its hyphens: 12 + 1 + 3 + 1 + 15 = 32 hex digits, with the version
  // digit 4 at index 12 and the variant digit at index 16.
  const std::regex uuid_hex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    Pkce p = make_pkce();
    ASSERT_EQ(p.verifier.size(), 64u);
    EXPECT_TRUE(std::regex_match(p.verifier.substr(0, 32), uuid_hex)) << p.verifier;
    EXPECT_TRUE(std::regex_match(p.verifier.substr(32), uuid_hex)) << p.verifier;
    // A SHA-256 digest has 256 bits, and base64url carries 6 in each character: 256 / 6 rounds up
    // to 43. The padding sign is left off.
    EXPECT_EQ(p.challenge.size(), 43u);
    EXPECT_EQ(p.challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(p.challenge, pkce_challenge(p.verifier));
    // insert reports false for a value already in the set, so a repeated verifier fails the test.
    EXPECT_TRUE(seen.insert(p.verifier).second);
  }
}

// The digest is taken over the verifier's characters as they stand, not over decoded bytes. For
// "abc" it starts with ba 78 16, whose 24 bits split into 46, 39, 32 and 22, which base64url
// writes as "ungW".
TEST(Pkce, ChallengeMatchesKnownDigests) {
  struct Case {
    const char* verifier;
    const char* challenge;
  } cases[] = {
      // RFC 7636, appendix B.
      {"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
      // SHA-256("abc") = ba7816bf 8f01cfea 414140de 5dae2223 b00361a3 96177a9c b410ff61 f20015ad
      {"abc", "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0"},
      {"", "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"},
  };
  for (const auto& c : cases) EXPECT_EQ(pkce_challenge(c.verifier), c.challenge) << c.verifier;
}

TEST(Pkce, StateIsAHyphenatedVersion4Uuid) {
  // Unlike the verifier halves, the state keeps the hyphens, so the two patterns cannot be
  // swapped.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string a = make_oauth_state(), b = make_oauth_state();
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_NE(a, b);
}

TEST(AuthorizationUrl, ListsTheParametersInOrder) {
  // The values cover form encoding: a space becomes +, a real + becomes %2B, @ becomes %40, and
  // each Japanese character becomes its three UTF-8 bytes. Dots and hyphens stay as they are.
  auto url = build_authorization_url("https://accounts.google.com/o/oauth2/v2/auth", "123-abc.apps.googleusercontent.com",
                                     "http://127.0.0.1:53682", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
                                     "0b6a4b4e-7a0e-4b8f-9a3e-3d3c2c1b0a99", "山田 taro+x@example.com");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url,
            "https://accounts.google.com/o/oauth2/v2/auth"
            "?client_id=123-abc.apps.googleusercontent.com"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682"
            "&response_type=code"
            "&scope=https%3A%2F%2Fmail.google.com%2F"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256"
            "&access_type=offline"
            "&prompt=consent"
            "&state=0b6a4b4e-7a0e-4b8f-9a3e-3d3c2c1b0a99"
            "&login_hint=%E5%B1%B1%E7%94%B0+taro%2Bx%40example.com");
}

// The parameters are joined to whatever query the endpoint already has: after "?tenant=x" comes an
// &, after a bare "?" nothing more is added. An endpoint without scheme or host is refused, as is
// port 99999, which is above 65535.
TEST(AuthorizationUrl, EndpointShapes) {
  struct Case {
    std::string endpoint;
    std::optional<std::string> prefix;  // nullopt: refused
  } cases[] = {
      {"https://127.0.0.1:4444/o/oauth2/v2/auth", "https://127.0.0.1:4444/o/oauth2/v2/auth?client_id=c&"},
      {"https://example.test/auth?tenant=x", "https://example.test/auth?tenant=x&client_id=c&"},
      {"https://example.test/auth?", "https://example.test/auth?client_id=c&"},
      {"", std::nullopt},
      {"/o/oauth2/v2/auth", std::nullopt},
      {"https://", std::nullopt},
      {"https://host:99999/auth", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto url = build_authorization_url(c.endpoint, "c", "r", "ch", "st", "h");
    if (c.prefix) {
      ASSERT_TRUE(url) << url.error();
      EXPECT_TRUE(url->starts_with(*c.prefix)) << *url;
    } else {
      ASSERT_FALSE(url);
      // Only the fixed head is compared, since the reason after it differs with the kind of bad
      // URL.
      EXPECT_TRUE(url.error().starts_with("認可 URL の生成に失敗しました: ")) << url.error();
    }
  }
}

// The parser takes the second word of the first line and reads it as a URL on the host 127.0.0.1.
// The target ":0000080/?code=z" gives port 80 and is read, while "999/?code=1" makes the last
// address part 1999 and yields nothing.
TEST(RedirectRequest, TakesCodeStateAndErrorFromTheTarget) {
  using O = std::optional<std::string>;
  struct Case {
    const char* name;
    std::string bytes;
    // nullopt means the name did not occur, an empty string that it came without a value. "?code="
    // and "?code" both give an empty code, which is still a code that is present.
    O code, state, error;
  } cases[] = {
      {"plain redirect", "GET /?state=s1&code=4%2F0Ab&scope=https%3A%2F%2Fmail.google.com%2F HTTP/1.1\r\nHost: x\r\n\r\n",
       "4/0Ab", "s1", {}},
      {"error only", "GET /?error=access_denied&state=s1 HTTP/1.1\r\n\r\n", {}, "s1", "access_denied"},
      {"code and error", "GET /?code=c&error=x HTTP/1.1\r\n\r\n", "c", {}, "x"},
      {"plus and escapes decode", "GET /?code=a+b%20c&state=%E7%8A%B6 HTTP/1.1\r\n", "a b c", "状", {}},
      {"last repeated name wins", "GET /?code=1&code=2 HTTP/1.1\r\n", "2", {}, {}},
      {"names are case-sensitive", "GET /?Code=1&STATE=2&Error=3 HTTP/1.1\r\n", {}, {}, {}},
      {"empty value is present", "GET /?code=&state= HTTP/1.1\r\n", "", "", {}},
      {"name without =", "GET /?code HTTP/1.1\r\n", "", {}, {}},
      {"other path", "GET /favicon.ico HTTP/1.1\r\n\r\n", {}, {}, {}},
      {"path with a query", "GET /callback?code=z HTTP/1.1\r\n", "z", {}, {}},
      {"fragment ends the query", "GET /?code=a#state=b HTTP/1.1\r\n", "a", {}, {}},
      {"nothing received", "", {}, {}, {}},
      {"request line cut short keeps what came", "GET /?code=abc&sta", "abc", {}, {}},
      {"one word only", "GET\r\n", {}, {}, {}},
      {"LF only line end", "GET /?code=q HTTP/1.1\nHost: x\n", "q", {}, {}},
      {"second line is not read", "GARBAGE\r\nGET /?code=1 HTTP/1.1\r\n", {}, {}, {}},
      {"tabs separate words", "GET\t/?code=t\tHTTP/1.1\r\n", "t", {}, {}},
      {"bad port does not parse", "GET :99999/?code=1 HTTP/1.1\r\n", {}, {}, {}},
      {"invalid UTF-8 is replaced", "GET /?code=%FF HTTP/1.1\r\n", "\xEF\xBF\xBD", {}, {}},
      // Targets that do not start with a slash extend the host "127.0.0.1" and must still make a URL.
      {"backslash ends the host", "GET \\?code=b HTTP/1.1\r\n", "b", {}, {}},
      {"port with leading zeros", "GET :0000080/?code=z HTTP/1.1\r\n", "z", {}, {}},
      {"empty port", "GET :/?code=e HTTP/1.1\r\n", "e", {}, {}},
      {"host that ends in a name", "GET x/?code=n HTTP/1.1\r\n", "n", {}, {}},
      {"percent-encoded host letter", "GET %41/?code=p HTTP/1.1\r\n", "p", {}, {}},
      {"IPv6 host after user info", "GET @[::1]:8080/?code=v6 HTTP/1.1\r\n", "v6", {}, {}},
      {"IPv4 part out of range", "GET 999/?code=1 HTTP/1.1\r\n", {}, {}, {}},
      {"five-part IPv4 address", "GET .5/?code=1 HTTP/1.1\r\n", {}, {}, {}},
      {"control character in the host", "GET \x01/?code=1 HTTP/1.1\r\n", {}, {}, {}},
      {"invalid IPv6 host", "GET @[zz]/?code=1 HTTP/1.1\r\n", {}, {}, {}},
      {"bracket inside a name", "GET ]/?code=1 HTTP/1.1\r\n", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedirectParams p = parse_redirect_request(c.bytes);
    // All three fields are compared in each case, so a value that turns up where none is expected
    // fails too.
    EXPECT_EQ(p.code, c.code);
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.error, c.error);
  }
}

}  // namespace
}  // namespace brindlex
