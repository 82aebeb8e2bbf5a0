/*
 * Runs IMAP commands over one TLS connection: a command goes out under a fresh tag, and responses
 * are read until the one with that tag arrives, with untagged ones on the way handed to a
 * callback. The ImapSession methods check and quote their arguments, build the command text and
 * pass it to Impl, which owns the stream, the received bytes, the noted capabilities and the size
 * bounds. Their callbacks use the typed decoders to gather results, which are returned only if the
 * tagged answer is OK. The free functions at the end resolve credentials, connect, log in and
 * select a folder in that order, wording errors for the user.
 */
#include "mail/imap/session.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>

#include "credentials/credentials.h"
#include "mail/imap/fetch_merge.h"
#include "mail/imap/imap.h"
#include "mail/sasl.h"
#include "text/text.h"

namespace brindlex {

using imap::Response;

namespace {

// For a tagged answer other than OK. The server's text may hold any bytes, so it is repaired to
// valid UTF-8 before it enters a message; an empty text is replaced by a fixed explanation.
std::string refusal_description(const Response& r) {
  std::string text = r.text.empty() ? std::string(IMAP_NO_EXPLANATION) : repair_utf8(r.text);
  return fill_text(r.status == imap::StatusKind::Bad ? IMAP_BAD_RESPONSE : IMAP_NO_RESPONSE, {text});
}

}  // namespace

// Each "{}" takes the next argument. Once they run out, further "{}" stay as written, and surplus
// arguments are ignored: "{}: {}" with the single argument "a" gives "a: {}". Inserted text is not
// scanned again, so a "{}" inside a server's message is left alone.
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

// Line breaks, tabs and form feeds are spelled as escapes so that they stay visible in the
// message; other characters, a space for one, appear as they are.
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

// A CR or LF inside an argument would end the command line early, and the server would read the
// rest as another command. Everything else passes, empty text included.
Status imap_validate_line(std::string_view text) {
  for (char c : text)
    if (c == '\r' || c == '\n') return fail(imap_invalid_character(c));
  return {};
}

// A set is sent unquoted, so whitespace would split it into several arguments. Its syntax is not
// checked here: "1:x" passes, and imap_parse_sequence_set is what rejects it.
Status imap_validate_sequence_set(std::string_view set) {
  for (char c : set)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') return fail(imap_invalid_character(c));
  return {};
}

// Escapes backslash and double quote, so a"b becomes "a\"b". It does not look for CR or LF; text
// from outside goes through imap_quote.
std::string imap_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The check is needed as well as the escaping, because an IMAP quoted string cannot hold CR or LF
// even after a backslash.
Result<std::string> imap_quote(std::string_view text) {
  if (auto v = imap_validate_line(text); !v) return fail(v.error());
  return imap_quoted(text);
}

// ---- the session ----

namespace {

// Read by every session's thread; set by tests.
std::atomic<IoTimeout::rep> g_read_timeout_ms{IMAP_READ_TIMEOUT.count()};

}  // namespace

// The value is read when a connection is opened, so a change reaches later connections, not
// sessions already open.
void imap_set_read_timeout(IoTimeout timeout) { g_read_timeout_ms = timeout.count(); }
IoTimeout imap_read_timeout() { return IoTimeout(g_read_timeout_ms.load()); }

// Turns a set into inclusive ranges, in the order written and without joining overlaps: "3,7:5,*"
// gives (3,3), (5,7) and (UINT32_MAX,UINT32_MAX). An empty set or one malformed piece gives
// nothing at all.
std::optional<std::vector<std::pair<uint32_t, uint32_t>>> imap_parse_sequence_set(std::string_view set) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  auto number = [](std::string_view t) -> std::optional<uint32_t> {
    // "*" means the highest number in the mailbox, which is not known here, so the largest
    // possible value takes its place: "10:*" covers everything from 10 up.
    if (t == "*") return UINT32_MAX;
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole piece must be digits that fit 32 bits: "12x" stops short of the end, and
    // "4294967296" overflows and is reported in ec.
    if (t.empty() || ec != std::errc{} || p != t.data() + t.size()) return std::nullopt;
    return v;
  };
  while (!set.empty()) {
    auto comma = set.find(',');
    std::string_view piece = set.substr(0, comma);
    set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
    auto colon = piece.find(':');
    auto a = number(piece.substr(0, colon));
    // A lone number is both ends of its range. With two colons, as in "1:2:3", the second part is
    // "2:3", which is no number, so the set is refused.
    auto b = colon == std::string_view::npos ? a : number(piece.substr(colon + 1));
    if (!a || !b) return std::nullopt;
    // IMAP lets a range be written either way round, so the ends are put in ascending order here.
    out.emplace_back(std::min(*a, *b), std::max(*a, *b));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// One connection's state. Bytes move from the stream into chunk, and from there into reader, which
// gives back whole responses.
struct ImapSession::Impl {
  TlsStream stream;
  // Number of the next tag, not yet used.
  uint32_t tag = 1;
  imap::ResponseReader reader;
  std::vector<char> chunk = std::vector<char>(64 * 1024);  // received, not yet given to the reader
  // The bytes from chunk_pos up to chunk_len are still unread. One read may bring several
  // responses, so these leftovers must survive from one read_response call to the next.
  std::size_t chunk_pos = 0;
  std::size_t chunk_len = 0;
  // Empty until the server has announced its capabilities in some response. An empty list inside
  // is different: the server was asked and named none.
  std::optional<std::vector<std::string>> caps;
  // Once false it stays false: send then refuses to write, and read_response to read more from the
  // stream.
  bool open = true;
  // What the current command's responses may still take: all of them together get the bounds of one
  // response, so a server cannot grow a command without end by sending many small ones.
  std::size_t bytes_left = imap::MAX_RESPONSE_BYTES;
  std::size_t tokens_left = imap::MAX_RESPONSE_TOKENS;

  explicit Impl(TlsStream s) : stream(std::move(s)) {}

  // Called for each response read, so capabilities are picked up from whichever command's answer
  // carries them. A new announcement replaces the whole earlier list.
  void note_capabilities(const Response& r) {
    if (auto c = imap::decode_capabilities(r)) caps = std::move(*c);
  }

  // The flush matters: a command left in a buffer would have this side waiting for an answer to
  // something the server never received.
  Status send(std::string_view bytes) {
    if (!open) return fail(IMAP_CONNECTION_LOST);
    if (auto w = stream.write_all(bytes); !w) return lost(w.error());
    if (auto f = stream.flush(); !f) return lost(f.error());
    return {};
  }

  // Every command starts with its tag, and with the whole bounds for its responses.
  std::string next_tag() {
    bytes_left = imap::MAX_RESPONSE_BYTES;
    tokens_left = imap::MAX_RESPONSE_TOKENS;
    return "a" + std::to_string(tag++);
  }

  // The connection cannot be trusted any further (out of step with the server, or gone).
  std::unexpected<std::string> lost(std::string description) {
    // Returned as an error by the caller, which ends its command; later sends fail at once with
    // IMAP_CONNECTION_LOST.
    open = false;
    stream.close();
    return fail(std::move(description));
  }

  // Uses up buffered bytes before it touches the stream. If one read brings 300 bytes holding
  // responses of 120 and 180, the first call leaves chunk_pos at 120, the second takes the rest
  // without reading, and the third has to read.
  Result<Response> read_response() {
    // Limits may change only between responses. That holds here, since a call ends either with a
    // complete response or with the connection closed.
    reader.set_limits(bytes_left, tokens_left);
    for (;;) {
      if (chunk_pos < chunk_len) {
        auto r = reader.feed(std::string_view(chunk.data() + chunk_pos, chunk_len - chunk_pos));
        if (auto* p = std::get_if<imap::Parsed>(&r)) {
          // `consumed` covers only the bytes taken from this chunk, while last_bytes() below
          // counts the whole response, which may have begun in earlier chunks.
          chunk_pos += p->consumed;
          // The subtraction is capped at what is left, because these are unsigned: going below
          // zero would wrap round to an enormous allowance.
          bytes_left -= std::min(bytes_left, reader.last_bytes());
          tokens_left -= std::min(tokens_left, reader.last_tokens());
          note_capabilities(p->response);
          return std::move(p->response);
        }
        if (auto* e = std::get_if<imap::ParseError>(&r)) {
          reader.reset();
          return lost(e->description);
        }
      }
      // Reached when the chunk is empty or the reader asked for more, which means it took
      // everything, so the buffer can be refilled from its start.
      chunk_pos = chunk_len = 0;
      if (!open) return fail(IMAP_CONNECTION_LOST);
      auto got = stream.read_some(chunk.data(), chunk.size());
      if (!got) return lost(got.error());
      // A read of zero bytes is the end of the stream; a response begun but not complete is given
      // up.
      if (*got == 0) return lost(IMAP_CONNECTION_LOST);
      chunk_len = *got;
    }
  }

  // An untagged BYE ends the connection: the command waiting for its answer will not get one.
  bool ends_session(const Response& r, bool logging_out) {
    // During LOGOUT the BYE is expected and comes before the tagged OK, so there it must not count
    // as a lost connection.
    return !logging_out && r.kind == Response::Kind::Untagged && r.status == imap::StatusKind::Bye;
  }

  // Reads up to the tagged answer of `tag`; untagged answers go to `sink` (none: dropped).
  Result<CommandReply> finish(const std::string& tag, bool logging_out = false, const UntaggedSink& sink = {}) {
    // The sink runs as each response arrives, before the outcome is known. After a failure it may
    // have gathered part of the data, so callers check the result before using what they
    // collected.
    for (;;) {
      auto r = read_response();
      if (!r) return fail(r.error());
      if (ends_session(*r, logging_out)) return lost(IMAP_CONNECTION_LOST);
      if (r->kind == Response::Kind::Untagged) {
        if (sink) sink(std::move(*r));
        continue;
      }
      // Nothing here waits for a "+", and only one command is under way at a time, so a
      // continuation or another tag does not fit.
      if (r->kind == Response::Kind::Continuation || r->tag != tag) return fail(IMAP_UNEXPECTED);
      // NO and BAD refuse this command only; the connection stays open for the next one.
      if (r->status != imap::StatusKind::Ok) return fail(refusal_description(*r));
      return CommandReply{std::move(*r)};
    }
  }

  // `line` must already be free of CR and LF; the public methods that build lines from arguments
  // check those first.
  Result<CommandReply> command(std::string_view line, const UntaggedSink& sink = {}) {
    std::string t = next_tag();
    std::string out;
    // The 3 is for the space and CR LF: tag "a12" with "NOOP" makes 3 + 4 + 3 = 10 bytes.
    out.reserve(t.size() + line.size() + 3);
    out.append(t).append(" ").append(line).append("\r\n");
    if (auto s = send(out); !s) return fail(s.error());
    return finish(t, ascii_iequals(line, "LOGOUT"), sink);
  }

  // Waits for the "+" that lets a literal go; untagged answers on the way go to `sink`.
  Result<bool> await_continuation(const std::string& tag, const UntaggedSink& sink, Response& refusal) {
    // True means the literal may be sent. False means the server answered the command itself; that
    // tagged response is in `refusal`, and no further answer for the tag is to be awaited. An
    // error means no usable answer came.
    for (;;) {
      auto r = read_response();
      if (!r) return fail(r.error());
      if (ends_session(*r, false)) return lost(IMAP_CONNECTION_LOST);
      if (r->kind == Response::Kind::Untagged) {
        if (sink) sink(std::move(*r));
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
                                     std::optional<std::string_view> refusal_text, const UntaggedSink& sink = {}) {
    // For {"APPEND x {5}", "hello"} this sends "a3 APPEND x {5}" and CR LF, waits for "+", then
    // sends "hello" and a closing CR LF. Text after a literal continues the same command, so only
    // the first piece carries the tag.
    std::string tag = next_tag();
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
        if (text.ends_with("+}")) continue;  // LITERAL+: no continuation to wait for
        Response refused;
        auto go = await_continuation(tag, sink, refused);
        if (!go) return fail(go.error());
        if (!*go) {
          // The caller's wording, when given, replaces whatever the server said.
          if (refusal_text) return fail(std::string(*refusal_text));
          // An OK here would complete the command before its literal was sent, so it is not taken
          // as success.
          if (refused.status == imap::StatusKind::Ok) return fail(IMAP_UNEXPECTED);
          return fail(refusal_description(refused));
        }
      } else {
        // Not flushed here: the send that follows, either the closing CR LF or the next piece of
        // text, flushes the literal along with its own bytes.
        if (auto s = stream.write_all(parts[i]); !s) return fail(s.error());
        if (i + 1 == parts.size()) {
          // The literal's length does not end the command; when it is the last piece, the line end
          // is still owed.
          if (auto s = send("\r\n"); !s) return fail(s.error());
        }
      }
    }
    return finish(tag, false, sink);
  }
};

ImapSession::ImapSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from session has no Impl, so it may only be assigned to or destroyed.
ImapSession::ImapSession(ImapSession&&) noexcept = default;
ImapSession& ImapSession::operator=(ImapSession&&) noexcept = default;
ImapSession::~ImapSession() = default;

// Shows the number the next command will use without taking it, unlike Impl::next_tag, which
// advances it and renews the response bounds.
uint32_t ImapSession::next_tag() const { return impl_->tag; }

// Connects without logging in. The greeting is read straight from the stream, not through the
// reader, so capabilities announced in it are not noted.
Result<ImapSession> ImapSession::open(const std::string& host, uint16_t port) {
  auto stream = TlsStream::connect(host, port, imap_read_timeout());
  if (!stream) return fail(stream.error());
  auto impl = std::make_unique<Impl>(std::move(*stream));
  // The greeting is one line; it is not examined further.
  auto greeting = impl->stream.read_line();
  if (!greeting) return fail(greeting.error());
  // A line without its newline means the stream ended partway through the greeting.
  if (greeting->empty() || greeting->back() != '\n') return fail(IMAP_CONNECTION_LOST);
  return ImapSession(std::move(impl));
}

Result<CommandReply> ImapSession::command(std::string_view line, const UntaggedSink& sink) {
  return impl_->command(line, sink);
}

// `line` must end in "{n}" with n the literal's size in bytes. `refusal` is the error text used if
// the server answers with a tagged response instead of asking for the literal.
Result<CommandReply> ImapSession::command_with_literal(std::string_view line, std::string_view literal,
                                                       std::optional<std::string_view> refusal,
                                                       const UntaggedSink& sink) {
  return impl_->command_parts({line, literal}, refusal, sink);
}

// Both values are quoted before anything is sent, so a line break in either fails without a word
// to the server.
Status ImapSession::login(const std::string& user, const std::string& password) {
  auto u = imap_quote(user);
  if (!u) return fail(u.error());
  auto p = imap_quote(password);
  if (!p) return fail(p.error());
  auto r = command("LOGIN " + *u + " " + *p);
  if (!r) return fail(r.error());
  return {};
}

// Works on Impl directly because command() treats a continuation as out of step, while here "+" is
// the server's request for the answer.
Status ImapSession::authenticate_xoauth2(const std::string& user, const std::string& access_token) {
  std::string answer = sasl_xoauth2(user, access_token) + "\r\n";
  std::string tag = impl_->next_tag();
  if (auto s = impl_->send(tag + " AUTHENTICATE XOAUTH2\r\n"); !s) return s;
  int continuations = 0;
  for (;;) {
    auto r = impl_->read_response();
    if (!r) return fail(r.error());
    if (impl_->ends_session(*r, false)) return fail(impl_->lost(IMAP_CONNECTION_LOST).error());
    if (r->kind == Response::Kind::Untagged) continue;
    if (r->kind == Response::Kind::Continuation) {
      std::string_view text = r->text;
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      // Only whether the challenge is valid base64 counts; its decoded content is not used.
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

// The message count comes from an untagged EXISTS, the other two from response codes: "* OK
// [UIDNEXT 4392]" arrives as the tokens UIDNEXT and 4392. Whatever the server leaves out keeps its
// default.
Result<SelectInfo> ImapSession::select(const std::string& mailbox) {
  auto q = imap_quote(mailbox);
  if (!q) return fail(q.error());
  SelectInfo info;
  auto r = command("SELECT " + *q, [&info](Response&& u) {
    if (auto n = imap::decode_exists(u)) info.exists = *n;
    if (u.status == imap::StatusKind::Ok && u.code && u.code->size() >= 2) {
      const auto& c = *u.code;
      if (c[0].is_word("UIDVALIDITY")) info.uidvalidity = c[1].as_number();
      if (c[0].is_word("UIDNEXT")) info.uidnext = c[1].as_number();
    }
  });
  if (!r) return fail(r.error());
  return info;
}

// `pattern` is sent as given, so any quoting it needs is the caller's task; only `reference` is
// quoted here.
Result<std::vector<imap::ListEntry>> ImapSession::list(const std::string& reference, std::string_view pattern) {
  auto q = imap_quote(reference);
  if (!q) return fail(q.error());
  if (auto v = imap_validate_line(pattern); !v) return fail(v.error());
  std::vector<imap::ListEntry> out;
  bool not_utf8 = false;
  auto r = command("LIST " + *q + " " + std::string(pattern), [&](Response&& u) {
    auto e = imap::decode_list(u);
    if (!e || not_utf8) return;
    if (!is_valid_utf8(e->name) || (e->delimiter && !is_valid_utf8(*e->delimiter))) {
      // One name or delimiter that is not UTF-8 fails the whole listing. The remaining answers are
      // still read, so that the next command does not find them in the stream.
      not_utf8 = true;
      out.clear();
      return;
    }
    out.push_back(std::move(*e));
  });
  if (!r) return fail(r.error());
  if (not_utf8) return fail(IMAP_NOT_UTF8);
  return out;
}

// `items` goes out as written, parentheses included, as in "(MESSAGES UNSEEN)". A STATUS answer
// replaces the whole result, mailbox name included, and the last one wins; with none, the given
// name is returned without counts.
Result<imap::StatusData> ImapSession::status(const std::string& mailbox, std::string_view items) {
  auto q = imap_quote(mailbox);
  if (!q) return fail(q.error());
  if (auto v = imap_validate_line(items); !v) return fail(v.error());
  imap::StatusData out;
  out.mailbox = mailbox;
  auto r = command("STATUS " + *q + " " + std::string(items), [&out](Response&& u) {
    if (auto s = imap::decode_status(u)) out = std::move(*s);
  });
  if (!r) return fail(r.error());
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

// The FETCH data of the messages in `set`, merged to one item each as it arrives. A set that does not
// parse cannot have been answered with anything of ours: nothing is kept.
Result<std::vector<imap::FetchItem>> merged_fetch(ImapSession& session, const std::string& line,
                                                  std::string_view set, bool by_uid) {
  // The command is sent even if the set does not parse, so success or failure remains the server's
  // decision.
  auto ranges = imap_parse_sequence_set(set);
  FetchMerge merge(ranges ? *ranges : std::vector<std::pair<uint32_t, uint32_t>>{}, by_uid);
  auto r = session.command(line, [&merge](Response&& u) { merge.add(std::move(u)); });
  if (!r) return fail(r.error());
  return merge.take();
}

}  // namespace

// The numbers are message sequence numbers, which shift when earlier messages are expunged;
// uid_fetch takes UIDs, which do not.
Result<std::vector<imap::FetchItem>> ImapSession::fetch(std::string_view set, std::string_view items) {
  if (auto v = imap_validate_sequence_set(set); !v) return fail(v.error());
  if (auto v = imap_validate_line(items); !v) return fail(v.error());
  return merged_fetch(*this, "FETCH " + std::string(set) + " " + std::string(items), set, false);
}

Result<std::vector<imap::FetchItem>> ImapSession::uid_fetch(std::string_view set, std::string_view items) {
  if (auto v = imap_validate_sequence_set(set); !v) return fail(v.error());
  if (auto v = imap_validate_line(items); !v) return fail(v.error());
  return merged_fetch(*this, "UID FETCH " + std::string(set) + " " + std::string(items), set, true);
}

// The criteria alternate text and literal, as command_parts expects: {"SUBJECT {5}", "hello", "
// UNSEEN"} sends "hello" as a literal. The caller writes each "{n}" and the leading space of text
// that follows a literal.
Result<std::vector<uint32_t>> ImapSession::uid_search(const std::vector<std::string>& criteria) {
  for (const auto& piece : criteria)
    if (auto v = imap_validate_line(piece); !v) return fail(v.error());
  std::vector<std::string_view> parts(criteria.begin(), criteria.end());
  std::string head = "UID SEARCH " + (criteria.empty() ? std::string() : criteria[0]);
  // With no criteria there is no first piece to replace, so an empty one is added to make parts[0]
  // valid.
  if (parts.empty()) parts.emplace_back();
  // parts holds views, so `head` has to live until command_parts returns.
  parts[0] = head;
  std::vector<uint32_t> found;
  auto r = impl_->command_parts(parts, std::nullopt, [&found](Response&& u) {
    // The matches may come in several SEARCH responses; they are joined in order of arrival,
    // neither sorted nor freed of duplicates.
    if (auto ids = imap::decode_search(u)) found.insert(found.end(), ids->begin(), ids->end());
  });
  if (!r) return fail(r.error());
  return found;
}

// `item` is the operation and its flags, such as "+FLAGS (\Seen)". No sink is given, so FETCH
// responses reporting the new flags are dropped.
Status ImapSession::uid_store(std::string_view set, std::string_view item) {
  if (auto v = imap_validate_line(set); !v) return fail(v.error());
  if (auto v = imap_validate_line(item); !v) return fail(v.error());
  if (auto r = command("UID STORE " + std::string(set) + " " + std::string(item)); !r) return fail(r.error());
  return {};
}

// MOVE is an extension to base IMAP4rev1 and is not checked for here; a server's refusal comes
// back as the error.
Status ImapSession::uid_move(std::string_view set, const std::string& mailbox) {
  if (auto v = imap_validate_line(set); !v) return fail(v.error());
  auto q = imap_quote(mailbox);
  if (!q) return fail(q.error());
  if (auto r = command("UID MOVE " + std::string(set) + " " + *q); !r) return fail(r.error());
  return {};
}

// Removes every message marked \Deleted in the selected folder, whichever client marked it;
// uid_expunge limits this to a set of UIDs.
Status ImapSession::expunge() {
  if (auto r = command("EXPUNGE"); !r) return fail(r.error());
  return {};
}

Status ImapSession::uid_expunge(std::string_view set) {
  if (auto v = imap_validate_sequence_set(set); !v) return fail(v.error());
  if (auto r = command("UID EXPUNGE " + std::string(set)); !r) return fail(r.error());
  return {};
}

// `flags` comes without parentheses and may be empty, which sends "()". The message needs no check
// for line breaks, as its announced byte count marks its end. A refusal before the message is sent
// gives IMAP_APPEND_REFUSED; one after it gives the server's own text.
Status ImapSession::append(const std::string& mailbox, std::string_view flags, std::string_view message) {
  auto q = imap_quote(mailbox);
  if (!q) return fail(q.error());
  if (auto v = imap_validate_line(flags); !v) return fail(v.error());
  std::string line = "APPEND " + *q + " (" + std::string(flags) + ") {" + std::to_string(message.size()) + "}";
  auto r = command_with_literal(line, message, std::string_view(IMAP_APPEND_REFUSED));
  if (!r) return fail(r.error());
  return {};
}

// Asks the server only if no capabilities were noted yet. No sink is needed, because read_response
// notes the answer itself.
Result<bool> ImapSession::has_capability(std::string_view name) {
  if (!impl_->caps) {
    auto r = command("CAPABILITY");
    if (!r) return fail(r.error());
    // An OK without any list is remembered as an empty one, so the question is not repeated.
    if (!impl_->caps) impl_->caps.emplace();
  }
  for (const auto& c : *impl_->caps)
    if (ascii_iequals(c, name)) return true;
  return false;
}

// Sends nothing, so false can also mean that the server has not announced its capabilities yet;
// has_capability would ask.
bool ImapSession::announced_capability(std::string_view name) const {
  if (!impl_->caps) return false;
  return std::ranges::any_of(*impl_->caps, [&](const std::string& c) { return ascii_iequals(c, name); });
}

// The outcome of LOGOUT is ignored because the connection is closed either way.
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
  // refusal_description keeps the server's response code in the text, so "[AUTHENTICATIONFAILED]"
  // can be found here. The match is case-sensitive; a failure with neither phrase keeps its
  // description in the message.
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

// Expects an account whose credentials are already resolved. The TLS context is made separately so
// that its failure gets its own message instead of reading as a failed connection to the host.
Result<ImapSession> imap_connect_resolved(const AccountConfig& account) {
  auto context = TlsContext::create();
  if (!context) return fail(fill_text(TEXT_TLS_INIT_FAILED, {context.error()}));
  auto connect_failed = [&](const std::string& why) {
    return fail(fill_text(TEXT_IMAP_CONNECT_FAILED, {account.imap_host, std::to_string(account.imap_port), why}));
  };
  auto stream = TlsStream::connect(*context, account.imap_host, account.imap_port, imap_read_timeout());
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

// Credentials come first, so a failure to resolve them opens no IMAP connection.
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

// `info` may be null and is written only on success. If the folder cannot be selected, the new
// session is dropped with the error.
Result<ImapSession> imap_open_folder(const AccountConfig& account, const std::string& folder, SelectInfo* info) {
  auto s = imap_connect(account);
  if (!s) return fail(s.error());
  auto sel = imap_select_folder(*s, folder);
  if (!sel) return fail(sel.error());
  if (info) *info = *sel;
  return s;
}

// Success means that connecting and logging in worked; no folder is selected, and the result of
// LOGOUT does not count.
Status imap_test_connection(const AccountConfig& account) {
  auto session = imap_connect(account);
  if (!session) return fail(session.error());
  session->logout();
  return {};
}

}  // namespace brindlex
