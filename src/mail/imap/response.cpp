/*
 * Reads IMAP server responses and decodes them into typed records. ResponseReader takes bytes as
 * they arrive and splits them: line text goes to skeleton_, literal bytes to literals_. When a
 * line ends without announcing a literal, a Cursor runs over the whole skeleton and puts the
 * literals back in place, giving a Response with nested tokens or a status and its text.
 * tokenize_response does the same on one buffer with the literals in line, and says how many bytes
 * to wait for when it is too short. The decode functions then answer nothing for a response of
 * another kind.
 */
#include "mail/imap/response.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

#include "mail/imap/texts.h"
#include "text/text.h"

namespace brindlex::imap {

namespace {

// A literal longer than this is refused rather than waited for.
constexpr std::uint64_t MAX_LITERAL = MAX_RESPONSE_BYTES;
// Lists nest a few levels in real answers (BODYSTRUCTURE); a server nesting deeper is refused
// rather than allowed to exhaust the stack of the recursive reader.
constexpr int MAX_LIST_DEPTH = 100;


// The cursor over one attempt. Every step answers: go on, need more bytes, or malformed.
enum class Step { Ok, More, Bad };

// An attempt keeps nothing for the next one: after More, reading starts again at the first byte of
// a longer buffer. peek reads without a bounds check, so at_end has to be asked first.
struct Cursor {
  std::string_view in;
  std::size_t pos = 0;
  std::size_t need = 0;  // when Step::More: the buffer size worth waiting for
  // When set, literal bytes are not in `in` but taken from here in order (ResponseReader).
  std::vector<std::string>* literals = nullptr;
  std::size_t next_literal = 0;
  std::size_t tokens_left = MAX_RESPONSE_TOKENS;

  // A list counts as one token besides those inside it. With a budget of 3 the fourth call is Bad.
  Step count_token() { return tokens_left-- == 0 ? Step::Bad : Step::Ok; }

  bool at_end() const { return pos >= in.size(); }
  char peek() const { return in[pos]; }

  // One byte more than there is: the least that can change the answer when no length is known.
  Step more() {
    need = in.size() + 1;
    return Step::More;
  }

  // At CR LF or LF: consumes it.
  Step line_end(bool& found) {
    // Ok with found unset means that some other character stands here, and nothing is consumed. A
    // CR as the last byte gives More, as its LF may still be on the way.
    found = false;
    if (at_end()) return more();
    if (peek() == '\n') {
      ++pos;
      found = true;
      return Step::Ok;
    }
    if (peek() == '\r') {
      if (pos + 1 >= in.size()) return more();
      if (in[pos + 1] != '\n') return Step::Bad;
      pos += 2;
      found = true;
    }
    return Step::Ok;
  }

  // The rest of the line without its CR LF; consumes the line end.
  Step rest_of_line(std::string& out) {
    auto lf = in.find('\n', pos);
    if (lf == std::string_view::npos) return more();
    std::size_t end = lf;
    if (end > pos && in[end - 1] == '\r') --end;
    out.assign(in.substr(pos, end - pos));
    pos = lf + 1;
    return Step::Ok;
  }

  // A "]" ends an atom only inside a response code; elsewhere it is an ordinary character.
  static bool atom_stop(char c, bool in_code) {
    return c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n' || c == '"' ||
           (in_code && c == ']');
  }

  // An atom, with "[...]" sections read whole (BODY[HEADER.FIELDS (FROM)]) and "<n>" kept.
  Step atom(std::string& out, bool in_code) {
    std::size_t start = pos;
    bool unclosed = false;  // a "[" without "]" on this line was met: brackets are plain from here
    while (!at_end()) {
      char c = peek();
      if (c == '[' && !unclosed) {
        std::size_t open_at = pos;
        int depth = 0;
        bool closed = false;
        while (!at_end()) {
          char d = peek();
          if (d == '\r' || d == '\n') break;
          if (d == '[') ++depth;
          if (d == ']' && --depth == 0) {
            closed = true;
            break;
          }
          ++pos;
        }
        // With no line end seen yet the "]" may still arrive, so the bracket cannot be judged
        // unclosed.
        if (at_end()) return more();
        if (!closed) {
          // RFC 3501 allows "[" in an atom (a mailbox named a[b comes unquoted from Dovecot).
          unclosed = true;
          // Back to just after the bracket, so the usual stops apply to what follows: in "a[b c"
          // the atom ends at the blank and is "a[b".
          pos = open_at + 1;
          continue;
        }
        ++pos;  // the closing ]
        continue;
      }
      if (atom_stop(c, in_code)) break;
      ++pos;
    }
    if (at_end()) return more();
    out.assign(in.substr(start, pos - start));
    return out.empty() ? Step::Bad : Step::Ok;
  }

  // The caller has already seen the opening quote. A backslash is dropped and the character after
  // it taken as it is, so an escaped quote does not end the string.
  Step quoted(std::string& out) {
    ++pos;  // opening quote
    out.clear();
    while (!at_end()) {
      char c = peek();
      if (c == '"') {
        ++pos;
        return Step::Ok;
      }
      if (c == '\r' || c == '\n') return Step::Bad;
      if (c == '\\') {
        if (pos + 1 >= in.size()) return more();
        out.push_back(in[pos + 1]);
        pos += 2;
        continue;
      }
      out.push_back(c);
      ++pos;
    }
    return more();
  }

  // {n} or {n+} (RFC 7888), its line end, then n bytes.
  Step literal(std::string& out) {
    ++pos;  // {
    std::uint64_t n = 0;
    std::size_t digits = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      n = n * 10 + static_cast<std::uint64_t>(peek() - '0');
      // Tested at each digit, so an oversized length is refused without reading its digits to the
      // end.
      if (n > MAX_LITERAL) return Step::Bad;
      ++pos;
      ++digits;
    }
    if (at_end()) return more();
    if (digits == 0) return Step::Bad;
    if (peek() == '+') {
      ++pos;
      if (at_end()) return more();
    }
    if (peek() != '}') return Step::Bad;
    ++pos;
    bool found = false;
    if (Step s = line_end(found); s != Step::Ok) return s;
    if (!found) return Step::Bad;
    if (literals) {
      // The literal's bytes are not in the skeleton, so the cursor already stands at what follows
      // them. Comparing the size with n ties the announcement to its own literal; the text is
      // moved because it may be a whole message.
      if (next_literal >= literals->size() || (*literals)[next_literal].size() != n) return Step::Bad;
      out = std::move((*literals)[next_literal++]);
      return Step::Ok;
    }
    if (in.size() - pos < n) {
      // The literal and at least the byte after it.
      need = pos + static_cast<std::size_t>(n) + 1;
      return Step::More;
    }
    out.assign(in.substr(pos, static_cast<std::size_t>(n)));
    pos += static_cast<std::size_t>(n);
    return Step::Ok;
  }

  // Tokens up to the end of the line (depth 0, consumed), a ")" (depth > 0, consumed) or a "]" (in a
  // response code, consumed).
  Step tokens(std::vector<Token>& out, int depth, bool in_code) {
    for (;;) {
      if (at_end()) return more();
      char c = peek();
      if (c == ' ') {
        ++pos;
        continue;
      }
      if (c == '\r' || c == '\n') {
        // A literal inside a list consumes its line end in literal(), so one met here means that
        // the list or code was never closed.
        if (depth > 0 || in_code) return Step::Bad;
        bool found = false;
        if (Step s = line_end(found); s != Step::Ok) return s;
        return found ? Step::Ok : Step::Bad;
      }
      if (c == ')') {
        if (depth == 0) return Step::Bad;
        ++pos;
        return Step::Ok;
      }
      if (c == ']' && in_code && depth == 0) {
        ++pos;
        return Step::Ok;
      }
      // Counted before the token is read. Nested lists run on the same cursor, so one budget
      // covers all depths.
      if (count_token() != Step::Ok) return Step::Bad;
      if (c == '(') {
        if (depth >= MAX_LIST_DEPTH) return Step::Bad;
        ++pos;
        std::vector<Token> items;
        if (Step s = tokens(items, depth + 1, in_code); s != Step::Ok) return s;
        out.push_back(Token::list(std::move(items)));
        continue;
      }
      if (c == '"') {
        std::string s;
        if (Step st = quoted(s); st != Step::Ok) return st;
        out.push_back(Token::string(std::move(s)));
        continue;
      }
      if (c == '{') {
        std::string s;
        if (Step st = literal(s); st != Step::Ok) return st;
        out.push_back(Token::string(std::move(s), true));
        continue;
      }
      std::string a;
      // An atom that would begin with a stop character comes out empty and is Bad, for example a
      // "]" inside a list within a response code.
      if (Step st = atom(a, in_code); st != Step::Ok) return st;
      // Only the unquoted word is the null value; a quoted "NIL" has become a string above.
      if (ascii_iequals(a, "NIL"))
        out.push_back(Token::nil());
      else
        out.push_back(Token::atom(std::move(a)));
    }
  }

  // After the status word: [SP ["[" code "]" SP] text] CR LF.
  Step resp_text(Response& r) {
    if (at_end()) return more();
    if (peek() == ' ') ++pos;
    std::size_t text_start = pos;
    if (!at_end() && peek() == '[') {
      ++pos;
      std::vector<Token> code;
      Step s = tokens(code, 0, true);
      if (s == Step::More) return s;
      // A code we cannot read leaves the text as it is.
      if (s == Step::Ok) r.code = std::move(code);
    }
    // The text is read from the bracket on, so it keeps the code too: after "OK [UIDNEXT 5] done"
    // the code holds UIDNEXT and 5, and the text is "[UIDNEXT 5] done".
    pos = text_start;
    return rest_of_line(r.text);
  }
};

// BYE and PREAUTH count only after "*"; a tagged line with either has no status and is refused by
// tokenize_with.
std::optional<StatusKind> status_word(std::string_view w, bool untagged) {
  if (ascii_iequals(w, "OK")) return StatusKind::Ok;
  if (ascii_iequals(w, "NO")) return StatusKind::No;
  if (ascii_iequals(w, "BAD")) return StatusKind::Bad;
  if (untagged && ascii_iequals(w, "BYE")) return StatusKind::Bye;
  if (untagged && ascii_iequals(w, "PREAUTH")) return StatusKind::Preauth;
  return std::nullopt;
}

// The word at pos up to a blank or line end, without consuming the blank.
Step word(Cursor& c, std::string& out) {
  std::size_t start = c.pos;
  while (!c.at_end() && c.peek() != ' ' && c.peek() != '\r' && c.peek() != '\n') ++c.pos;
  // The end of the buffer does not end a word: "O" may become "OK" with the next bytes.
  if (c.at_end()) return c.more();
  out.assign(c.in.substr(start, c.pos - start));
  return out.empty() ? Step::Bad : Step::Ok;
}

// The response is moved from only in the Ok case. That lets a caller fill it in the first argument
// and pass std::move of it in the third: the cast alone takes nothing out.
TokenizeResult finish(Step s, Cursor& c, Response&& r) {
  switch (s) {
    case Step::Ok:
      return Parsed{std::move(r), c.pos};
    case Step::More:
      return NeedMore{c.need};
    case Step::Bad:
      break;
  }
  return ParseError{IMAP_UNPARSABLE};
}

}  // namespace

bool Token::is_word(std::string_view w) const { return kind == Kind::Atom && ascii_iequals(text, w); }

// The whole atom has to be a number that fits 32 bits: "12a" and "4294967296" give nothing, and so
// does a quoted "12".
std::optional<uint32_t> Token::as_number() const {
  if (kind != Kind::Atom || text.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
  return v;
}

namespace {

// The first character picks the form: "+" is a continuation, "*" untagged, anything else the start
// of a tag. The next word then decides between a status response, whose text is kept raw, and
// data, which is tokenized. A tagged line has to carry a status.
TokenizeResult tokenize_with(Cursor& c) {
  std::string_view input = c.in;
  Response r;
  if (input.empty()) return NeedMore{1};
  if (input[0] == '+') {
    r.kind = Response::Kind::Continuation;
    c.pos = 1;
    if (c.at_end()) return NeedMore{input.size() + 1};
    if (c.peek() == ' ') ++c.pos;
    return finish(c.rest_of_line(r.text), c, std::move(r));
  }
  bool untagged = input[0] == '*';
  std::string first;
  if (untagged) {
    if (input.size() < 2) return NeedMore{input.size() + 1};
    if (input[1] != ' ') return ParseError{IMAP_UNPARSABLE};
    c.pos = 2;
    r.kind = Response::Kind::Untagged;
  } else {
    r.kind = Response::Kind::Tagged;
    if (Step s = word(c, r.tag); s != Step::Ok) return finish(s, c, std::move(r));
    if (c.peek() != ' ') return ParseError{IMAP_UNPARSABLE};
    ++c.pos;
  }
  std::size_t after_marker = c.pos;
  if (Step s = word(c, first); s != Step::Ok) {
    // "* " followed by a token that is not a plain word (a list, a string): data.
    if (s == Step::More || !untagged) return finish(s, c, std::move(r));
    first.clear();
  }
  if (auto st = status_word(first, untagged)) {
    r.status = st;
    return finish(c.resp_text(r), c, std::move(r));
  }
  if (!untagged) return ParseError{IMAP_UNPARSABLE};
  // The word was only a look ahead. In "* 23 EXISTS" it read "23", which has to become the first
  // token.
  c.pos = after_marker;
  return finish(c.tokens(r.data, 0, false), c, std::move(r));
}

// Whether a response ends with its first line whatever that line ends in: continuations, status
// responses (their text is not tokenized) and tagged lines.
bool single_line(std::string_view line) {
  if (line.empty() || line[0] == '+') return true;
  if (line[0] != '*') return true;
  // Malformed after the "*": the line counts as complete, so the tokenizer refuses it now instead
  // of a literal being awaited.
  if (line.size() < 2 || line[1] != ' ') return true;
  std::string_view rest = line.substr(2);
  auto end = rest.find_first_of(" \r\n");
  return status_word(rest.substr(0, end), true).has_value();
}

// The length of a literal announced at the end of `line` ("{n}" or "{n+}" before CR LF or LF).
std::optional<std::uint64_t> announced_literal(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.ends_with('}')) return std::nullopt;
  line.remove_suffix(1);
  if (line.ends_with('+')) line.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < line.size() && line[line.size() - 1 - digits] >= '0' && line[line.size() - 1 - digits] <= '9')
    ++digits;
  if (digits == 0 || digits == line.size() || line[line.size() - 1 - digits] != '{') return std::nullopt;
  // Nineteen digits fit in 64 bits, twenty may not. The largest value stands for all longer
  // numbers, so that the caller's size check refuses them.
  if (digits > 19) return std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  std::from_chars(line.data() + line.size() - digits, line.data() + line.size(), n);
  return n;
}

}  // namespace

TokenizeResult tokenize_response(std::string_view input) {
  Cursor c{input};
  return tokenize_with(c);
}

// Limits and the last_ figures stay. between_ starts out true because the first character of a
// response begins a word.
void ResponseReader::reset() {
  skeleton_.clear();
  literals_.clear();
  line_start_ = 0;
  literal_left_ = 0;
  in_literal_ = false;
  total_ = 0;
  starts_ = 0;
  quoted_ = escaped_ = false;
  between_ = true;
}

// Meant for the time between responses: feed and line_done subtract total_ from max_bytes_ and
// rely on total_ not being the larger.
void ResponseReader::set_limits(std::size_t max_bytes, std::size_t max_tokens) {
  max_bytes_ = max_bytes;
  max_tokens_ = max_tokens;
}

// Counts words, strings and opening parentheses as the bytes come in, so that a flood of tiny
// tokens is refused before tokens are built from it. The flags carry over from call to call, since
// a piece may end inside a word or a quoted string. The marker counts as well: "* 1 FETCH (UID 5)"
// makes six starts but five tokens. Words of a status text count too, though they are not
// tokenized.
void ResponseReader::count_starts(std::string_view piece) {
  for (char c : piece) {
    if (quoted_) {
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == '"' || c == '\n') quoted_ = false;
      continue;
    }
    if (c == ' ' || c == '\r' || c == '\n' || c == ')') {
      between_ = true;
    } else if (c == '(') {
      ++starts_;
      between_ = true;
    } else if (c == '"') {
      ++starts_;
      quoted_ = true;
      between_ = false;
    } else if (between_) {
      ++starts_;
      between_ = false;
    }
  }
}

// Consumes the input in turns of literal bytes and line pieces. An unfinished line stays in
// skeleton_ and the next call goes on from there, so bytes already taken are not searched again.
// It stops after one complete response, and the caller feeds what lies beyond consumed again.
// After a ParseError the state is left as it was, so reset() has to come before another response
// is read.
TokenizeResult ResponseReader::feed(std::string_view in) {
  std::size_t used = 0;
  while (used < in.size()) {
    std::string_view rest = in.substr(used);
    if (in_literal_) {
      std::size_t n = std::min(rest.size(), literal_left_);
      literals_.back().append(rest.data(), n);
      used += n;
      // These bytes are not added to total_ here: line_done counted the full length when the
      // literal was announced.
      literal_left_ -= n;
      if (literal_left_ == 0) in_literal_ = false;
      continue;
    }
    const void* lf = std::memchr(rest.data(), '\n', rest.size());
    std::size_t n = lf ? static_cast<const char*>(lf) - rest.data() + 1 : rest.size();
    if (n > max_bytes_ - total_) return ParseError{IMAP_UNPARSABLE};
    count_starts(rest.substr(0, n));
    if (starts_ > max_tokens_) return ParseError{IMAP_UNPARSABLE};
    skeleton_.append(rest.data(), n);
    total_ += n;
    used += n;
    if (!lf) break;
    TokenizeResult r = line_done();
    if (auto* p = std::get_if<Parsed>(&r)) {
      // The tokenizer counted skeleton bytes; the caller needs the bytes used of this piece of
      // input.
      p->consumed = used;
      // Saved before reset() sets both counts back to zero.
      last_bytes_ = total_;
      last_tokens_ = starts_;
      reset();
      return r;
    }
    if (std::holds_alternative<ParseError>(r)) return r;
  }
  return NeedMore{};
}

// Called when a line feed has been added to the skeleton. Either the line announces a literal and
// reading goes on, or the response is complete and is tokenized as a whole.
TokenizeResult ResponseReader::line_done() {
  std::string_view line = std::string_view(skeleton_).substr(line_start_);
  bool first = line_start_ == 0;
  // A status text may happen to end in "{5}". Taken as an announcement, it would swallow the first
  // five bytes of the next response.
  if (!(first && single_line(line))) {
    if (auto n = announced_literal(line)) {
      // The announced length is charged at once, so a literal over the limit is refused before any
      // of it is stored.
      if (*n > max_bytes_ - total_) return ParseError{IMAP_UNPARSABLE};
      total_ += static_cast<std::size_t>(*n);
      reserve_large(literals_.emplace_back(), static_cast<std::size_t>(*n));
      literal_left_ = static_cast<std::size_t>(*n);
      // "{0}" leaves an empty entry in literals_ and goes straight on with the line, so the
      // tokenizer still finds a literal for that announcement.
      in_literal_ = literal_left_ > 0;
      line_start_ = skeleton_.size();
      // What follows a literal directly continues the list or line it stands in, and is not
      // counted as a new word until a blank or parenthesis comes.
      between_ = false;
      return NeedMore{};
    }
  }
  Cursor c{skeleton_};
  c.literals = &literals_;
  c.tokens_left = max_tokens_;
  TokenizeResult r = tokenize_with(c);
  if (auto* p = std::get_if<Parsed>(&r)) {
    // Both readings of the line have to agree. In a line ending in the atom "a{5}" the reader sees
    // a literal and the tokenizer only an atom, so the tokenizer stops at the first line end with
    // the literal unused.
    if (p->consumed != skeleton_.size() || c.next_literal != literals_.size()) return ParseError{IMAP_UNPARSABLE};
  } else if (std::holds_alternative<NeedMore>(r)) {
    // The last line is in, so a tokenizer still asking for bytes has met a malformed response, not
    // a short one.
    return ParseError{IMAP_UNPARSABLE};
  }
  return r;
}

// ---- decoders ----

std::optional<ListEntry> decode_list(const Response& r) {
  // Expects LIST, the attribute list, the delimiter and the name, and ignores tokens after these.
  // Attributes without a field of their own are kept as the server spelled them. The name stays in
  // its raw form.
  const auto& d = r.data;
  if (r.kind != Response::Kind::Untagged || d.size() < 4 || !d[0].is_word("LIST") || !d[1].is_list())
    return std::nullopt;
  ListEntry e;
  for (const Token& a : d[1].items) {
    if (!a.is_atom()) continue;
    if (ascii_iequals(a.text, "\\Noinferiors"))
      e.noinferiors = true;
    else if (ascii_iequals(a.text, "\\Noselect"))
      e.noselect = true;
    else if (ascii_iequals(a.text, "\\Marked"))
      e.marked = true;
    else if (ascii_iequals(a.text, "\\Unmarked"))
      e.unmarked = true;
    else
      e.attributes.push_back(a.text);
  }
  // NIL is a valid answer here and leaves the delimiter as ListEntry sets it up.
  if (d[2].is_text())
    e.delimiter = d[2].text;
  else if (!d[2].is_nil())
    return std::nullopt;
  if (!d[3].is_text()) return std::nullopt;
  e.name = d[3].text;
  return e;
}

std::optional<StatusData> decode_status(const Response& r) {
  const auto& d = r.data;
  if (r.kind != Response::Kind::Untagged || d.size() < 3 || !d[0].is_word("STATUS") || !d[1].is_text() ||
      !d[2].is_list())
    return std::nullopt;
  StatusData s;
  s.mailbox = d[1].text;
  const auto& items = d[2].items;
  // Keys and values alternate. A pair whose value is not a number is passed over, as is a key
  // without a value at the end, and the fields concerned stay unset.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    auto v = items[i + 1].as_number();
    if (!items[i].is_atom() || !v) continue;
    const std::string& k = items[i].text;
    if (ascii_iequals(k, "MESSAGES"))
      s.messages = v;
    else if (ascii_iequals(k, "RECENT"))
      s.recent = v;
    else if (ascii_iequals(k, "UIDNEXT"))
      s.uidnext = v;
    else if (ascii_iequals(k, "UIDVALIDITY"))
      s.uidvalidity = v;
    else if (ascii_iequals(k, "UNSEEN"))
      s.unseen = v;
  }
  return s;
}

// A bare "* SEARCH" gives an empty vector, meaning no matches, while nothing at all means that
// this is another response. Tokens that are not numbers are skipped.
std::optional<std::vector<uint32_t>> decode_search(const Response& r) {
  const auto& d = r.data;
  if (r.kind != Response::Kind::Untagged || d.empty() || !d[0].is_word("SEARCH")) return std::nullopt;
  std::vector<uint32_t> out;
  for (std::size_t i = 1; i < d.size(); ++i)
    if (auto n = d[i].as_number()) out.push_back(*n);
  return out;
}

namespace {

// Shared by the copying and the moving form: R is `const Response` or `Response`.
template <class R>
std::optional<FetchItem> decode_fetch_from(R& r) {
  auto& d = r.data;
  if (r.kind != Response::Kind::Untagged || d.size() < 3 || !d[1].is_word("FETCH") || !d[2].is_list())
    return std::nullopt;
  auto seq = d[0].as_number();
  if (!seq) return std::nullopt;
  FetchItem f;
  f.seq = *seq;
  auto& items = d[2].items;
  // Items come as key and value in turn. An unknown key is skipped together with its value, so the
  // pairs stay in step.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const Token& key = items[i];
    auto& value = items[i + 1];
    if (!key.is_atom()) continue;
    if (key.is_word("UID")) {
      f.uid = value.as_number();
    } else if (key.is_word("FLAGS")) {
      if (!value.is_list()) continue;
      std::vector<std::string> flags;
      for (const Token& t : value.items)
        if (t.is_atom()) flags.push_back(t.text);
      // Assigned even when empty: an empty FLAGS list is known to hold no flags, while a response
      // without FLAGS leaves the field unset.
      f.flags = std::move(flags);
    } else {
      std::string name = ascii_uppercase(key.text);
      bool message_data = name.starts_with("BODY[") || name.starts_with("BINARY[") || name == "RFC822" ||
                          name == "RFC822.HEADER" || name == "RFC822.TEXT";
      if (!message_data) continue;
      // A partial fetch is answered with its origin, "BODY[]<0>"; without the suffix
      // section("BODY[]") finds it. Only a "<" after the "]" is cut.
      if (auto lt = name.rfind('<'); lt != std::string::npos && name.ends_with('>') && lt > name.rfind(']'))
        name.erase(lt);
      // NIL adds no section, so section() gives null for it, whereas an empty string gives a
      // section with empty text.
      if (value.is_string() || value.is_atom()) {
        if constexpr (std::is_const_v<R>)
          f.sections.emplace_back(std::move(name), value.text);
        else
          f.sections.emplace_back(std::move(name), std::move(value.text));
      }
    }
  }
  return f;
}

}  // namespace

std::optional<FetchItem> decode_fetch(const Response& r) { return decode_fetch_from(r); }
// Inside the function r is an lvalue of type Response, so the moving form is chosen and the
// section texts are taken out of the response.
std::optional<FetchItem> decode_fetch(Response&& r) { return decode_fetch_from(r); }

// The number comes before the word, as in "* 23 EXISTS", and nothing may follow.
std::optional<uint32_t> decode_exists(const Response& r) {
  const auto& d = r.data;
  if (r.kind != Response::Kind::Untagged || d.size() != 2 || !d[1].is_word("EXISTS")) return std::nullopt;
  return d[0].as_number();
}

// Capabilities come as an untagged response or as the code of a status response, as in "* OK
// [CAPABILITY IMAP4rev1]". Names are put in upper case, so callers can compare them exactly.
std::optional<std::vector<std::string>> decode_capabilities(const Response& r) {
  const std::vector<Token>* toks = nullptr;
  if (r.kind == Response::Kind::Untagged && !r.data.empty() && r.data[0].is_word("CAPABILITY"))
    toks = &r.data;
  else if (r.code && !r.code->empty() && (*r.code)[0].is_word("CAPABILITY"))
    toks = &*r.code;
  if (!toks) return std::nullopt;
  std::vector<std::string> out;
  for (std::size_t i = 1; i < toks->size(); ++i)
    if ((*toks)[i].is_atom()) out.push_back(ascii_uppercase((*toks)[i].text));
  return out;
}

// The pointer refers to the item's own text and holds only while the item and its sections stay
// unchanged. With repeated names the first one wins.
const std::string* FetchItem::section(std::string_view name) const {
  for (const auto& [k, v] : sections)
    if (ascii_iequals(k, name)) return &v;
  return nullptr;
}

// False also when the response carried no FLAGS, so a caller that has to tell the two apart must
// look at flags itself.
bool FetchItem::has_flag(std::string_view flag) const {
  if (!flags) return false;
  for (const auto& f : *flags)
    if (ascii_iequals(f, flag)) return true;
  return false;
}

}  // namespace brindlex::imap
