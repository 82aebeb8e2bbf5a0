/*
 * Plays scripted SMTP dialogues against smtp_send_resolved and checks the result, the error text
 * and how long a send takes. A Script lists the server's lines (S) and the lines expected from the
 * client (C); the tests join the shared parts below with concat, and those parts match the values
 * in account() and draft(). The fake server must exist before the send, because its port goes into
 * the account. After the send, finish() must return an empty list.
 */
#include "mail/smtp/smtp.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "credentials/credentials.h"
#include "support/fake_tls_server.h"

namespace brindlex {
namespace {

using testing::C;
using testing::FakeTlsServer;
using testing::S;
using testing::Script;
using testing::Step;

// The GLib string is copied before it is freed, so the caller owns an ordinary string.
std::string b64(std::string_view s) {
  gchar* e = g_base64_encode(reinterpret_cast<const guchar*>(s.data()), s.size());
  std::string out(e);
  g_free(e);
  return out;
}

// The login name differs from the email on purpose: kLogin expects the name, while MAIL FROM and
// XOAUTH2 expect the email, so a mix-up of the two fails a script. The refusal tests also look for
// this password in the error text.
AccountConfig account(uint16_t port) {
  AccountConfig a;
  a.id = "acc-1";
  a.email = "me@example.com";
  a.smtp_host = "localhost";
  a.smtp_port = port;
  a.username = "login-name";
  a.password = "s3cret";
  return a;
}

// One recipient of each kind, so the envelope needs three RCPT commands while the headers may show
// only two addresses. The body holds each dot case: one leading dot, two, and a line that is just
// a dot, which would end the message early if sent as it stands.
DraftInput draft() {
  DraftInput d;
  d.to = "to@example.com";
  d.cc = "cc@example.com";
  d.bcc = "hidden@example.com";
  d.subject = "Report";
  d.body = "first line\n.starts with a dot\n..two dots\n.\nlast";
  return d;
}

Script concat(std::initializer_list<Script> parts) {
  Script out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The client must greet again after the switch to TLS, and AUTH is offered only in that second
// reply, so a client that relied on the first would find no login method. Keep the second reply as
// the last step: RefusalsAtEachStep cuts it off with end() - 1 to put another offer in its place.
const Script kStartTls = {
    {S, "220 fake.example ESMTP"},
    {C, "EHLO localhost"},
    {S, "250-fake.example\r\n250-PIPELINING\r\n250-STARTTLS\r\n250 SIZE 1000000"},
    {C, "STARTTLS"},
    {S, "220 2.0.0 Ready to start TLS"},
    testing::start_tls(),
    {C, "EHLO localhost"},
    {S, "250-fake.example\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME"},
};
// Name and password each go out as a base64 line of their own, after a 334 from the server. The
// acceptance must stay the last step, since the "password refused" case replaces it.
const Script kLogin = {
    {C, "AUTH LOGIN"},
    {S, "334 VXNlcm5hbWU6"},
    {C, b64("login-name")},
    {S, "334 UGFzc3dvcmQ6"},
    {C, b64("s3cret")},
    {S, "235 2.7.0 Authentication successful"},
};
// Recipients are expected in the order To, Cc, Bcc. The hidden one appears here and must not
// appear in a header.
const Script kEnvelope = {
    {C, "MAIL FROM:<me@example.com>"}, {S, "250 2.1.0 Ok"},
    {C, "RCPT TO:<to@example.com>"},   {S, "250 2.1.5 Ok"},
    {C, "RCPT TO:<cc@example.com>"},   {S, "250 2.1.5 Ok"},
    {C, "RCPT TO:<hidden@example.com>"}, {S, "250 2.1.5 Ok"},
};
// client_until(".") takes the whole message up to the lone dot, so this script does not check its
// content; the first test does that through client_lines().
const Script kData = {
    {C, "DATA"},
    {S, "354 End data with <CR><LF>.<CR><LF>"},
    testing::client_until("."),
    {S, "250 2.0.0 Ok: queued as 12345"},
    {C, "QUIT"},
    {S, "221 2.0.0 Bye"},
};

// With plain_start the server talks unencrypted until the script's start_tls() step; the tests for
// implicit TLS leave it out.
FakeTlsServer::Options plain_start() {
  FakeTlsServer::Options o;
  o.plain_start = true;
  return o;
}

TEST(SmtpSend, StartTlsLoginAndDotStuffedData) {
  FakeTlsServer server(concat({kStartTls, kLogin, kEnvelope, kData}), plain_start());
  auto sent = smtp_send_resolved(account(server.port()), draft(), SmtpSecurity::StartTls);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(server.finish(), std::vector<std::string>{});

  auto lines = server.client_lines();
  auto data = std::find(lines.begin(), lines.end(), "DATA");
  ASSERT_NE(data, lines.end());
  // Everything the client sent after DATA: headers, text, the final dot and QUIT.
  std::vector<std::string> body(data + 1, lines.end());
  auto has = [&body](const std::string& l) { return std::find(body.begin(), body.end(), l) != body.end(); };
  // Exactly one dot is added to a line that begins with one, however many it has: ".starts"
  // becomes "..starts" and "..two" becomes "...two".
  EXPECT_TRUE(has("..starts with a dot"));
  EXPECT_TRUE(has("...two dots"));
  EXPECT_TRUE(has(".."));  // the body's lone dot must not end the data
  EXPECT_TRUE(has("last"));
  EXPECT_FALSE(has(".starts with a dot"));
  for (const auto& l : body) EXPECT_FALSE(l.starts_with("Bcc:")) << l;
  EXPECT_TRUE(has("To: to@example.com"));
  EXPECT_TRUE(has("Cc: cc@example.com"));
}

// TLS starts with the connection, so there is one EHLO and no STARTTLS. The offer is written in
// the older form "AUTH=LOGIN", which must count as an offer of LOGIN too.
TEST(SmtpSend, ImplicitTlsSkipsStartTls) {
  Script script = concat({{{S, "220 fake.example ESMTP"},
                           {C, "EHLO localhost"},
                           {S, "250-fake.example\r\n250 AUTH=LOGIN"}},
                          kLogin, kEnvelope, kData});
  FakeTlsServer server(script);
  auto sent = smtp_send_resolved(account(server.port()), draft(), SmtpSecurity::ImplicitTls);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

TEST(SmtpSend, OAuthUsesXoauth2WithTheEmail) {
  // Port 0 is only a placeholder; each block below sets the port of its own server before sending.
  auto acc = account(0);
  acc.auth_type = "oauth";
  acc.access_token = "ya29.token";
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // joined, the "a" of "auth" would become part of the escape.
  std::string blob = b64("user=me@example.com\x01" "auth=Bearer ya29.token\x01\x01");
  Script ehlo = {{S, "220 fake ESMTP"}, {C, "EHLO localhost"}, {S, "250-fake\r\n250 AUTH LOGIN XOAUTH2"}};
  {
    FakeTlsServer server(concat({ehlo, {{C, "AUTH XOAUTH2 " + blob}, {S, "235 2.7.0 Accepted"}}, kEnvelope, kData}));
    acc.smtp_port = server.port();
    auto sent = smtp_send_resolved(acc, draft(), SmtpSecurity::ImplicitTls);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
  {
    // a refused token: the error challenge gets an empty answer, then the refusal is the cause
    FakeTlsServer server(concat({ehlo,
                                 {{C, "AUTH XOAUTH2 " + blob},
                                  {S, "334 eyJzdGF0dXMiOiI0MDEifQ=="},
                                  {C, ""},
                                  {S, "535 5.7.8 Username and Password not accepted"}}}));
    acc.smtp_port = server.port();
    auto sent = smtp_send_resolved(acc, draft(), SmtpSecurity::ImplicitTls);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().starts_with(SMTP_SEND_FAILED)) << sent.error();
    // The cause is the final 535 reply, not the 334 challenge before it.
    EXPECT_NE(sent.error().find("535 5.7.8 Username and Password not accepted"), std::string::npos) << sent.error();
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
}

// The comparison is case-sensitive: "OAuth" is not "oauth", so the client logs in with name and
// password and leaves the token alone.
TEST(SmtpSend, AuthTypeOtherThanExactOauthUsesLogin) {
  auto acc = account(0);
  acc.auth_type = "OAuth";
  acc.access_token = "ignored";
  FakeTlsServer server(concat({kStartTls, kLogin, kEnvelope, kData}), plain_start());
  acc.smtp_port = server.port();
  auto sent = smtp_send_resolved(acc, draft(), SmtpSecurity::StartTls);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

// Each case: the dialogue up to the server's refusal; the client must stop there (nothing more is
// sent, in particular no MAIL FROM without authentication) and name the server's reply.
TEST(SmtpSend, RefusalsAtEachStep) {
  // The cause need only occur somewhere in the error, so a case can pin the server's reply without
  // the words around it. A reply of several lines is joined into one: "554-first" and "554 second"
  // become "554 first / second".
  struct Case {
    const char* label;
    Script script;
    std::string cause;
  } cases[] = {
      {"greeting", {{S, "554 5.3.2 not now"}}, "554 5.3.2 not now"},
      {"EHLO", {{S, "220 fake"}, {C, "EHLO localhost"}, {S, "501 5.5.4 bad name"}}, "501 5.5.4 bad name"},
      {"no STARTTLS offered",
       {{S, "220 fake"}, {C, "EHLO localhost"}, {S, "250-fake\r\n250 AUTH LOGIN"}},
       "does not offer STARTTLS"},
      {"STARTTLS refused",
       {{S, "220 fake"}, {C, "EHLO localhost"}, {S, "250-fake\r\n250 STARTTLS"}, {C, "STARTTLS"},
        {S, "454 4.7.0 TLS not available"}},
       "454 4.7.0 TLS not available"},
      {"only PLAIN offered",
       concat({Script(kStartTls.begin(), kStartTls.end() - 1), {{S, "250-fake.example\r\n250 AUTH PLAIN"}}}),
       "送信に失敗しました: the server does not offer AUTH LOGIN (offers PLAIN)"},
      {"no AUTH at all",
       concat({Script(kStartTls.begin(), kStartTls.end() - 1), {{S, "250 fake.example"}}}),
       "送信に失敗しました: the server does not offer AUTH LOGIN (no AUTH offered)"},
      {"password refused",
       concat({kStartTls, Script(kLogin.begin(), kLogin.end() - 1), {{S, "535 5.7.8 bad credentials"}}}),
       "535 5.7.8 bad credentials"},
      {"sender refused", concat({kStartTls, kLogin, {{C, "MAIL FROM:<me@example.com>"}, {S, "553 5.7.1 not yours"}}}),
       "553 5.7.1 not yours"},
      {"second recipient refused",
       concat({kStartTls, kLogin,
               {{C, "MAIL FROM:<me@example.com>"}, {S, "250 Ok"}, {C, "RCPT TO:<to@example.com>"}, {S, "250 Ok"},
                {C, "RCPT TO:<cc@example.com>"}, {S, "550 5.1.1 no such user"}}}),
       "RCPT TO:<cc@example.com> refused: 550 5.1.1 no such user"},
      {"DATA refused", concat({kStartTls, kLogin, kEnvelope, {{C, "DATA"}, {S, "554 5.5.1 no valid recipients"}}}),
       "554 5.5.1 no valid recipients"},
      {"message refused",
       concat({kStartTls, kLogin, kEnvelope,
               {{C, "DATA"}, {S, "354 go"}, testing::client_until("."), {S, "552 5.3.4 message too big"}}}),
       "552 5.3.4 message too big"},
      {"connection dropped", concat({kStartTls, kLogin, {{C, "MAIL FROM:<me@example.com>"}, testing::close_connection()}}),
       "送信に失敗しました: "},
      {"multi-line refusal", {{S, "554-first\r\n554 second"}}, "554 first / second"},
      {"garbage reply", {{S, "hello there"}}, "malformed server reply"},
  };
  for (const auto& c : cases) {
    FakeTlsServer server(c.script, plain_start());
    auto sent = smtp_send_resolved(account(server.port()), draft(), SmtpSecurity::StartTls);
    ASSERT_FALSE(sent) << c.label;
    EXPECT_TRUE(sent.error().starts_with(SMTP_SEND_FAILED)) << c.label << ": " << sent.error();
    EXPECT_NE(sent.error().find(c.cause), std::string::npos) << c.label << ": " << sent.error();
    // Whatever step fails, the password must not reach the error text, which may be shown or
    // logged.
    EXPECT_EQ(sent.error().find("s3cret"), std::string::npos) << c.label;
    EXPECT_EQ(server.finish(), std::vector<std::string>{}) << c.label;
  }
}

// The reply to the final dot may come long after the ordinary time-out (a server that scans the
// message); every other wait keeps the ordinary one. Time-outs are shortened to keep this quick.
TEST(SmtpSend, OnlyTheFinalReplyMayTakeLongerThanTheOrdinaryTimeOut) {
  using std::chrono::milliseconds;
  // Ends with the client's final dot, so whatever step a case adds next decides when the final
  // reply comes.
  const Script before_dot = concat({kStartTls, kLogin, kEnvelope,
                                    {{C, "DATA"}, {S, "354 go"}, testing::client_until(".")}});
  // The first time-out is for ordinary waits, the second for the reply to the final dot. In the
  // first case that reply comes after 1500 ms, past the 400 but within the 8000, so the send
  // succeeds; the same pause before the greeting or after MAIL FROM exceeds the 400 and fails.
  struct Case {
    const char* label;
    Script script;
    SmtpTimeouts timeouts;
    bool sent;
  } cases[] = {
      {"final reply after the ordinary time-out",
       concat({before_dot, {testing::pause_ms(1500), {S, "250 2.0.0 queued after the scan"}, {C, "QUIT"},
                            {S, "221 bye"}}}),
       {milliseconds(400), milliseconds(8000)}, true},
      {"slow greeting", {testing::pause_ms(1500)}, {milliseconds(400), milliseconds(8000)}, false},
      {"slow reply to MAIL FROM",
       concat({kStartTls, kLogin, {{C, "MAIL FROM:<me@example.com>"}, testing::pause_ms(1500)}}),
       {milliseconds(400), milliseconds(8000)}, false},
      {"no final reply within its own time-out", concat({before_dot, {testing::stall()}}),
       {milliseconds(400), milliseconds(1500)}, false},
  };
  for (const auto& c : cases) {
    FakeTlsServer server(c.script, plain_start());
    auto started = std::chrono::steady_clock::now();
    auto sent = smtp_send_resolved(account(server.port()), draft(), SmtpSecurity::StartTls, c.timeouts);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(sent.has_value(), c.sent) << c.label << ": " << (sent ? "" : sent.error());
    if (!sent) {
      EXPECT_EQ(sent.error(), std::string(SMTP_SEND_FAILED) + "Connection timed out") << c.label;
      // Given up at the time-out that applies, not at the other one.
      auto limit = c.script.back().side == testing::Side::Stall ? c.timeouts.data_reply : c.timeouts.io;
      EXPECT_GE(took, limit) << c.label;
      // With the 400 ms limit the client must give up before 1400 ms, while the server is still in
      // its 1500 ms pause. So the client's own time-out ended the wait. The stalled case has to
      // last from 1500 to under 2500 ms, which rules out the 400 ms limit there.
      EXPECT_LT(took, limit + milliseconds(1000)) << c.label;
    }
    EXPECT_EQ(server.finish(), std::vector<std::string>{}) << c.label;
  }
}

// Each failure has its own message, none of them that of a failed connection, which is how the
// test tells that the check came first.
TEST(SmtpSend, FailuresBeforeAnyConnection) {
  // nothing listens on a port that was just free; these must fail before trying it
  auto acc = account(9);
  auto missing = (std::filesystem::temp_directory_path() / "bx-smtp-no-such-file.pdf").string();
  auto d = draft();
  d.attachments = {missing};
  auto sent = smtp_send_resolved(acc, d);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("添付の読み込みに失敗しました (" + missing + "): ")) << sent.error();

  // The token is left unset; the error is compared whole, as it holds nothing that varies.
  auto oauth = account(9);
  oauth.auth_type = "oauth";
  sent = smtp_send_resolved(oauth, draft());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), TEXT_NO_ACCESS_TOKEN);

  auto bad_to = draft();
  bad_to.to = "not an address";
  sent = smtp_send_resolved(acc, bad_to);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("宛先アドレスが不正です (not an address): ")) << sent.error();

  auto bad_host = account(9);
  // A line break in the host name is refused during set-up, so the error begins with
  // SMTP_INIT_FAILED and not with SMTP_SEND_FAILED.
  bad_host.smtp_host = "smtp.example.com\r\nX";
  sent = smtp_send_resolved(bad_host, draft());
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with(SMTP_INIT_FAILED)) << sent.error();
}

TEST(SmtpSend, ConnectionRefusedIsASendFailure) {
  // a port that nothing listens on: take a free one from a fake server and let it go
  uint16_t port;
  {
    // The server lives only in this block: its end releases the port before the client tries it,
    // while the number is kept outside.
    FakeTlsServer probe(std::vector<Script>{}, plain_start());
    port = probe.port();
  }
  auto sent = smtp_send_resolved(account(port), draft(), SmtpSecurity::StartTls);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with(SMTP_SEND_FAILED)) << sent.error();
}

}  // namespace
}  // namespace brindlex
