// RFC 2047 words and the text <-> HTML conversions of message bodies.
#include "mail/mime/mime.h"

#include <cctype>
#include <cstring>
#include <optional>

#include <gmime/gmime.h>

#include "mail/mime/mime_internal.h"
#include "text/text.h"

namespace brindlex {

using mime_detail::lower_ascii;

namespace {

struct EncodedWord {
  std::string charset;  // lower case, language removed
  std::string bytes;    // decoded, still in charset
  std::size_t end = 0;  // index after "?="
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An encoded word "=?charset?B|Q?text?=" starting at pos, or nothing.
std::optional<EncodedWord> parse_encoded_word(std::string_view s, std::size_t pos) {
  if (s.substr(pos, 2) != "=?") return std::nullopt;
  std::size_t q1 = s.find('?', pos + 2);
  if (q1 == std::string_view::npos || q1 == pos + 2) return std::nullopt;
  if (q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
  char enc = s[q1 + 1];
  if (enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q') return std::nullopt;
  std::size_t text_start = q1 + 3;
  std::size_t close = s.find("?=", text_start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view charset = s.substr(pos + 2, q1 - pos - 2);
  std::string_view text = s.substr(text_start, close - text_start);
  for (char c : charset)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return std::nullopt;
  for (char c : text)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return std::nullopt;
  EncodedWord w;
  w.charset = lower_ascii(charset);
  if (auto star = w.charset.find('*'); star != std::string::npos) w.charset.resize(star);
  if (enc == 'B' || enc == 'b') {
    w.bytes = base64_decode_lenient(text);
  } else {
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '_') {
        w.bytes += ' ';
      } else if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
        w.bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        i += 2;
      } else {
        w.bytes += c;
      }
    }
  }
  w.end = close + 2;
  return w;
}

std::string unfold(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    if (c == '\n') continue;
    out += c;
  }
  return out;
}

}  // namespace

namespace mime_detail {

std::vector<HeaderPiece> split_encoded_words(std::string_view raw_value) {
  std::string s = unfold(raw_value);
  std::vector<HeaderPiece> pieces;
  std::string plain;
  std::size_t i = 0;
  bool last_was_word = false;
  while (i < s.size()) {
    if (s.compare(i, 2, "=?") == 0) {
      if (auto w = parse_encoded_word(s, i)) {
        // White space between two adjacent encoded words is not part of the text (RFC 2047 6.2).
        bool only_space = !plain.empty() && plain.find_first_not_of(" \t") == std::string::npos;
        if (last_was_word && (plain.empty() || only_space)) plain.clear();
        if (!plain.empty()) pieces.push_back({false, "", std::move(plain)});
        plain.clear();
        if (!pieces.empty() && pieces.back().encoded && pieces.back().charset == w->charset)
          pieces.back().bytes += w->bytes;  // a character may be split across two words
        else
          pieces.push_back({true, w->charset, std::move(w->bytes)});
        i = w->end;
        last_was_word = true;
        continue;
      }
    }
    if (s[i] != ' ' && s[i] != '\t') last_was_word = false;
    plain += s[i];
    ++i;
  }
  if (!plain.empty()) pieces.push_back({false, "", std::move(plain)});
  return pieces;
}

std::string encode_word_utf8(std::string_view text) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out = std::string("=?UTF-8?B?") + b64 + "?=";
  g_free(b64);
  return out;
}

std::string normalize_encoded_words(std::string_view raw_value, const HeaderCharset& header) {
  std::string out;
  for (auto& p : split_encoded_words(raw_value)) {
    if (p.encoded)
      out += encode_word_utf8(charset_to_utf8(p.bytes, p.charset));
    else
      out += decode_8bit(p.bytes, header);  // GMime would read undeclared 8-bit text as Latin-1
  }
  return out;
}

std::string decode_header_text(std::string_view raw, const HeaderCharset& header) {
  std::string out;
  for (auto& p : split_encoded_words(raw)) {
    if (p.encoded)
      out += charset_to_utf8(p.bytes, p.charset);
    else
      out += decode_8bit(p.bytes, header);
  }
  std::size_t b = out.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  std::size_t e = out.find_last_not_of(" \t");
  return out.substr(b, e - b + 1);
}

}  // namespace mime_detail

std::string decode_header_text(std::string_view raw) {
  mime_detail::ensure_gmime();
  return mime_detail::decode_header_text(raw, mime_detail::detect_header_charset({std::string(raw)}));
}

std::string text_to_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') break;
        out += "<br>\n";
        break;
      case '\n': out += "<br>\n"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// The UTF-8 of a code point (U+FFFD for what is none) into out; its length.
std::size_t put_code_point(char* out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  return static_cast<std::size_t>(g_unichar_to_utf8(cp, out));
}

// The longest text an entity stands for, in bytes.
constexpr std::size_t ENTITY_TEXT_MAX = 6;

// The entity at s[i] == '&' decoded into out (room for ENTITY_TEXT_MAX bytes): its length, with i
// moved past it; nothing when no entity starts there.
std::optional<std::size_t> decode_entity(std::string_view s, std::size_t& i, char* out) {
  // An entity is short, so the ';' is looked for only that far (a body full of bare '&' would
  // otherwise be read to its end once per '&').
  constexpr std::size_t LONGEST = 12;
  std::string_view window = s.substr(i, LONGEST + 1);
  std::size_t semi = window.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  semi += i;
  std::string_view name = s.substr(i + 1, semi - i - 1);
  if (name.empty()) return std::nullopt;
  if (name[0] == '#') {
    uint32_t cp = 0;
    bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
      int v = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (v < 0) return std::nullopt;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      if (cp > 0x10FFFF) cp = 0x110000;
    }
    i = semi + 1;
    return put_code_point(out, cp);
  }
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
      {"copy", "©"}, {"reg", "®"}, {"hellip", "…"}, {"mdash", "—"}, {"ndash", "–"}, {"yen", "¥"}};
  for (auto& [n, v] : named) {
    if (name == n) {
      static_assert(sizeof("…") - 1 <= ENTITY_TEXT_MAX);
      std::memcpy(out, v.data(), v.size());
      i = semi + 1;
      return v.size();
    }
  }
  return std::nullopt;
}

// As HTML reads it, "<" opens a tag only before a letter, "/" and a letter, "!" or "?"; any other
// "<" ("a < b", "<3") is text.
bool starts_markup(std::string_view s) {
  auto alpha = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
  if (s.size() < 2) return false;
  if (alpha(s[1]) || s[1] == '!' || s[1] == '?') return true;
  return s[1] == '/' && s.size() > 2 && alpha(s[2]);
}

}  // namespace

namespace {

// Compared without a call: a body holds hundreds of thousands of tags.
template <std::size_t N>
bool is(std::string_view n, const char (&name)[N]) {
  if (n.size() != N - 1) return false;
  for (std::size_t k = 0; k + 1 < N; ++k)
    if (n[k] != name[k]) return false;
  return true;
}

// The tags that start a line of their own: p, div, tr, li, h1 to h6, blockquote, table, ul, ol, pre, hr.
bool is_block_tag(std::string_view n) {
  switch (n.size()) {
    case 1: return n[0] == 'p';
    case 2: {
      const char a = n[0], b = n[1];
      if (a == 'h') return (b >= '1' && b <= '6') || b == 'r';
      return (a == 't' && b == 'r') || (a == 'l' && b == 'i') || (a == 'u' && b == 'l') || (a == 'o' && b == 'l');
    }
    case 3: return is(n, "div") || is(n, "pre");
    case 5: return is(n, "table");
    case 10: return is(n, "blockquote");
    default: return false;
  }
}

// Bytes that end a run of plain text (markup, an entity or white space), and bytes that end a tag's name.
struct ByteClasses {
  bool ends_text_run[256] = {};
  bool ends_tag_name[256] = {};
  constexpr ByteClasses() {
    for (unsigned char c : {'<', '&', '\r', '\n', '\t', ' '}) ends_text_run[c] = true;
    for (unsigned char c : {' ', '\t', '\r', '\n', '/'}) ends_tag_name[c] = true;
  }
};
constexpr ByteClasses BYTES;

// A tag's name in lower case, when it is short enough to be one that matters here; longer names
// come back empty, which no rule below matches.
struct TagName {
  char text[16];
  std::size_t size = 0;
  std::string_view view() const { return {text, size}; }
};

TagName tag_name(std::string_view tag) {
  TagName n;
  std::size_t k = 0;
  // No name that matters is longer than "blockquote": the scan stops one byte past that.
  constexpr std::size_t LONGEST = sizeof "blockquote" - 1;
  while (k <= LONGEST && k < tag.size() && !BYTES.ends_tag_name[static_cast<unsigned char>(tag[k])]) ++k;
  if (k > LONGEST) return n;
  for (std::size_t j = 0; j < k; ++j) {
    char c = tag[j];
    n.text[j] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  n.size = k;
  return n;
}

bool is_hidden_content_tag(std::string_view n) {
  return is(n, "script") || is(n, "style") || is(n, "head") || is(n, "title");
}

// The index after the "</name...>" that closes hidden content starting at pos, the name matched
// in any case; the end of the text when it is never closed.
std::size_t skip_hidden_content(std::string_view html, std::size_t pos, std::string_view name) {
  while (pos < html.size()) {
    std::size_t found = html.find("</", pos);
    if (found == std::string_view::npos) return html.size();
    if (ascii_iequals(html.substr(found + 2, name.size()), name)) {
      std::size_t gt = html.find('>', found);
      return gt == std::string_view::npos ? html.size() : gt + 1;
    }
    pos = found + 2;
  }
  return html.size();
}

}  // namespace

std::string html_to_text(std::string_view html) {
  // The text is never longer than the HTML (markup and entities only shrink, white space collapses),
  // so it is written into room for the whole HTML without a check per byte; pages never written to
  // cost no memory.
  std::string text;
  reserve_large(text, html.size() + ENTITY_TEXT_MAX);
  const char* const h = html.data();
  const std::size_t n = html.size();
  std::size_t written = 0;
  text.resize_and_overwrite(html.size() + ENTITY_TEXT_MAX, [&](char* const buf, std::size_t) {
    char* o = buf;
    auto last = [&]() { return o == buf ? '\0' : o[-1]; };
    // More than one empty line in a row is never kept.
    auto put_line_break = [&]() {
      if (o - buf >= 2 && o[-1] == '\n' && o[-2] == '\n') return;
      *o++ = '\n';
    };
    auto newline = [&]() {
      while (o != buf && o[-1] == ' ') --o;
      put_line_break();
    };
    std::size_t i = 0;
    while (i < n) {
      const char c = h[i];
      if (c == '<' && starts_markup(html.substr(i))) {
        if (i + 3 < n && h[i + 1] == '!' && h[i + 2] == '-' && h[i + 3] == '-') {
          std::size_t end = html.find("-->", i + 4);
          i = end == std::string_view::npos ? n : end + 3;
          continue;
        }
        const void* gt = std::memchr(h + i + 1, '>', n - i - 1);
        if (!gt) break;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(gt) - h);
        const bool closing = h[i + 1] == '/';
        const std::size_t name_at = i + 1 + (closing ? 1 : 0);
        const TagName lowered = tag_name(html.substr(name_at, end - name_at));
        const std::string_view name = lowered.view();
        i = end + 1;
        if (!closing && is_hidden_content_tag(name)) {
          i = skip_hidden_content(html, i, name);
          continue;
        }
        if (is(name, "br")) {
          newline();
        } else if (is_block_tag(name)) {
          if (o != buf && o[-1] != '\n') newline();
        } else if (closing && (is(name, "td") || is(name, "th"))) {
          *o++ = ' ';
        }
        continue;
      }
      if (c == '&') {
        char decoded[ENTITY_TEXT_MAX];
        if (auto size = decode_entity(html, i, decoded)) {
          for (std::size_t k = 0; k < *size; ++k) {
            if (decoded[k] == '\n') {
              put_line_break();
            } else {
              *o++ = decoded[k];
            }
          }
          continue;
        }
      }
      if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
        const char l = last();
        if (l != '\0' && l != ' ' && l != '\n') *o++ = ' ';
        ++i;
        continue;
      }
      // Plain text up to the next markup, entity or white space goes in whole, and with it each single
      // space after a byte written here: the rule for white space above would put just that space in.
      std::size_t run = i + 1;
      for (; run < n; ++run) {
        const char b = h[run];
        if (!BYTES.ends_text_run[static_cast<unsigned char>(b)]) continue;
        if (b != ' ' || h[run - 1] == ' ' || h[run - 1] == '\0') break;
      }
      std::memcpy(o, h + i, run - i);
      o += run - i;
      i = run;
    }
    written = static_cast<std::size_t>(o - buf);
    return written;
  });
  // Blank lines and spaces at both ends go.
  std::size_t b = text.find_first_not_of(" \n");
  if (b == std::string::npos) return "";
  text.resize(text.find_last_not_of(" \n") + 1);
  text.erase(0, b);
  return text;
}

}  // namespace brindlex
