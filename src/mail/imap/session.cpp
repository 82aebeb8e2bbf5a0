#include "mail/imap/session.h"

#include <algorithm>
#include <cstring>

#include "credentials/credentials.h"
#include "mail/imap/imap.h"
#include "mail/sasl.h"
#include "text/text.h"

namespace brindlex {

using imap::Response;

namespace {

std::string refusal_description(const Response& r) {
  std::string text = r.text.empty() ? std::string(IMAP_NO_EXPLANATION) : repair_utf8(r.text);
  return fill_text(r.status == imap::StatusKind::Bad ? IMAP_BAD_RESPONSE : IMAP_NO_RESPONSE, {text});
}

}  // namespace

std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto it = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != args.end()) {
      out.append(*it++);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

std::string imap_invalid_character(char c) {
  std::string shown;
  switch (c) {
    case '\r': shown = "\\r"; break;
    case '\n': shown = "\\n"; break;
    case '\t': shown = "\\t"; break;
    case '\f': shown = "\\u{c}"; break;
    default: shown = std::string(1, c);
  }
  return fill_text(IMAP_INVALID_CHARACTER, {"'" + shown + "'"});
}

Status imap_validate_line(std::string_view text) {
  for (char c : text)
    if (c == '\r' || c == '\n') return fail(imap_invalid_character(c));
  return {};
}

Status imap_validate_sequence_set(std::string_view set) {
  for (char c : set)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') return fail(imap_invalid_character(c));
  return {};
}

Result<std::string> imap_quote(std::string_view text) {
  if (auto v = imap_validate_line(text); !v) return fail(v.error());
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// ---- the session ----

struct ImapSession::Impl {
  TlsStream stream;
  uint32_t tag = 1;
  std::string buf;         // received, unparsed: buf[start..]
  std::size_t start = 0;
  std::optional<std::vector<std::string>> caps;
  bool open = true;

  explicit Impl(TlsStream s) : stream(std::move(s)) {}

  void note_capabilities(const Response& r) {
    if (auto c = imap::decode_capabilities(r)) caps = std::move(*c);
  }

  Status send(std::string_view bytes) {
    if (!open) return fail(IMAP_CONNECTION_LOST);
    if (auto w = stream.write_all(bytes); !w) return w;
    return stream.flush();
  }

  std::string next_tag() { return "a" + std::to_string(tag++); }

  Result<Response> read_response() {
    for (;;) {
      std::string_view view(buf.data() + start, buf.size() - start);
      auto r = imap::tokenize_response(view);
      if (auto* p = std::get_if<imap::Parsed>(&r)) {
        start += p->consumed;
        if (start > 65536 && start * 2 > buf.size()) {
          buf.erase(0, start);
          start = 0;
        }
        note_capabilities(p->response);
        return std::move(p->response);
      }
      if (auto* e = std::get_if<imap::ParseError>(&r)) return fail(e->description);
      std::size_t need = std::get<imap::NeedMore>(r).min_size;
      bool line_wait = need == view.size() + 1;
      // Read until the announced size is there; for an unfinished line, until a line end arrives, so
      // a long line is not parsed again after every chunk.
      for (;;) {
        char chunk[TLS_BUFFER_SIZE];
        if (!open) return fail(IMAP_CONNECTION_LOST);
        auto got = stream.read_some(chunk, sizeof chunk);
        if (!got) return fail(got.error());
        if (*got == 0) {
          open = false;
          return fail(IMAP_CONNECTION_LOST);
        }
        buf.append(chunk, *got);
        std::size_t have = buf.size() - start;
        if (have < need) continue;
        if (line_wait && std::memchr(chunk, '\n', *got) == nullptr) continue;
        break;
      }
    }
  }

  // Reads up to the tagged answer of `tag`; untagged answers are collected.
  Result<CommandReply> finish(const std::string& tag, CommandReply reply = {}) {
    for (;;) {
      auto r = read_response();
      if (!r) return fail(r.error());
      if (r->kind == Response::Kind::Untagged) {
        reply.untagged.push_back(std::move(*r));
        continue;
      }
      if (r->kind == Response::Kind::Continuation || r->tag != tag) return fail(IMAP_UNEXPECTED);
      if (r->status != imap::StatusKind::Ok) return fail(refusal_description(*r));
      reply.done = std::move(*r);
      return reply;
    }
  }

  // Waits for the "+" that lets a literal go; untagged answers on the way are kept.
  Result<bool> await_continuation(const std::string& tag, CommandReply& reply, Response& refusal) {
    for (;;) {
      auto r = read_response();
      if (!r) return fail(r.error());
      if (r->kind == Response::Kind::Untagged) {
        reply.untagged.push_back(std::move(*r));
        continue;
      }
      if (r->kind == Response::Kind::Continuation) return true;
      if (r->tag != tag) return fail(IMAP_UNEXPECTED);
      refusal = std::move(*r);
      return false;
    }
  }

  // A command whose pieces alternate: line text, literal, line text, literal, ... The pieces of text
  // end in "{n}" before each literal.
  Result<CommandReply> command_parts(const std::vector<std::string_view>& parts,
                                     std::optional<std::string_view> refusal_text) {
    std::string tag = next_tag();
    CommandReply reply;
    std::string head = tag + " ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      bool is_literal = i % 2 == 1;
      if (!is_literal) {
        std::string text = (i == 0 ? head : std::string()) + std::string(parts[i]);
        if (i + 1 == parts.size()) {
          if (auto s = send(text + "\r\n"); !s) return fail(s.error());
          break;
        }
        if (auto s = send(text + "\r\n"); !s) return fail(s.error());
        Response refused;
        auto go = await_continuation(tag, reply, refused);
        if (!go) return fail(go.error());
        if (!*go) {
          if (refusal_text) return fail(std::string(*refusal_text));
          if (refused.status == imap::StatusKind::Ok) return fail(IMAP_UNEXPECTED);
          return fail(refusal_description(refused));
        }
      } else {
        if (auto s = stream.write_all(parts[i]); !s) return fail(s.error());
        if (i + 1 == parts.size()) {
          if (auto s = send("\r\n"); !s) return fail(s.error());
        }
      }
    }
    return finish(tag, std::move(reply));
  }
};

ImapSession::ImapSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImapSession::ImapSession(ImapSession&&) noexcept = default;
ImapSession& ImapSession::operator=(ImapSession&&) noexcept = default;
ImapSession::~ImapSession() = default;

uint32_t ImapSession::next_tag() const { return impl_->tag; }

Result<ImapSession> ImapSession::open(const std::string& host, uint16_t port) {
  auto stream = TlsStream::connect(host, port);
  if (!stream) return fail(stream.error());
  auto impl = std::make_unique<Impl>(std::move(*stream));
  // The greeting is one line; it is not examined further.
  auto greeting = impl->stream.read_line();
  if (!greeting) return fail(greeting.error());
  if (greeting->empty() || greeting->back() != '\n') return fail(IMAP_CONNECTION_LOST);
  return ImapSession(std::move(impl));
}

Result<CommandReply> ImapSession::command(std::string_view line) {
  std::string tag = impl_->next_tag();
  std::string out;
  out.reserve(tag.size() + line.size() + 3);
  out.append(tag).append(" ").append(line).append("\r\n");
  if (auto s = impl_->send(out); !s) return fail(s.error());
  return impl_->finish(tag);
}

Result<CommandReply> ImapSession::command_with_literal(std::string_view line, std::string_view literal,
                                                       std::optional<std::string_view> refusal) {
  return impl_->command_parts({line, literal}, refusal);
}

Status ImapSession::login(const std::string& user, const std::string& password) {
  auto u = imap_quote(user);
  if (!u) return fail(u.error());
  auto p = imap_quote(password);
  if (!p) return fail(p.error());
  auto r = command("LOGIN " + *u + " " + *p);
  if (!r) return fail(r.error());
  return {};
}

Status ImapSession::authenticate_xoauth2(const std::string& user, const std::string& access_token) {
  std::string answer = sasl_xoauth2(user, access_token) + "\r\n";
  std::string tag = impl_->next_tag();
  if (auto s = impl_->send(tag + " AUTHENTICATE XOAUTH2\r\n"); !s) return s;
  int continuations = 0;
  for (;;) {
    auto r = impl_->read_response();
    if (!r) return fail(r.error());
    if (r->kind == Response::Kind::Untagged) continue;
    if (r->kind == Response::Kind::Continuation) {
      std::string_view text = r->text;
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      if (!base64_decode(text)) return fail(IMAP_BAD_AUTH_RESPONSE);
      // A server that never stops asking would keep the exchange going for ever.
      if (++continuations > XOAUTH2_MAX_CONTINUATIONS) return fail(IMAP_UNEXPECTED);
      if (auto s = impl_->send(answer); !s) return s;
      continue;
    }
    if (r->tag != tag) return fail(IMAP_UNEXPECTED);
    if (r->status != imap::StatusKind::Ok) return fail(refusal_description(*r));
    return {};
  }
}

Result<SelectInfo> ImapSession::select(const std::string& mailbox) {
  auto q = imap_quote(mailbox);
  if (!q) return fail(q.error());
  auto r = command("SELECT " + *q);
  if (!r) return fail(r.error());
  SelectInfo info;
  for (const auto& u : r->untagged) {
    if (auto n = imap::decode_exists(u)) info.exists = *n;
    if (u.status == imap::StatusKind::Ok && u.code && u.code->size() >= 2) {
      const auto& c = *u.code;
      if (c[0].is_word("UIDVALIDITY")) info.uidvalidity = c[1].as_number();
      if (c[0].is_word("UIDNEXT")) info.uidnext = c[1].as_number();
    }
  }
  return info;
}

Result<std::vector<imap::ListEntry>> ImapSession::list(const std::string& reference, std::string_view pattern) {
  auto q = imap_quote(reference);
  if (!q) return fail(q.error());
  if (auto v = imap_validate_line(pattern); !v) return fail(v.error());
  auto r = command("LIST " + *q + " " + std::string(pattern));
  if (!r) return fail(r.error());
  std::vector<imap::ListEntry> out;
  for (const auto& u : r->untagged) {
    auto e = imap::decode_list(u);
    if (!e) continue;
    if (!is_valid_utf8(e->name) || (e->delimiter && !is_valid_utf8(*e->delimiter)))
      return fail(IMAP_NOT_UTF8);
    out.push_back(std::move(*e));
  }
  return out;
}

Result<imap::StatusData> ImapSession::status(const std::string& mailbox, std::string_view items) {
  auto q = imap_quote(mailbox);
  if (!q) return fail(q.error());
  if (auto v = imap_validate_line(items); !v) return fail(v.error());
  auto r = command("STATUS " + *q + " " + std::string(items));
  if (!r) return fail(r.error());
  imap::StatusData out;
  out.mailbox = mailbox;
  for (const auto& u : r->untagged)
    if (auto s = imap::decode_status(u)) out = std::move(*s);
  return out;
}

Status ImapSession::create(const std::string& mailbox) {
  auto q = imap_quote(mailbox);
  if (!q) return fail(q.error());
  if (auto r = command("CREATE " + *q); !r) return fail(r.error());
  return {};
}

Status ImapSession::delete_mailbox(const std::string& mailbox) {
  auto q = imap_quote(mailbox);
  if (!q) return fail(q.error());
  if (auto r = command("DELETE " + *q); !r) return fail(r.error());
  return {};
}

Status ImapSession::rename(const std::string& from, const std::string& to) {
  auto a = imap_quote(from);
  if (!a) return fail(a.error());
  auto b = imap_quote(to);
  if (!b) return fail(b.error());
  if (auto r = command("RENAME " + *a + " " + *b); !r) return fail(r.error());
  return {};
}

namespace {

std::vector<imap::FetchItem> fetch_items(const CommandReply& r) {
  std::vector<imap::FetchItem> out;
  for (const auto& u : r.untagged)
    if (auto f = imap::decode_fetch(u)) out.push_back(std::move(*f));
  return out;
}

}  // namespace

Result<std::vector<imap::FetchItem>> ImapSession::fetch(std::string_view set, std::string_view items) {
  if (auto v = imap_validate_sequence_set(set); !v) return fail(v.error());
  if (auto v = imap_validate_line(items); !v) return fail(v.error());
  auto r = command("FETCH " + std::string(set) + " " + std::string(items));
  if (!r) return fail(r.error());
  return fetch_items(*r);
}

Result<std::vector<imap::FetchItem>> ImapSession::uid_fetch(std::string_view set, std::string_view items) {
  if (auto v = imap_validate_sequence_set(set); !v) return fail(v.error());
  if (auto v = imap_validate_line(items); !v) return fail(v.error());
  auto r = command("UID FETCH " + std::string(set) + " " + std::string(items));
  if (!r) return fail(r.error());
  return fetch_items(*r);
}

namespace {

std::vector<uint32_t> search_ids(const CommandReply& r) {
  std::vector<uint32_t> out;
  for (const auto& u : r.untagged)
    if (auto s = imap::decode_search(u)) out.insert(out.end(), s->begin(), s->end());
  return out;
}

}  // namespace

Result<std::vector<uint32_t>> ImapSession::uid_search(std::string_view criteria) {
  if (auto v = imap_validate_line(criteria); !v) return fail(v.error());
  auto r = command("UID SEARCH " + std::string(criteria));
  if (!r) return fail(r.error());
  return search_ids(*r);
}

Result<std::vector<imap::FetchItem>> ImapSession::uid_store(std::string_view set, std::string_view item) {
  if (auto v = imap_validate_line(set); !v) return fail(v.error());
  if (auto v = imap_validate_line(item); !v) return fail(v.error());
  auto r = command("UID STORE " + std::string(set) + " " + std::string(item));
  if (!r) return fail(r.error());
  return fetch_items(*r);
}

Status ImapSession::uid_move(std::string_view set, const std::string& mailbox) {
  if (auto v = imap_validate_line(set); !v) return fail(v.error());
  auto q = imap_quote(mailbox);
  if (!q) return fail(q.error());
  if (auto r = command("UID MOVE " + std::string(set) + " " + *q); !r) return fail(r.error());
  return {};
}

Status ImapSession::expunge() {
  if (auto r = command("EXPUNGE"); !r) return fail(r.error());
  return {};
}

Status ImapSession::uid_expunge(std::string_view set) {
  if (auto v = imap_validate_sequence_set(set); !v) return fail(v.error());
  if (auto r = command("UID EXPUNGE " + std::string(set)); !r) return fail(r.error());
  return {};
}

Status ImapSession::append(const std::string& mailbox, std::string_view flags, std::string_view message) {
  auto q = imap_quote(mailbox);
  if (!q) return fail(q.error());
  if (auto v = imap_validate_line(flags); !v) return fail(v.error());
  std::string line = "APPEND " + *q + " (" + std::string(flags) + ") {" + std::to_string(message.size()) + "}";
  auto r = command_with_literal(line, message, std::string_view(IMAP_APPEND_REFUSED));
  if (!r) return fail(r.error());
  return {};
}

Result<bool> ImapSession::has_capability(std::string_view name) {
  if (!impl_->caps) {
    auto r = command("CAPABILITY");
    if (!r) return fail(r.error());
    if (!impl_->caps) impl_->caps.emplace();
  }
  for (const auto& c : *impl_->caps)
    if (ascii_iequals(c, name)) return true;
  return false;
}

void ImapSession::logout() {
  if (impl_->open) (void)command("LOGOUT");
  close();
}

void ImapSession::close() {
  impl_->open = false;
  impl_->stream.close();
}

// ---- connecting ----

std::string imap_login_failure_text(const AccountConfig& account, const std::string& description) {
  if (description.find("AUTHENTICATIONFAILED") != std::string::npos ||
      description.find("Invalid credentials") != std::string::npos) {
    std::string host = account.imap_host;
    for (char& c : host) c = ascii_lower(c);
    if (host.find("gmail") != std::string::npos || host.find("google") != std::string::npos)
      return std::string(TEXT_LOGIN_HINT_GMAIL_HEAD) + GOOGLE_APP_PASSWORDS_URL + TEXT_LOGIN_HINT_GMAIL_TAIL;
    return TEXT_LOGIN_HINT_GENERIC;
  }
  return fill_text(TEXT_LOGIN_FAILED, {description});
}

Result<ImapSession> imap_connect_resolved(const AccountConfig& account) {
  auto context = TlsContext::create();
  if (!context) return fail(fill_text(TEXT_TLS_INIT_FAILED, {context.error()}));
  auto connect_failed = [&](const std::string& why) {
    return fail(fill_text(TEXT_IMAP_CONNECT_FAILED, {account.imap_host, std::to_string(account.imap_port), why}));
  };
  auto stream = TlsStream::connect(*context, account.imap_host, account.imap_port);
  if (!stream) return connect_failed(stream.error());
  auto impl = std::make_unique<ImapSession::Impl>(std::move(*stream));
  auto greeting = impl->stream.read_line();
  if (!greeting) return connect_failed(greeting.error());
  if (greeting->empty() || greeting->back() != '\n') return connect_failed(IMAP_CONNECTION_LOST);
  ImapSession session(std::move(impl));

  if (account.is_oauth()) {
    if (!account.access_token) return fail(TEXT_NO_ACCESS_TOKEN);
    auto auth = session.authenticate_xoauth2(account.username, *account.access_token);
    if (!auth) return fail(fill_text(TEXT_OAUTH_FAILED, {auth.error()}));
    return session;
  }
  auto login = session.login(account.username, account.password);
  if (!login) return fail(imap_login_failure_text(account, login.error()));
  return session;
}

Result<ImapSession> imap_connect(const AccountConfig& account) {
  auto resolved = resolve_credentials(account);
  if (!resolved) return fail(resolved.error());
  return imap_connect_resolved(*resolved);
}

Result<SelectInfo> imap_select_folder(ImapSession& session, const std::string& folder) {
  auto sel = session.select(folder);
  if (!sel) return fail(fill_text(TEXT_SELECT_FAILED, {folder, sel.error()}));
  return sel;
}

Result<ImapSession> imap_open_folder(const AccountConfig& account, const std::string& folder, SelectInfo* info) {
  auto s = imap_connect(account);
  if (!s) return fail(s.error());
  auto sel = imap_select_folder(*s, folder);
  if (!sel) return fail(sel.error());
  if (info) *info = *sel;
  return s;
}

Status imap_test_connection(const AccountConfig& account) {
  auto session = imap_connect(account);
  if (!session) return fail(session.error());
  session->logout();
  return {};
}

}  // namespace brindlex
