// Character sets, RFC 2047 words and the text <-> HTML conversions of message bodies.
#include "mail/mime/mime.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <gmime/gmime.h>

#include "mail/mime/mime_internal.h"

namespace brindlex {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Converts with iconv; false when the converter is missing or the input does not convert cleanly.
bool iconv_strict(std::string_view bytes, const char* from, std::string& out) {
  GIConv cd = g_iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<GIConv>(-1)) return false;
  out.clear();
  char buf[4096];
  char* in = const_cast<char*>(bytes.data());
  gsize in_left = bytes.size();
  bool ok = true;
  while (true) {
    char* o = buf;
    gsize o_left = sizeof buf;
    gsize r = g_iconv(cd, in_left ? &in : nullptr, in_left ? &in_left : nullptr, &o, &o_left);
    out.append(buf, o - buf);
    if (r != static_cast<gsize>(-1)) {
      if (in_left == 0) {
        // flush the shift state
        o = buf;
        o_left = sizeof buf;
        g_iconv(cd, nullptr, nullptr, &o, &o_left);
        out.append(buf, o - buf);
        break;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    ok = false;
    break;
  }
  g_iconv_close(cd);
  return ok;
}

// Lossy conversion: every byte that does not convert becomes U+FFFD.
std::string iconv_lossy(std::string_view bytes, const char* from) {
  GIConv cd = g_iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<GIConv>(-1)) return mime_detail::repair_utf8(bytes);
  std::string out;
  char buf[4096];
  char* in = const_cast<char*>(bytes.data());
  gsize in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    gsize o_left = sizeof buf;
    gsize r = g_iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, o - buf);
    if (r == static_cast<gsize>(-1)) {
      if (errno == E2BIG) continue;
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  char* o = buf;
  gsize o_left = sizeof buf;
  g_iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buf, o - buf);
  g_iconv_close(cd);
  return out;
}

// ISO-2022-JP as Microsoft writes it (CP50220: NEC row 13 and IBM rows in the two-byte set) turned
// into CP932 bytes arithmetically; glibc has no converter for it. False on any other escape.
bool iso2022jp_to_cp932(std::string_view in, std::string& out) {
  enum { ASCII, JIS0208, KANA } mode = ASCII;
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == 0x1B) {
      std::string_view esc = in.substr(i + 1, 2);
      if (esc == "(B" || esc == "(J") mode = ASCII;
      else if (esc == "$B" || esc == "$@") mode = JIS0208;
      else if (esc == "(I") mode = KANA;
      else if (in.substr(i + 1, 5) == "&@\x1b$B") { mode = JIS0208; i += 3; }
      else return false;
      i += 2;
      continue;
    }
    if (c >= 0x80) return false;
    if (c == 0x0E) { mode = KANA; continue; }
    if (c == 0x0F) { mode = ASCII; continue; }
    if (mode == KANA && c >= 0x21 && c <= 0x5F) {
      out += static_cast<char>(c + 0x80);
    } else if (mode == JIS0208 && c >= 0x21 && c <= 0x7E) {
      if (i + 1 >= in.size()) return false;
      unsigned char c2 = static_cast<unsigned char>(in[++i]);
      if (c2 < 0x21 || c2 > 0x7E) return false;
      unsigned s1 = ((c + 1u) >> 1) + (c <= 0x5E ? 0x70u : 0xB0u);
      unsigned s2 = c2 + ((c & 1) ? (c2 >= 0x60 ? 0x20u : 0x1Fu) : 0x7Eu);
      out += static_cast<char>(s1);
      out += static_cast<char>(s2);
    } else {
      out += static_cast<char>(c);
    }
  }
  return true;
}

bool is_utf8_name(const std::string& c) {
  return c.empty() || c == "utf-8" || c == "utf8" || c == "us-ascii" || c == "ascii" || c == "unicode-1-1-utf-8";
}

// Converters tried in order for a declared charset; the first that converts cleanly wins.
std::vector<std::string> converters_for(const std::string& lc) {
  if (lc == "shift_jis" || lc == "shift-jis" || lc == "sjis" || lc == "x-sjis" || lc == "ms_kanji" ||
      lc == "csshiftjis" || lc == "windows-31j" || lc == "cp932" || lc == "x-ms-cp932")
    return {"CP932", "SHIFT_JIS"};
  // CP50220/CP50221 are missing from glibc; JIS X 0213 holds the NEC row-13 symbols at the same codes.
  if (lc.starts_with("iso-2022-jp")) return {"ISO-2022-JP", "ISO-2022-JP-3", "ISO-2022-JP-2"};
  if (lc == "euc-jp" || lc == "x-euc-jp") return {"EUC-JP-MS", "EUC-JP"};
  if (lc == "iso-8859-1" || lc == "latin1" || lc == "us-ascii") return {"WINDOWS-1252", "ISO-8859-1"};
  if (lc == "ks_c_5601-1987" || lc == "euc-kr") return {"CP949", "EUC-KR"};
  if (lc == "gb2312" || lc == "gbk" || lc == "x-gbk") return {"GB18030", "GBK"};
  const char* mapped = g_mime_charset_iconv_name(lc.c_str());
  return {mapped ? std::string(mapped) : lc};
}

}  // namespace

namespace mime_detail {

std::string decode_8bit(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(bytes);
  std::string out;
  if (iconv_strict(bytes, "CP932", out)) return out;
  return iconv_lossy(bytes, "WINDOWS-1252");
}

}  // namespace mime_detail

std::string charset_to_utf8(std::string_view bytes, std::string_view charset) {
  std::string lc = lower_ascii(charset);
  if (auto star = lc.find('*'); star != std::string::npos) lc.resize(star);  // RFC 2231 language
  if (is_utf8_name(lc)) {
    if (lc == "us-ascii" || lc == "ascii") return mime_detail::decode_8bit(bytes);
    return mime_detail::repair_utf8(bytes);
  }
  auto list = converters_for(lc);
  std::string out;
  if (lc == "iso-2022-jp") {
    std::string sjis;
    if (iso2022jp_to_cp932(bytes, sjis) && iconv_strict(sjis, "CP932", out)) return out;
  }
  for (const auto& name : list)
    if (iconv_strict(bytes, name.c_str(), out)) return out;
  GIConv probe = g_iconv_open("UTF-8", list.front().c_str());
  if (probe == reinterpret_cast<GIConv>(-1)) return mime_detail::decode_8bit(bytes);  // unknown charset
  g_iconv_close(probe);
  return iconv_lossy(bytes, list.front().c_str());
}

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

std::string normalize_encoded_words(std::string_view raw_value) {
  std::string out;
  for (auto& p : split_encoded_words(raw_value)) {
    if (p.encoded)
      out += encode_word_utf8(charset_to_utf8(p.bytes, p.charset));
    else
      out += decode_8bit(p.bytes);  // GMime would read undeclared CP932 as Latin-1
  }
  return out;
}

}  // namespace mime_detail

std::string decode_header_text(std::string_view raw) {
  std::string out;
  for (auto& p : mime_detail::split_encoded_words(raw)) {
    if (p.encoded)
      out += charset_to_utf8(p.bytes, p.charset);
    else
      out += mime_detail::decode_8bit(p.bytes);
  }
  std::size_t b = out.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  std::size_t e = out.find_last_not_of(" \t");
  return out.substr(b, e - b + 1);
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

void append_code_point(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  char buf[8];
  int n = g_unichar_to_utf8(cp, buf);
  out.append(buf, n);
}

bool decode_entity(std::string_view s, std::size_t& i, std::string& out) {
  // s[i] == '&'
  std::size_t semi = s.find(';', i);
  if (semi == std::string_view::npos || semi - i > 12) return false;
  std::string_view name = s.substr(i + 1, semi - i - 1);
  if (name.empty()) return false;
  if (name[0] == '#') {
    uint32_t cp = 0;
    bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    for (char c : digits) {
      int v = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (v < 0) return false;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      if (cp > 0x10FFFF) cp = 0x110000;
    }
    append_code_point(out, cp);
    i = semi + 1;
    return true;
  }
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
      {"copy", "©"}, {"reg", "®"}, {"hellip", "…"}, {"mdash", "—"}, {"ndash", "–"}, {"yen", "¥"}};
  for (auto& [n, v] : named) {
    if (name == n) {
      out += v;
      i = semi + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string out;
  std::size_t i = 0;
  auto newline = [&out]() {
    while (!out.empty() && (out.back() == ' ')) out.pop_back();
    out += '\n';
  };
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      if (html.compare(i, 4, "<!--") == 0) {
        std::size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      std::size_t end = html.find('>', i + 1);
      if (end == std::string_view::npos) break;
      std::string tag = lower_ascii(html.substr(i + 1, end - i - 1));
      bool closing = !tag.empty() && tag[0] == '/';
      std::string name = tag.substr(closing ? 1 : 0);
      std::size_t name_end = name.find_first_of(" \t\r\n/");
      if (name_end != std::string::npos) name.resize(name_end);
      i = end + 1;
      if (!closing && (name == "script" || name == "style" || name == "head" || name == "title")) {
        std::string close = "</" + name;
        std::size_t pos = i;
        while (pos < html.size()) {
          std::size_t found = html.find("</", pos);
          if (found == std::string_view::npos) {
            pos = html.size();
            break;
          }
          if (lower_ascii(html.substr(found, close.size())) == close) {
            std::size_t gt = html.find('>', found);
            pos = gt == std::string_view::npos ? html.size() : gt + 1;
            break;
          }
          pos = found + 2;
        }
        i = pos;
        continue;
      }
      if (name == "br") {
        newline();
      } else if (name == "p" || name == "div" || name == "tr" || name == "li" || name == "h1" || name == "h2" ||
                 name == "h3" || name == "h4" || name == "h5" || name == "h6" || name == "blockquote" ||
                 name == "table" || name == "ul" || name == "ol" || name == "pre" || name == "hr") {
        if (!out.empty() && out.back() != '\n') newline();
      } else if (name == "td" || name == "th") {
        if (closing) out += ' ';
      }
      continue;
    }
    if (c == '&') {
      if (decode_entity(html, i, out)) continue;
    }
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  // Trim blank lines at both ends and collapse runs of more than one empty line.
  std::string collapsed;
  int newlines = 0;
  for (char ch : out) {
    if (ch == '\n') {
      if (++newlines > 2) continue;
    } else {
      newlines = 0;
    }
    collapsed += ch;
  }
  std::size_t b = collapsed.find_first_not_of(" \n");
  if (b == std::string::npos) return "";
  std::size_t e = collapsed.find_last_not_of(" \n");
  return collapsed.substr(b, e - b + 1);
}

}  // namespace brindlex
