// Outgoing messages: the header block written here (order, encoding, folding, no Bcc), the body
// tree built and rendered by GMime.
#include "mail/mime/mime.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <gmime/gmime.h>

#include "mail/mime/mime_internal.h"

namespace brindlex {

namespace {

// Counted in bytes, without the CRLF. Folding happens only between words, so a longer word still
// goes out whole.
constexpr std::size_t FOLD_WIDTH = 76;

// The first {} takes the account's address and the second the reason; both slots must stay,
// because fill2 fills exactly two.
const char* const SENDER_INVALID = "送信元アドレスが不正です ({}): {}";

// The pattern must hold two "{}" marks: with fewer, replace gets npos and throws
// std::out_of_range.
std::string fill2(std::string_view pattern, std::string_view a, std::string_view b) {
  std::string out(pattern);
  auto p = out.find("{}");
  out.replace(p, 2, a);
  // The search resumes behind the inserted text, so a "{}" inside a, such as in a file name, is
  // not taken for the second slot.
  p = out.find("{}", p + a.size());
  out.replace(p, 2, b);
  return out;
}

// Works on bytes. The bytes of a multi-byte UTF-8 character are 0x80 or above, so Japanese text
// passes while CR, LF, NUL and DEL are caught.
bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Unicode White_Space: GLib leaves out U+000B and U+0085.
bool is_unicode_space(gunichar c) {
  return g_unichar_isspace(c) || c == 0x0B || c == 0x3000 || c == 0x85 || c == 0xA0;
}

std::string trim_unicode(std::string_view s) {
  std::string str(s);
  // The GLib calls below need valid UTF-8. Broken input loses only its ASCII blanks and is
  // otherwise handed back as it was, so the caller can still report it.
  if (!g_utf8_validate(str.data(), static_cast<gssize>(str.size()), nullptr)) {
    auto b = str.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return "";
    auto e = str.find_last_not_of(" \t\r\n\v\f");
    return str.substr(b, e - b + 1);
  }
  const char* begin = str.data();
  const char* end = str.data() + str.size();
  while (begin < end && is_unicode_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // Steps back one whole character at a time; text made only of blanks was already used up by the
  // loop above, so begin equals end and the result is empty.
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !is_unicode_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

// Holds the parsed form: name without its quotes and escapes, addr without angle brackets.
// mailbox_words puts back whatever quoting or encoding the header needs.
struct Mailbox {
  std::string name;  // empty when none
  std::string addr;
};

bool is_ldh(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Snum 3("." Snum), each Snum one to three digits up to 255.
bool is_ipv4_literal(std::string_view s) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) {
      value = value * 10 + static_cast<unsigned>(s[digits] - '0');
      // Stopping at the fourth digit keeps value at 999 or below, so it cannot overflow however
      // long the digit run is.
      if (++digits > 3) return false;
    }
    if (digits == 0 || value > 255) return false;
    s.remove_prefix(digits);
    if (++parts == 4) return s.empty();
    if (s.empty() || s.front() != '.') return false;
    s.remove_prefix(1);
  }
}

// The inside of an address literal (RFC 5321 4.1.3): an IPv4 address, "IPv6:" and an IPv6 address, or
// a tag of letters, digits and hyphens, a colon and printable characters other than "[", "\", "]".
// The path is written "<addr>" on the SMTP command line, so ">" may not stand inside either: a domain
// such as "[1.2.3.4> NOTIFY=NEVER]" would close the path and pass the rest as ESMTP parameters.
bool is_address_literal(std::string_view inside) {
  if (is_ipv4_literal(inside)) return true;
  auto colon = inside.find(':');
  // Rejecting a colon at position 0 also guarantees a non-empty tag, which tag.back() below relies
  // on.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view tag = inside.substr(0, colon), rest = inside.substr(colon + 1);
  if (!std::ranges::all_of(tag, is_ldh) || tag.back() == '-') return false;
  // The length is tested first because tag is a view into longer text with no NUL after it; any
  // letter case of "IPv6" matches.
  if (tag.size() == 4 && g_ascii_strncasecmp(tag.data(), "IPv6", 4) == 0) {
    in6_addr addr{};
    // inet_pton wants a NUL-terminated string, hence the copy. It takes only the characters of an
    // IPv6 address, so ">" cannot get through here either.
    return inet_pton(AF_INET6, std::string(rest).c_str(), &addr) == 1;
  }
  if (rest.empty()) return false;
  // The range 33 to 126 leaves out the blank, control characters and non-ASCII bytes.
  return std::ranges::all_of(rest, [](char c) { return c >= 33 && c <= 126 && c != '[' && c != '\\' && c != ']' && c != '>'; });
}

// "local@domain" with a plain local part and a dotted domain or an address literal.
std::optional<std::string> check_addr_spec(std::string_view addr) {
  // The result is the reason for refusal, or nullopt when the address is acceptable; parse_mailbox
  // passes the reason on as its error.
  if (addr.empty()) return "missing address";
  if (has_control(addr)) return "control character in address";
  auto at = addr.rfind('@');
  if (at == std::string_view::npos) return "missing '@' in address";
  std::string_view local = addr.substr(0, at), domain = addr.substr(at + 1);
  if (local.empty()) return "missing user before '@'";
  if (domain.empty()) return "missing domain after '@'";
  // The double quote is on the list, so quoted local parts are not accepted. Bytes above 0x7F are
  // not on it, so a UTF-8 user name passes.
  for (char c : local)
    if (c == ' ' || std::strchr("<>()[],;:\\\"@", c)) return "invalid character in user part";
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
    return "misplaced '.' in user part";
  // A leading "[" selects the address literal form, which has its own character rules and skips
  // the dot checks below.
  if (domain.front() == '[') {
    if (domain.size() < 2 || domain.back() != ']') return "unterminated address literal";
    if (!is_address_literal(domain.substr(1, domain.size() - 2))) return "invalid address literal";
    return std::nullopt;
  }
  // Non-ASCII bytes pass, which lets an internationalised domain through; new_msg_id converts such
  // a domain to ASCII for its own use.
  for (char c : domain)
    if (c == ' ' || std::strchr("<>()[],;:\\\"@_", c)) return "invalid character in domain";
  // Only the position of dots is checked, so a single label such as "localhost" is accepted.
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos)
    return "misplaced '.' in domain";
  return std::nullopt;
}

// A bare address, or a display name followed by an address in angle brackets.
Result<Mailbox> parse_mailbox(std::string_view text) {
  // Blanks and line breaks at either end are removed before the control check, so only those left
  // inside the text make it fail.
  std::string t = trim_unicode(text);
  if (t.empty()) return fail("empty address");
  if (!g_utf8_validate(t.data(), static_cast<gssize>(t.size()), nullptr)) return fail("invalid UTF-8");
  if (has_control(t)) return fail("control character in address");
  Mailbox mb;
  // The last character decides the form: a closing ">" means the address is in brackets, anything
  // else must be a bare address.
  if (t.back() == '>') {
    auto lt = t.rfind('<');
    if (lt == std::string::npos) return fail("unmatched '>'");
    mb.addr = t.substr(lt + 1, t.size() - lt - 2);
    std::string name = trim_unicode(t.substr(0, lt));
    // A phrase of atoms and quoted strings (RFC 5322 3.2.5), e.g. "Doe" or Taro "T" Yamada.
    std::string unq;
    bool quoted = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      // A backslash escapes the next character only inside quotes; outside them it is kept as an
      // ordinary character of the name.
      if (quoted && c == '\\' && i + 1 < name.size()) {
        unq += name[++i];
      } else if (c == '"') {
        // The quote itself is dropped and just switches the state, so quoted and plain stretches
        // join into one name.
        quoted = !quoted;
      } else if (!quoted && (c == '<' || c == '>')) {
        return fail("invalid character in display name");
      } else {
        unq += c;
      }
    }
    // An odd number of unescaped quotes leaves the state open, and the end of the name would then
    // be a guess.
    if (quoted) return fail("unterminated quoted string in display name");
    name = unq;
    mb.name = name;
  } else {
    if (t.find_first_of("<> \t") != std::string::npos) return fail("invalid address");
    mb.addr = t;
  }
  // Both forms meet here, so no Mailbox is returned with an address that check_addr_spec refused.
  if (auto err = check_addr_spec(mb.addr)) return fail(*err);
  return mb;
}

// True when a name can stand in a header without quotes. The dot is not in the set, so "J. Doe" is
// sent on to the quoted form.
bool is_atext_phrase(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20 || c == 0x7F) return false;
    if (!(std::isalnum(c) || std::strchr(" !#$%&'*+-/=?^_`{|}~", c))) return false;
  }
  // "=?" opens an RFC 2047 encoded word, and a reader could decode a name that merely contains
  // those characters.
  return s.find("=?") == std::string_view::npos;
}

bool is_plain_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c < 0x20 || c == 0x7F) return false;
  return true;
}

// RFC 2047 base64 words of at most 39 bytes of UTF-8 each, cut at character boundaries.
std::vector<std::string> encode_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size()) {
      // The length comes from the lead byte; a stray continuation byte counts as one, so broken
      // UTF-8 still moves the loop forward.
      std::size_t len = 1;
      unsigned char c = static_cast<unsigned char>(text[end]);
      if (c >= 0xF0) len = 4;
      else if (c >= 0xE0) len = 3;
      else if (c >= 0xC0) len = 2;
      // Fourteen 3-byte characters (42 bytes) become words of 39 and 3 bytes. 39 is a multiple of
      // 3, so a full word turns into 52 base64 characters without padding. The test end > i makes
      // each word take at least one character.
      if (end + len - i > 39 && end > i) break;
      end += len;
    }
    // A lead byte cut off at the end of the text can claim more bytes than exist.
    if (end > text.size()) end = text.size();
    words.push_back(mime_detail::encode_word_utf8(text.substr(i, end - i)));
    i = end;
  }
  return words;
}

// "Name:" then the encoded words, folded (CRLF + blank) before a word that would run past the width.
std::string fold_words(std::string_view name, const std::vector<std::string>& words) {
  std::string out(name);
  out += ":";
  // Tracks the length of the current output line, the header name included, and restarts after
  // each fold.
  std::size_t line = out.size();
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Readers drop the white space between neighbouring encoded words, so neither a fold nor a
    // plain blank here adds a space to the decoded text.
    if (i > 0 && line + 1 + words[i].size() > FOLD_WIDTH) {
      out += "\r\n " + words[i];
      line = 1 + words[i].size();
    } else {
      out += " " + words[i];
      line += 1 + words[i].size();
    }
  }
  return out + "\r\n";
}

std::string unstructured_header(std::string_view name, std::string_view value) {
  std::vector<std::string> tokens;
  // Literal "=?" forces encoding too; sent plainly, it could be decoded by the reader as an
  // encoded word.
  bool encode = !is_plain_ascii(value) || value.find("=?") != std::string_view::npos;
  if (!encode) {
    std::size_t start = 0;
    while (start <= value.size()) {
      auto sp = value.find(' ', start);
      std::string word(value.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
      // Plain text can fold only at blanks, so a very long word would push the line towards the
      // 998-character limit of RFC 5322. Encoding lets it be cut anywhere between characters.
      if (word.size() > 900) {
        encode = true;
        break;
      }
      // Consecutive blanks produce empty tokens: "a  b" becomes "a", "" and "b", and writing a
      // blank before each token restores both blanks.
      tokens.push_back(word);
      if (sp == std::string_view::npos) break;
      start = sp + 1;
    }
  }
  // Replaces the tokens gathered so far, which are incomplete when the long-word check ended the
  // loop early.
  if (encode) tokens = encode_words(value);
  if (value.empty()) return std::string(name) + ":\r\n";
  if (!encode) {
    // Blanks inside the text are kept: fold only where one blank stood.
    std::string out(name);
    out += ":";
    std::size_t line = out.size();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // A token fits while the line, one blank and the token come to at most 76. An empty token
      // never starts a folded line, which could otherwise consist of blanks alone.
      if (i > 0 && line + 1 + tokens[i].size() > FOLD_WIDTH && !tokens[i].empty()) {
        out += "\r\n " + tokens[i];
        line = 1 + tokens[i].size();
      } else {
        out += " " + tokens[i];
        line += 1 + tokens[i].size();
      }
    }
    return out + "\r\n";
  }
  return fold_words(name, tokens);
}

// The words of one mailbox ("name words", "<addr>"); a header may fold between any two of them.
std::vector<std::string> mailbox_words(const Mailbox& mb) {
  if (mb.name.empty()) return {mb.addr};
  std::vector<std::string> words;
  // Tries the plainest form first: bare atoms, then a quoted string for ASCII such as "Doe, Jane",
  // then encoded words. The first two stay a single word, so no fold falls inside the name.
  if (is_atext_phrase(mb.name)) {
    words.push_back(mb.name);
  } else if (is_plain_ascii(mb.name) && mb.name.find("=?") == std::string::npos) {
    std::string q = "\"";
    for (char c : mb.name) {
      // Restores the escapes parse_mailbox removed; a bare quote would end the string early.
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    words.push_back(q + "\"");
  } else {
    // Encoded words must not stand inside quotes, so this form gets none.
    words = encode_words(mb.name);
  }
  words.push_back("<" + mb.addr + ">");
  return words;
}

// Callers pass at least one mailbox; build_message leaves out To and Cc when their lists are
// empty.
std::string address_header(std::string_view name, const std::vector<Mailbox>& list) {
  std::string out(name);
  out += ":";
  std::size_t line = out.size();
  for (std::size_t m = 0; m < list.size(); ++m) {
    auto words = mailbox_words(list[m]);
    // The comma is attached before measuring, so it counts towards the width and cannot be folded
    // onto a line of its own.
    if (m + 1 < list.size()) words.back() += ",";
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      if ((m > 0 || i > 0) && line + 1 + w.size() > FOLD_WIDTH) {
        out += "\r\n " + w;
        line = 1 + w.size();
      } else {
        out += " " + w;
        line += 1 + w.size();
      }
    }
  }
  return out + "\r\n";
}

std::string rfc5322_now() {
  // The names are fixed in English because the Date header requires them, whereas strftime would
  // follow the process locale.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_gmtoff is in seconds east of UTC. For -12600 it gives -210 minutes; the sign is split off
  // first, so 210 / 60 and 210 % 60 print as "-0330".
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
  return buf;
}

// Takes over one GObject reference and drops it at the end of the scope, on early returns too. It
// adds none itself, and copying is disabled because two owners would release the same reference
// twice.
template <class T>
struct Ref {
  T* p;
  explicit Ref(T* ptr) : p(ptr) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) g_object_unref(p);
  }
};

// The stream copies the bytes and the part keeps its own reference to the wrapper, so the caller's
// buffer and both local references may go afterwards. The content is stored unencoded; the
// transfer encoding is applied when the part is written.
void set_content(GMimePart* part, std::string_view bytes) {
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  Ref<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.p, GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.p);
}

// Text bodies travel in canonical form (RFC 2045): every line break CRLF, also inside base64.
std::string to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      // Skips the LF of a CRLF pair, which would otherwise come out as a second line break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// The caller owns the returned reference.
GMimePart* text_part(const char* subtype, std::string_view text) {
  GMimePart* part = g_mime_part_new_with_type("text", subtype);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  set_content(part, to_crlf(text));
  // Must follow set_content, since the choice is made by scanning the content. The 7-bit
  // constraint keeps the body deliverable through servers that do not accept 8-bit data.
  g_mime_part_set_content_encoding(part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
  return part;
}

// Returns a part whose reference the caller must release, or an error naming the path and the
// reason.
Result<GMimePart*> attachment_part(const std::string& path) {
  auto read_fail = [&path](std::string_view why) {
    return fail(fill2("添付の読み込みに失敗しました ({}): {}", path, why));
  };
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer that may never come. Only a regular
  // file is read: a device such as /dev/zero never ends, a FIFO may never answer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return read_fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return read_fail(std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return read_fail("not a regular file");
  }
  std::string bytes;
  // The size is just a hint for the allocation; the loop below reads until end of file, so a file
  // that grew or shrank since fstat is still handled.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return read_fail(std::strerror(err));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);

  // Only the last path component is sent, so the sender's directories stay out of the message.
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) name = "attachment";
  // File names may hold line breaks; GMime would write them raw inside the quoted parameter.
  for (auto& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  std::string type = attachment_content_type(name);
  // The types attachment_content_type returns all contain a slash, so the split always yields both
  // halves: "image/png" gives "image" and "png".
  auto slash = type.find('/');
  GMimePart* part = g_mime_part_new_with_type(type.substr(0, slash).c_str(), type.substr(slash + 1).c_str());
  g_mime_object_set_disposition(GMIME_OBJECT(part), "attachment");
  g_mime_part_set_filename(part, name.c_str());
  set_content(part, bytes);
  // base64 for every attachment: line-ending conversion on the way must never change the file
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  return part;
}

std::string render(GMimeObject* obj) {
  // Works on a clone, because the default options are shared and changing them would affect other
  // GMime output.
  GMimeFormatOptions* opts = g_mime_format_options_clone(g_mime_format_options_get_default());
  // Makes GMime end its lines in CRLF, matching the header block written by hand.
  g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
  Ref<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(obj, opts, mem.p);
  g_mime_format_options_free(opts);
  // The array belongs to the stream, so its bytes are copied into the result before mem is
  // released.
  GByteArray* ba = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.p));
  return std::string(reinterpret_cast<const char*>(ba->data), ba->len);
}

// A fresh msg-id (RFC 5322 3.6.4) on the sender's domain; other programs thread replies by it and
// spam filters mark a message without one.
std::string new_msg_id(std::string_view sender) {
  // Without an "@" rfind gives npos, and npos + 1 wraps to 0, so the whole text is used as the
  // domain.
  std::string domain(sender.substr(sender.rfind('@') + 1));
  if (domain.empty()) domain = "localhost";
  // An address literal is kept as it stands, as the hostname conversion is meant for names.
  if (domain.front() != '[') {
    // An internationalised domain goes in its ASCII form: id-right is a dot-atom of ASCII.
    gchar* ascii = g_hostname_to_ascii(domain.c_str());
    // The conversion returns null for a name it cannot express in ASCII; the id then falls back to
    // "localhost" instead of failing the message.
    domain = ascii ? ascii : "localhost";
    g_free(ascii);
  }
  gchar* uuid = g_uuid_string_random();
  std::string id = "<" + std::string(uuid) + "@" + domain + ">";
  g_free(uuid);
  return id;
}

// The parent's id as one msg-id: the store keeps ids with or without their angle brackets. Empty
// when nothing is left of it.
std::string reference_msg_id(std::string_view stored) {
  std::string id = trim_unicode(stored);
  auto b = id.find_first_not_of('<');
  auto e = id.find_last_not_of('>');
  // For "<>" b is 1 and e is 0, so the result is empty and build_message writes no reference
  // headers.
  if (b == std::string::npos || e < b) return "";
  return "<" + id.substr(b, e - b + 1) + ">";
}

Result<std::vector<Mailbox>> parse_list(const std::optional<std::string>& text, const char* error_pattern) {
  std::vector<Mailbox> out;
  // An unset field is an empty list, not an error; build_message checks later that at least one
  // recipient exists overall.
  if (!text) return out;
  for (const auto& piece : split_address_list(*text)) {
    auto mb = parse_mailbox(piece);
    // The first bad piece fails the whole list, so a message is never built for only some of the
    // recipients.
    if (!mb) return fail(fill2(error_pattern, piece, mb.error()));
    out.push_back(std::move(*mb));
  }
  return out;
}

}  // namespace

std::string message_build_error(std::string_view description) {
  return "メール組み立てに失敗しました: " + std::string(description);
}

std::vector<std::string> split_address_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // After a trailing separator start equals the size; that last round finds an empty piece, drops
  // it and leaves through the break.
  while (start <= text.size()) {
    auto sep = text.find_first_of(",;", start);
    std::string piece = trim_unicode(text.substr(start, sep == std::string_view::npos ? std::string_view::npos
                                                                                      : sep - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return out;
}

std::string attachment_content_type(std::string_view file_name) {
  static const std::pair<const char*, const char*> table[] = {
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"log", "text/plain"},
      {"csv", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"json", "application/json"},
      {"zip", "application/zip"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
  };
  // Only the last extension counts: "a.tar.gz" is looked up as "gz", which is not in the table and
  // gets the generic type.
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view ext = file_name.substr(dot + 1);
  // Lower-cased because the table holds lower-case keys, so "REPORT.PDF" is found as "pdf".
  gchar* lower = g_utf8_strdown(ext.data(), static_cast<gssize>(ext.size()));
  std::string lc = lower ? lower : "";
  g_free(lower);
  for (auto& [e, type] : table)
    if (lc == e) return type;
  return "application/octet-stream";
}

Result<BuiltMessage> build_message(const AccountConfig& account, const DraftInput& draft) {
  // Runs ahead of the first GMime call made below.
  mime_detail::ensure_gmime();
  std::string headers;
  BuiltMessage built;

  // 1. From
  std::string from_text = account.display_name && !account.display_name->empty()
                              ? *account.display_name + " <" + account.email + ">"
                              : account.email;
  // The sender passes through the same parser as the recipients, so quotes in the display name are
  // read as quoting and the name is then quoted or encoded afresh.
  auto from = parse_mailbox(from_text);
  if (!from) return fail(fill2(SENDER_INVALID, account.email, from.error()));
  headers += address_header("From", {*from});
  // The envelope takes the parsed address, without display name or surrounding blanks.
  built.envelope_from = from->addr;

  // 2. Subject (control characters cannot reach the wire raw: such a subject is encoded)
  headers += unstructured_header("Subject", draft.subject);

  // 3. Read receipt: the account's e-mail text exactly (checked as the From address above)
  if (draft.read_receipt) {
    // This header gets the raw setting, while parse_mailbox trimmed it first. A trailing line
    // break in the setting can pass the From check, yet here it would break the header block.
    if (has_control(account.email)) return fail(fill2(SENDER_INVALID, account.email, "control character"));
    headers += "Disposition-Notification-To: " + account.email + "\r\n";
  }

  // 4-6. Recipients
  auto to = parse_list(draft.to, "宛先アドレスが不正です ({}): {}");
  if (!to) return fail(to.error());
  if (!to->empty()) headers += address_header("To", *to);
  auto cc = parse_list(draft.cc, "Cc アドレスが不正です ({}): {}");
  if (!cc) return fail(cc.error());
  if (!cc->empty()) headers += address_header("Cc", *cc);
  // Parsed for the envelope alone: these addresses join envelope_to below, but no header names
  // them. An address given both here and in To is listed twice.
  auto bcc = parse_list(draft.bcc, "Bcc アドレスが不正です ({}): {}");
  if (!bcc) return fail(bcc.error());
  for (const auto* list : {&*to, &*cc, &*bcc})
    for (const auto& mb : *list) built.envelope_to.push_back(mb.addr);

  // 7. Reply references
  if (draft.in_reply_to && !draft.in_reply_to->empty()) {
    // Checks the id as stored, before trimming, so even a trailing line break is refused instead
    // of being removed.
    if (has_control(*draft.in_reply_to))
      return fail(message_build_error("In-Reply-To holds a line break or control character"));
    std::string parent = reference_msg_id(*draft.in_reply_to);
    if (!parent.empty()) {
      headers += "In-Reply-To: " + parent + "\r\n";
      headers += "References: " + parent + "\r\n";
    }
  }

  // 8. Body
  bool with_html = draft.html && !draft.html->empty();
  bool multipart = with_html || !draft.attachments.empty();
  // Each pointer carries a reference owned by this function until release_all drops it, so a
  // return added while the list is filled must call it.
  std::vector<GMimePart*> attachments;
  auto release_all = [&attachments] {
    for (auto* p : attachments) g_object_unref(p);
    attachments.clear();
  };
  // Files are read before any body object exists, so on failure only the earlier attachments need
  // releasing.
  for (const auto& path : draft.attachments) {
    auto part = attachment_part(path);
    if (!part) {
      release_all();
      return fail(part.error());
    }
    attachments.push_back(*part);
  }
  GMimeObject* body = nullptr;
  if (with_html) {
    // The plain text goes in first and the HTML last, because readers show the last alternative
    // they support.
    GMimeMultipart* alt = g_mime_multipart_new_with_subtype("alternative");
    Ref<GMimePart> plain(text_part("plain", draft.body));
    Ref<GMimePart> html(text_part("html", *draft.html));
    g_mime_multipart_add(alt, GMIME_OBJECT(plain.p));
    g_mime_multipart_add(alt, GMIME_OBJECT(html.p));
    body = GMIME_OBJECT(alt);
  } else {
    body = GMIME_OBJECT(text_part("plain", draft.body));
  }
  if (!attachments.empty()) {
    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    g_mime_multipart_add(mixed, body);
    // The multipart took its own reference when body was added, so the one held here is dropped
    // before body is pointed at the new root.
    g_object_unref(body);
    for (auto* p : attachments) g_mime_multipart_add(mixed, GMIME_OBJECT(p));
    // The parts live on through the references held by mixed.
    release_all();
    body = GMIME_OBJECT(mixed);
  }
  // Declared once body has its final value; from here on the tree is released on the error return
  // below as well as after rendering.
  Ref<GMimeObject> body_ref(body);

  // 9. Build
  if (built.envelope_to.empty()) return fail(message_build_error("missing destination address, invalid envelope"));
  headers += "Date: " + rfc5322_now() + "\r\n";
  headers += "Message-ID: " + new_msg_id(built.envelope_from) + "\r\n";
  if (multipart) headers += "MIME-Version: 1.0\r\n";
  // No blank line is added between the two: the rendered body starts with its own Content headers,
  // which continue this header block, and brings the separating blank line itself.
  built.bytes = headers + render(body);
  return built;
}

}  // namespace brindlex
