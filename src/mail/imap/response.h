#pragma once
// IMAP server responses in two stages: bytes become a generic token tree (tokenize_response, pure and
// resumable), then small typed decoders read the tree (LIST, STATUS, SEARCH, FETCH, EXISTS).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindlex::imap {

// One node of a response: an atom (also numbers, flags such as \Seen, section names such as
// BODY[HEADER]), a string (quoted or literal, bytes unchanged), a parenthesised list, or NIL.
struct Token {
  enum class Kind { Atom, String, List, Nil };
  Kind kind = Kind::Atom;
  std::string text;           // Atom and String
  std::vector<Token> items;   // List
  bool literal = false;       // String sent as {n} literal

  static Token atom(std::string t) { return Token{Kind::Atom, std::move(t), {}, false}; }
  static Token string(std::string t, bool lit = false) { return Token{Kind::String, std::move(t), {}, lit}; }
  static Token list(std::vector<Token> v) { return Token{Kind::List, {}, std::move(v), false}; }
  static Token nil() { return Token{Kind::Nil, {}, {}, false}; }

  bool is_atom() const { return kind == Kind::Atom; }
  bool is_string() const { return kind == Kind::String; }
  bool is_list() const { return kind == Kind::List; }
  bool is_nil() const { return kind == Kind::Nil; }
  // Atom or string.
  bool is_text() const { return kind == Kind::Atom || kind == Kind::String; }
  // The atom's text equals `word` ignoring ASCII case.
  bool is_word(std::string_view word) const;
  std::optional<uint32_t> as_number() const;

  bool operator==(const Token&) const = default;
};

enum class StatusKind { Ok, No, Bad, Bye, Preauth };

struct Response {
  enum class Kind { Untagged, Tagged, Continuation };
  Kind kind = Kind::Untagged;
  std::string tag;                    // Tagged only
  std::optional<StatusKind> status;   // tagged responses and untagged OK/NO/BAD/BYE/PREAUTH
  std::optional<std::vector<Token>> code;  // the [response code], as tokens
  // Status and continuation responses: the text after the status word (response code included, as
  // the server wrote it) without CR LF. Continuations: everything after "+ ".
  std::string text;
  // Untagged data responses: every token after "* " (for "* 5 FETCH (...)": 5, FETCH, the list).
  std::vector<Token> data;

  bool operator==(const Response&) const = default;
};

// Outcome of one attempt at the front of a byte buffer.
struct NeedMore {
  // Bytes the buffer must hold before another attempt can succeed (a literal announces its length).
  std::size_t min_size = 0;
};
struct Parsed {
  Response response;
  std::size_t consumed = 0;  // bytes of the buffer that made up the response, CR LF included
};
struct ParseError {
  std::string description;
};
using TokenizeResult = std::variant<NeedMore, Parsed, ParseError>;

// One response holds at most this many bytes (literals included) and tokens; beyond, it is refused.
inline constexpr std::size_t MAX_RESPONSE_BYTES = std::size_t{1} << 30;
inline constexpr std::size_t MAX_RESPONSE_TOKENS = 4'000'000;

// Reads one complete response from the start of `input`. Never touches a socket: the caller keeps the
// bytes and calls again with more after NeedMore.
TokenizeResult tokenize_response(std::string_view input);

// Reads responses from bytes as they arrive, in one pass: each line is scanned once, a literal
// announced at a line's end goes into a buffer reserved to its announced size, and the complete
// response is tokenized once. Never touches a socket.
class ResponseReader {
 public:
  explicit ResponseReader(std::size_t max_bytes = MAX_RESPONSE_BYTES, std::size_t max_tokens = MAX_RESPONSE_TOKENS)
      : max_bytes_(max_bytes), max_tokens_(max_tokens) {}

  // Takes bytes from the front of `in`. NeedMore: all were taken, send more. Parsed: a response is
  // complete and `consumed` bytes of `in` were taken (the rest starts the next one). ParseError: the
  // response is malformed or over the limits; the reader must be reset() before further use.
  TokenizeResult feed(std::string_view in);
  void reset();
  // Bounds for the next response (between responses only): a command lowers them to what its earlier
  // responses left of the command's own bounds.
  void set_limits(std::size_t max_bytes, std::size_t max_tokens);
  // The bytes (literals included) and tokens begun of the response the last Parsed gave.
  std::size_t last_bytes() const { return last_bytes_; }
  std::size_t last_tokens() const { return last_tokens_; }

 private:
  TokenizeResult line_done();
  // Counts where tokens start in a piece of a line, so a line of countless tokens is refused before
  // it is whole.
  void count_starts(std::string_view piece);

  std::size_t max_bytes_;
  std::size_t max_tokens_;
  std::string skeleton_;                // the response's lines; literal bytes are kept apart
  std::vector<std::string> literals_;   // in order of announcement
  std::size_t line_start_ = 0;          // where the current line starts in skeleton_
  std::size_t literal_left_ = 0;        // bytes the current literal still lacks
  bool in_literal_ = false;
  std::size_t total_ = 0;               // bytes of the response so far
  std::size_t starts_ = 0;              // tokens begun so far (an upper bound of the tokenizer's count)
  bool quoted_ = false;
  bool escaped_ = false;
  bool between_ = true;                 // the last byte ended a token
  std::size_t last_bytes_ = 0;
  std::size_t last_tokens_ = 0;
};

// ---- typed decoders ----

struct ListEntry {
  // The four base attributes, recognised without regard to ASCII case.
  bool noinferiors = false;
  bool noselect = false;
  bool marked = false;
  bool unmarked = false;
  // Every other attribute as written, backslash included (\HasChildren, \Trash, \All, ...).
  std::vector<std::string> attributes;
  std::optional<std::string> delimiter;
  std::string name;
  bool operator==(const ListEntry&) const = default;
};

struct StatusData {
  std::string mailbox;
  std::optional<uint32_t> messages;
  std::optional<uint32_t> recent;
  std::optional<uint32_t> uidnext;
  std::optional<uint32_t> uidvalidity;
  std::optional<uint32_t> unseen;
  bool operator==(const StatusData&) const = default;
};

struct FetchItem {
  uint32_t seq = 0;
  std::optional<uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  // Message data by item name, upper-cased as sent ("BODY[HEADER]", "BODY[]", "RFC822",
  // "RFC822.HEADER", "BODY[1.MIME]"; a partial's origin such as "<0>" is dropped). NIL is absent.
  std::vector<std::pair<std::string, std::string>> sections;

  const std::string* section(std::string_view name) const;
  bool has_flag(std::string_view flag) const;  // ASCII case-insensitive
  bool operator==(const FetchItem&) const = default;
};

// Each gives nothing when the response is not of its kind.
std::optional<ListEntry> decode_list(const Response& r);
std::optional<StatusData> decode_status(const Response& r);
std::optional<std::vector<uint32_t>> decode_search(const Response& r);
std::optional<FetchItem> decode_fetch(const Response& r);
// The same, moving the message data out of `r` instead of copying it.
std::optional<FetchItem> decode_fetch(Response&& r);
std::optional<uint32_t> decode_exists(const Response& r);
// "* CAPABILITY ..." or a [CAPABILITY ...] response code: the names, upper-cased.
std::optional<std::vector<std::string>> decode_capabilities(const Response& r);

}  // namespace brindlex::imap
