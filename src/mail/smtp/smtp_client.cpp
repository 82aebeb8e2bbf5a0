// Our own SMTP submission client (RFC 5321, 3207, 4954) on the shared TLS transport. It never sends
// a message unauthenticated: a missing STARTTLS or a missing mechanism ends the send.
#include "mail/smtp/smtp.h"

#include <glib.h>

#include <cctype>
#include <string>
#include <vector>

#include "credentials/credentials.h"
#include "mail/mime/mime.h"
#include "mail/sasl.h"
#include "mail/tls/tls_stream.h"
#include "text/text.h"

namespace brindlex {

namespace {

// Both limits bound how much a single reply can make read_reply collect, since a server could
// otherwise send continuation lines without end.
constexpr std::size_t MAX_REPLY_LINE = 64 * 1024;
constexpr std::size_t MAX_REPLY_LINES = 512;

// One whole server reply; read_reply makes sure that every line of it carried the same code.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // the text of each line, after the code and separator

  // Joins the reply into one line for error messages: code 550 with lines "no such user" and "try
  // again" gives "550 no such user / try again".
  std::string text() const {
    std::string out = std::to_string(code);
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? " / " : " ") + lines[i];
    return out;
  }
};

// The bytes are read as unsigned char; as a signed char, 0xC3 would be negative and pass for
// ASCII.
bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Keeps the dialogue in step: one reply is read for each line sent, so a reply left unread would
// be taken for the answer to the next command.
class SmtpConnection {
 public:
  explicit SmtpConnection(TlsStream stream) : stream_(std::move(stream)) {}

  // Reads one reply of one or more lines. "250-SIZE" announces another line, "250 HELP" is the
  // last.
  Result<Reply> read_reply() {
    Reply reply;
    for (std::size_t n = 0; n < MAX_REPLY_LINES; ++n) {
      auto line = stream_.read_line(MAX_REPLY_LINE);
      if (!line) return fail(line.error());
      std::string l = *line;
      // A line without its newline was cut off, so even a plausible code in it is not trusted.
      if (l.empty() || l.back() != '\n') return fail("connection closed by the server");
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      // With three digits ensured here, the stoi below cannot throw, and the separator is known to
      // be a space or "-" when there is one.
      if (l.size() < 3 || !std::isdigit(static_cast<unsigned char>(l[0])) ||
          !std::isdigit(static_cast<unsigned char>(l[1])) || !std::isdigit(static_cast<unsigned char>(l[2])) ||
          (l.size() > 3 && l[3] != ' ' && l[3] != '-'))
        return fail("malformed server reply: " + repair_utf8(l.substr(0, 200)));
      int code = std::stoi(l.substr(0, 3));
      if (n > 0 && code != reply.code) return fail("malformed server reply: " + repair_utf8(l.substr(0, 200)));
      reply.code = code;
      // The text may end up in an error message, hence the repair to valid UTF-8. "250" and "250 "
      // both give an empty text.
      reply.lines.push_back(repair_utf8(l.size() > 4 ? l.substr(4) : std::string()));
      // A bare code with no separator also ends the reply.
      if (l.size() == 3 || l[3] == ' ') return reply;
    }
    return fail("server reply too long");
  }

  Status send_line(std::string_view line) {
    if (auto w = stream_.write_all(std::string(line) + "\r\n"); !w) return w;
    // Without the flush a buffered command could stay here while the caller waits for its reply.
    return stream_.flush();
  }

  // Sends a command and reads its reply; a code outside [lo, hi] fails naming the step.
  Result<Reply> command(std::string_view line, std::string_view step, int lo, int hi) {
    if (auto s = send_line(line); !s) return fail(s.error());
    return expect(step, lo, hi);
  }

  // Also used alone where the server speaks without a new command: the greeting and the verdict
  // after the final dot.
  Result<Reply> expect(std::string_view step, int lo, int hi) {
    auto r = read_reply();
    if (!r) return r;
    if (r->code < lo || r->code > hi) return fail(std::string(step) + " refused: " + r->text());
    return r;
  }

  TlsStream& stream() { return stream_; }

 private:
  TlsStream stream_;
};

struct Capabilities {
  bool starttls = false;
  bool smtputf8 = false;
  std::vector<std::string> auth;  // upper-cased mechanism names
};

Capabilities read_capabilities(const Reply& ehlo) {
  Capabilities caps;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    std::string line = ehlo.lines[i];
    for (auto& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
      // "=" separates words too, so "AUTH=LOGIN PLAIN" yields AUTH, LOGIN and PLAIN just as "AUTH
      // LOGIN PLAIN" does.
      auto sp = line.find_first_of(" =", pos);
      std::string w = line.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
      if (!w.empty()) words.push_back(w);
      if (sp == std::string::npos) break;
      pos = sp + 1;
    }
    if (words.empty()) continue;
    if (words[0] == "STARTTLS") caps.starttls = true;
    if (words[0] == "SMTPUTF8") caps.smtputf8 = true;
    if (words[0] == "AUTH") caps.auth.insert(caps.auth.end(), words.begin() + 1, words.end());
  }
  return caps;
}

// The name announced in EHLO. A desktop's own host name is rarely a domain, and servers that check the
// greeting refuse odd names; "localhost" is accepted by submission servers.
constexpr const char* CLIENT_NAME = "localhost";

// Prepares the message for DATA, terminator included: "a\n.b" becomes "a\r\n..b\r\n.\r\n". Without
// the doubled dot, a line holding only "." would end the message early.
std::string dot_stuffed(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 64 + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (line_start && c == '.') out += '.';  // RFC 5321 4.5.2
    // Only a bare newline gains a "\r"; an existing "\r\n" passes unchanged.
    if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += c;
    line_start = c == '\n';
  }
  // The final dot must stand on its own line; data already ending in a newline gets no extra empty
  // line.
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

enum class Mechanism { Login, XOAuth2 };

// The secret is the password for Login and the access token for XOAuth2.
struct Login {
  Mechanism mechanism;
  std::string user;
  std::string secret;
};

// The offered mechanisms are checked first, so no secret is sent to a server that lacks the one
// needed.
Status authenticate(SmtpConnection& conn, const Capabilities& caps, const Login& login) {
  const char* name = login.mechanism == Mechanism::Login ? "LOGIN" : "XOAUTH2";
  bool offered = false;
  for (const auto& m : caps.auth) offered = offered || m == name;
  if (!offered) {
    std::string list;
    for (const auto& m : caps.auth) list += (list.empty() ? "" : " ") + m;
    return fail(std::string("the server does not offer AUTH ") + name +
                (list.empty() ? " (no AUTH offered)" : " (offers " + list + ")"));
  }
  if (login.mechanism == Mechanism::Login) {
    if (auto r = conn.command("AUTH LOGIN", "AUTH LOGIN", 334, 334); !r) return fail(r.error());
    if (auto r = conn.command(base64_encode(login.user), "AUTH LOGIN user name", 334, 334); !r) return fail(r.error());
    // The step is named "authentication" because command puts that name, not the line sent, into
    // its error; the secret stays out of it.
    if (auto r = conn.command(base64_encode(login.secret), "authentication", 235, 235); !r) return fail(r.error());
    return {};
  }
  // Not sent through command, since two codes lead on from here: 235 is success and 334 asks for
  // one more line.
  if (auto s = conn.send_line("AUTH XOAUTH2 " + sasl_xoauth2(login.user, login.secret)); !s) return s;
  auto r = conn.read_reply();
  if (!r) return fail(r.error());
  if (r->code == 334) {
    // RFC 7628: the server's error challenge is answered with an empty response; the final reply follows.
    if (auto s = conn.send_line(""); !s) return s;
    r = conn.read_reply();
    if (!r) return fail(r.error());
  }
  if (r->code != 235) return fail("authentication refused: " + r->text());
  return {};
}

// Runs the whole session in fixed order: connect, greeting, EHLO, STARTTLS unless TLS is already
// on, login, envelope, data, QUIT. Any failure before the message is accepted returns at once.
Status submit(const std::string& host, uint16_t port, bool implicit, const Login& login, const BuiltMessage& msg,
              const TlsContext& context, const SmtpTimeouts& timeouts) {
  const IoTimeout timeout = std::chrono::duration_cast<IoTimeout>(timeouts.io);
  auto stream = implicit ? TlsStream::connect(context, host, port, timeout)
                         : TlsStream::connect_plain(host, port, timeout);
  if (!stream) return fail(stream.error());
  SmtpConnection conn(std::move(*stream));
  if (auto r = conn.expect("greeting", 220, 220); !r) return fail(r.error());
  std::string ehlo = std::string("EHLO ") + CLIENT_NAME;
  auto hello = conn.command(ehlo, "EHLO", 250, 250);
  if (!hello) return fail(hello.error());
  Capabilities caps = read_capabilities(*hello);
  if (!implicit) {
    if (!caps.starttls) return fail("the server does not offer STARTTLS");
    if (auto r = conn.command("STARTTLS", "STARTTLS", 220, 220); !r) return fail(r.error());
    if (auto s = conn.stream().start_tls(context, host); !s) return s;
    // RFC 3207: what the server said before TLS is forgotten.
    hello = conn.command(ehlo, "EHLO", 250, 250);
    if (!hello) return fail(hello.error());
    // Replaced, not merged: authenticate must see only what was offered under TLS, and servers
    // often list AUTH only there.
    caps = read_capabilities(*hello);
  }
  if (auto s = authenticate(conn, caps, login); !s) return s;

  // The SMTPUTF8 parameter needs both a non-ASCII address in the envelope and a server that offers
  // the extension.
  bool utf8 = !is_ascii(msg.envelope_from);
  for (const auto& r : msg.envelope_to) utf8 = utf8 || !is_ascii(r);
  std::string mail = "MAIL FROM:<" + msg.envelope_from + ">" + (utf8 && caps.smtputf8 ? " SMTPUTF8" : "");
  if (auto r = conn.command(mail, "MAIL FROM", 250, 259); !r) return fail(r.error());
  // One refused recipient ends the send before DATA, so no recipient gets the message. The range
  // up to 259 lets 251 (will forward) count as accepted.
  for (const auto& rcpt : msg.envelope_to)
    if (auto r = conn.command("RCPT TO:<" + rcpt + ">", "RCPT TO:<" + rcpt + ">", 250, 259); !r) return fail(r.error());
  if (auto r = conn.command("DATA", "DATA", 354, 354); !r) return fail(r.error());
  if (auto w = conn.stream().write_all(dot_stuffed(msg.bytes)); !w) return w;
  if (auto f = conn.stream().flush(); !f) return f;
  // Set only after the flush, so writing the message still runs under the ordinary timeout and
  // just the wait for the verdict is longer.
  conn.stream().set_timeout(std::chrono::duration_cast<IoTimeout>(timeouts.data_reply));
  if (auto r = conn.expect("message", 250, 259); !r) return fail(r.error());
  conn.stream().set_timeout(timeout);
  // The message is accepted; the outcome of QUIT changes nothing.
  if (conn.send_line("QUIT")) (void)conn.read_reply();
  conn.stream().close();
  return {};
}

}  // namespace

// The message is built and the login chosen before any connection is opened, so a faulty draft or
// a missing token fails without network traffic.
Status smtp_send_resolved(const AccountConfig& account, const DraftInput& draft, SmtpSecurity security,
                          const SmtpTimeouts& timeouts) {
  auto built = build_message(account, draft);
  if (!built) return fail(built.error());
  Login login;
  if (account.is_oauth()) {
    if (!account.access_token) return fail(TEXT_NO_ACCESS_TOKEN);
    // OAuth accounts log in with the mail address, password accounts with their separate user
    // name.
    login = {Mechanism::XOAuth2, account.email, *account.access_token};
  } else {
    login = {Mechanism::Login, account.username, account.password};
  }
  // Refuses an empty name and any with control characters, spaces or DEL; bytes from 0x80 up pass.
  bool host_ok = !account.smtp_host.empty();
  for (unsigned char c : account.smtp_host) host_ok = host_ok && c > 0x20 && c != 0x7F;
  if (!host_ok) return fail(std::string(SMTP_INIT_FAILED) + "invalid host name");
  auto context = TlsContext::create();
  if (!context) return fail(SMTP_INIT_FAILED + context.error());
  // By port, 465 starts with TLS and 587, like any other, goes through STARTTLS; a fixed setting
  // ignores the port.
  bool implicit = security == SmtpSecurity::ByPort ? account.smtp_port == SMTP_IMPLICIT_TLS_PORT
                                                   : security == SmtpSecurity::ImplicitTls;
  if (auto s = submit(account.smtp_host, account.smtp_port, implicit, login, *built, *context, timeouts); !s)
    return fail(SMTP_SEND_FAILED + s.error());
  return {};
}

// Works on the resolved account that resolve_credentials returns, with security chosen by port and
// the default timeouts.
Status smtp_send(const AccountConfig& account, const DraftInput& draft) {
  auto resolved = resolve_credentials(account);
  if (!resolved) return fail(resolved.error());
  return smtp_send_resolved(*resolved, draft);
}

}  // namespace brindlex
