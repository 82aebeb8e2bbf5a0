#include "mail/imap/session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>

#include "imap/imap_fake.h"
#include "mail/imap/imap.h"

namespace brindlex {
namespace {

using namespace brindlex::testing;
using Problems = std::vector<std::string>;

const char* kGeneric =
    "ログインに失敗しました: 認証情報が無効です。多くのプロバイダでは通常のパスワードではなく「アプリパスワード」の発行が必要です。";

TEST(Quoting, QuotesAndValidates) {
  EXPECT_EQ(imap_quote("p\"a\\ss"), R"("p\"a\\ss")");
  EXPECT_EQ(imap_quote("ゴミ箱"), "\"ゴミ箱\"");
  EXPECT_EQ(imap_quote(""), "\"\"");
  EXPECT_EQ(imap_quote("a\nb").error(), "Invalid character in input: '\\n'");
  EXPECT_EQ(imap_quote("a\rb").error(), "Invalid character in input: '\\r'");
  EXPECT_EQ(imap_validate_sequence_set("1:5,7").has_value(), true);
  EXPECT_EQ(imap_validate_sequence_set("1 2").error(), "Invalid character in input: ' '");
  EXPECT_EQ(imap_validate_sequence_set("1\t2").error(), "Invalid character in input: '\\t'");
}

TEST(Login, FailureTexts) {
  struct Case {
    std::string host;
    std::string description;
    std::string text;
  };
  const std::string gmail =
      "ログインに失敗しました: 認証情報が無効です。Gmail では通常のパスワードではなく、16 文字の「アプリパスワード」が必要です（2 "
      "段階認証を有効化のうえ https://myaccount.google.com/apppasswords で発行してください）。";
  const std::vector<Case> cases = {
      {"imap.GMAIL.com", "No Response: Invalid credentials (Failure)", gmail},
      {"imap.googlemail.com", "No Response: [AUTHENTICATIONFAILED] Authentication failed.", gmail},
      {"mx.google.example", "No Response: [AUTHENTICATIONFAILED] x", gmail},
      {"mail.example.com", "No Response: [AUTHENTICATIONFAILED] Authentication failed.", kGeneric},
      {"mail.example.com", "No Response: authenticationfailed", "ログインに失敗しました: No Response: authenticationfailed"},
      {"imap.gmail.com", "No Response: invalid credentials", "ログインに失敗しました: No Response: invalid credentials"},
      {"imap.gmail.com", "Connection Lost", "ログインに失敗しました: Connection Lost"},
  };
  for (const auto& c : cases) {
    AccountConfig a = fake_account(993, c.host);
    EXPECT_EQ(imap_login_failure_text(a, c.description), c.text) << c.host << " " << c.description;
  }
}

TEST(Login, TestConnectionIgnoresTheLogoutOutcome) {
  const std::vector<Script> endings = {
      logout(2),
      {{C, "a2 LOGOUT"}, {S, "a2 BAD not now"}},
      {{C, "a2 LOGOUT"}, close_connection()},
      {close_connection()},
  };
  for (const auto& ending : endings) {
    FakeTlsServer server(logged_in() + ending);
    auto r = imap_test_connection(fake_account(server.port()));
    EXPECT_TRUE(r.has_value()) << r.error();
    auto problems = server.finish();
    // A server that closed before LOGOUT sees nothing more; all others see exactly the transcript.
    EXPECT_EQ(problems, Problems{});
  }
}

TEST(Login, QuotesThePasswordAndHostNameWorks) {
  FakeTlsServer server(Script{{S, "* OK ready"}, {C, R"(a1 LOGIN "u" "p\"a\\ss")"}, {S, "a1 OK hi"}} + logout(2));
  AccountConfig a = fake_account(server.port(), "localhost");
  a.password = "p\"a\\ss";
  auto r = imap_test_connection(a);
  EXPECT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Login, RefusalsAndBreaks) {
  struct Case {
    const char* what;
    Script after_greeting;
    std::string user;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"NO with code", {{C, "a1 LOGIN \"u\" \"p\""}, {S, "a1 NO [AUTHENTICATIONFAILED] Authentication failed."}}, "u",
       kGeneric},
      {"NO without text", {{C, "a1 LOGIN \"u\" \"p\""}, {S, "a1 NO"}}, "u",
       "ログインに失敗しました: No Response: no explanation given"},
      {"BAD", {{C, "a1 LOGIN \"u\" \"p\""}, {S, "a1 BAD Error in IMAP command"}}, "u",
       "ログインに失敗しました: Bad Response: Error in IMAP command"},
      {"dropped", {{C, "a1 LOGIN \"u\" \"p\""}, close_connection()}, "u", "ログインに失敗しました: Connection Lost"},
      {"garbage", {{C, "a1 LOGIN \"u\" \"p\""}, {S, "a1 MAYBE"}}, "u",
       "ログインに失敗しました: Unable to parse status response"},
      {"other tag", {{C, "a1 LOGIN \"u\" \"p\""}, {S, "a9 OK"}}, "u",
       "ログインに失敗しました: Encountered unexpected parse response"},
      {"LF in the user name: nothing sent", {}, "u\nx", "ログインに失敗しました: Invalid character in input: '\\n'"},
  };
  for (const auto& c : cases) {
    FakeTlsServer server(Script{{S, "* OK ready"}} + c.after_greeting);
    AccountConfig a = fake_account(server.port());
    a.username = c.user;
    auto r = imap_test_connection(a);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
    EXPECT_EQ(server.finish(), Problems{}) << c.what;
  }
}

TEST(Login, OtherAuthTypesUseLogin) {
  FakeTlsServer server(logged_in() + logout(2));
  AccountConfig a = fake_account(server.port());
  a.auth_type = "OAuth";
  a.access_token = "tok";
  EXPECT_TRUE(imap_connect_resolved(a).has_value());
}

std::string xoauth2(const std::string& user, const std::string& token) {
  // base64 of user=U ^A auth=Bearer T ^A ^A, computed independently of the client.
  std::string raw = "user=" + user + "\x01" "auth=Bearer " + token + "\x01\x01";
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : raw) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(t[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(t[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

TEST(Xoauth2, Exchanges) {
  const std::string answer = xoauth2("u", "ya29.token");
  struct Case {
    const char* what;
    Script exchange;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"accepted", {{S, "+ "}, {C, answer}, {S, "a1 OK Success"}}, std::nullopt},
      {"untagged lines skipped", {{S, "* CAPABILITY IMAP4rev1"}, {S, "+"}, {C, answer}, {S, "a1 OK"}}, std::nullopt},
      {"second continuation gets the same answer",
       {{S, "+ "},
        {C, answer},
        {S, "+ eyJzdGF0dXMiOiI0MDAiLCJzY2hlbWVzIjoiQmVhcmVyIn0="},
        {C, answer},
        {S, "a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)"}},
       "OAuth 認証に失敗しました: No Response: [AUTHENTICATIONFAILED] Invalid credentials (Failure)"},
      {"endless continuations are cut off",
       {{S, "+ "}, {C, answer}, {S, "+ "}, {C, answer}, {S, "+ "}, {C, answer}, {S, "+ "}, {C, answer}, {S, "+ "}},
       "OAuth 認証に失敗しました: Encountered unexpected parse response"},
      {"challenge not base64", {{S, "+ not base64!"}}, "OAuth 認証に失敗しました: Unable to parse authentication response"},
      {"BAD", {{S, "a1 BAD Unsupported"}}, "OAuth 認証に失敗しました: Bad Response: Unsupported"},
      {"dropped", {{S, "+ "}, {C, answer}, close_connection()}, "OAuth 認証に失敗しました: Connection Lost"},
  };
  for (const auto& c : cases) {
    FakeTlsServer server(Script{{S, "* OK ready"}, {C, "a1 AUTHENTICATE XOAUTH2"}} + c.exchange);
    AccountConfig a = fake_account(server.port());
    a.auth_type = "oauth";
    a.email = "someone.else@example.com";  // the user name is sent, not the address
    a.password = "";
    a.access_token = "ya29.token";
    auto s = imap_connect_resolved(a);
    if (c.error) {
      ASSERT_FALSE(s.has_value()) << c.what;
      EXPECT_EQ(s.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(s.has_value()) << c.what << ": " << s.error();
    }
    s = fail("");  // close before the server is checked
    EXPECT_EQ(server.finish(), Problems{}) << c.what;
  }
}

TEST(Xoauth2, MissingTokenSendsNothing) {
  FakeTlsServer server(Script{{S, "* OK ready"}});
  AccountConfig a = fake_account(server.port());
  a.auth_type = "oauth";
  auto s = imap_connect_resolved(a);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "アクセストークンがありません");
  EXPECT_EQ(server.finish(), Problems{});
}

uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound, never listened: nothing accepts there
  return ntohs(addr.sin_port);
}

TEST(Connect, Failures) {
  uint16_t port = closed_port();
  auto refused = imap_test_connection(fake_account(port));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "IMAP 接続に失敗しました (127.0.0.1:" + std::to_string(port) + "): Connection refused");

  auto unknown = imap_test_connection(fake_account(993, "no-such-host.invalid"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().starts_with("IMAP 接続に失敗しました (no-such-host.invalid:993): ")) << unknown.error();
}

TEST(Connect, PlainTextServerFailsTheHandshake) {
  FakeTlsServer server(Script{{S, "* OK IMAP4rev1 plain text here"}}, {.plain_start = true});
  auto r = imap_test_connection(fake_account(server.port()));
  ASSERT_FALSE(r.has_value());
  std::string prefix = "IMAP 接続に失敗しました (127.0.0.1:" + std::to_string(server.port()) + "): ";
  EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
  EXPECT_GT(r.error().size(), prefix.size());
  (void)server.finish();  // the server reads the client's hello as junk
}

TEST(Connect, UntrustedCertificateIsRefused) {
  FakeTlsServer server(Script{{S, "* OK ready"}});
  std::string saved = std::getenv("SSL_CERT_FILE") ? std::getenv("SSL_CERT_FILE") : "";
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  setenv("SSL_CERT_DIR", "/nonexistent", 1);
  auto r = imap_test_connection(fake_account(server.port()));
  setenv("SSL_CERT_FILE", saved.c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "IMAP 接続に失敗しました (127.0.0.1:" + std::to_string(server.port()) +
                           "): certificate verify failed: unable to get local issuer certificate");
  (void)server.finish();
}

TEST(Session, TagsCountUpAndLiteralsWaitForTheContinuation) {
  FakeTlsServer server(logged_in() + Script{
                           {C, "a2 APPEND \"Drafts\" () {5}"},
                           {S, "+ Ready for literal data"},
                           client_bytes("hello\r\n"),
                           {S, "a2 OK [APPENDUID 1 9] Append completed."},
                           {C, "a3 APPEND \"Drafts\" () {2}"},
                           {S, "a3 NO [TRYCREATE] Mailbox doesn't exist"},
                       });
  auto s = imap_connect_resolved(fake_account(server.port()));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_TRUE(s->append("Drafts", "", "hello").has_value());
  auto refused = s->append("Drafts", "", "hi");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Could not append mail to mailbox");
  EXPECT_EQ(s->next_tag(), 4u);
  s = fail("");
  EXPECT_EQ(server.finish(), Problems{});
}

}  // namespace
}  // namespace brindlex
