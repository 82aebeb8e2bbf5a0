// Character sets of headers and bodies: declared, detected (uchardet) and always valid UTF-8 out.
#include "mail/mime/mime.h"

#include <cctype>
#include <cerrno>
#include <optional>

#include <gmime/gmime.h>
#include <uchardet/uchardet.h>

#include "mail/mime/mime_internal.h"

namespace brindlex {

namespace {

using mime_detail::lower_ascii;
using mime_detail::repair_utf8;

bool has_8bit(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return true;
  return false;
}

bool is_utf8(std::string_view bytes) { return is_valid_utf8(bytes); }

// "ESC $" or "ESC (": the escapes of ISO-2022-JP; no other undeclared text holds them.
bool has_iso2022_escape(std::string_view bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == '\x1b' && (bytes[i + 1] == '$' || bytes[i + 1] == '(')) return true;
  return false;
}

// Converts with iconv; nothing when the converter is missing or iconv reports an invalid or
// incomplete sequence.
std::optional<std::string> iconv_strict(std::string_view bytes, const char* from) {
  GIConv cd = g_iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<GIConv>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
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
        o = buf;
        o_left = sizeof buf;
        g_iconv(cd, nullptr, nullptr, &o, &o_left);  // flush the shift state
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
  if (!ok) return std::nullopt;
  return out;
}

// Every byte that does not convert becomes U+FFFD.
std::string iconv_lossy(std::string_view bytes, const char* from) {
  GIConv cd = g_iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<GIConv>(-1)) return repair_utf8(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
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
// into CP932 bytes arithmetically; glibc has no converter for it. Nothing on any other escape.
std::optional<std::string> iso2022jp_to_cp932(std::string_view in) {
  enum { ASCII, JIS0208, KANA } mode = ASCII;
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == 0x1B) {
      std::string_view esc = in.substr(i + 1, 2);
      if (esc == "(B" || esc == "(J") mode = ASCII;
      else if (esc == "$B" || esc == "$@") mode = JIS0208;
      else if (esc == "(I") mode = KANA;
      else if (in.substr(i + 1, 5) == "&@\x1b$B") { mode = JIS0208; i += 3; }
      else return std::nullopt;
      i += 2;
      continue;
    }
    if (c >= 0x80) return std::nullopt;
    if (c == 0x0E) { mode = KANA; continue; }
    if (c == 0x0F) { mode = ASCII; continue; }
    if (mode == KANA && c >= 0x21 && c <= 0x5F) {
      out += static_cast<char>(c + 0x80);
    } else if (mode == JIS0208 && c >= 0x21 && c <= 0x7E) {
      if (i + 1 >= in.size()) return std::nullopt;
      unsigned char c2 = static_cast<unsigned char>(in[++i]);
      if (c2 < 0x21 || c2 > 0x7E) return std::nullopt;
      unsigned s1 = ((c + 1u) >> 1) + (c <= 0x5E ? 0x70u : 0xB0u);
      unsigned s2 = c2 + ((c & 1) ? (c2 >= 0x60 ? 0x20u : 0x1Fu) : 0x7Eu);
      out += static_cast<char>(s1);
      out += static_cast<char>(s2);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_utf8_name(const std::string& c) { return c == "utf-8" || c == "utf8" || c == "unicode-1-1-utf-8"; }
bool is_latin_label(const std::string& c) {
  return c == "us-ascii" || c == "ascii" || c == "iso-8859-1" || c == "latin1" || c == "iso_8859-1" ||
         c == "windows-1252" || c == "cp1252";
}

// Converters tried in order for a charset name (declared, or the detector's answer); the first that
// converts cleanly wins. Shift_JIS and EUC-KR read as their Microsoft supersets: their vendor
// characters (①, 髙) occur in real mail.
std::vector<std::string> converters_for(const std::string& lc) {
  if (lc == "shift_jis" || lc == "shift-jis" || lc == "sjis" || lc == "x-sjis" || lc == "ms_kanji" ||
      lc == "csshiftjis" || lc == "windows-31j" || lc == "cp932" || lc == "x-ms-cp932")
    return {"CP932", "SHIFT_JIS"};
  // CP50220/CP50221 are missing from glibc; JIS X 0213 holds the NEC row-13 symbols at the same codes.
  if (lc.starts_with("iso-2022-jp")) return {"ISO-2022-JP", "ISO-2022-JP-3", "ISO-2022-JP-2"};
  if (lc == "euc-jp" || lc == "x-euc-jp") return {"EUC-JP-MS", "EUC-JP"};
  if (is_latin_label(lc)) return {"WINDOWS-1252", "ISO-8859-1"};
  if (lc == "ks_c_5601-1987" || lc == "euc-kr" || lc == "uhc" || lc == "cp949") return {"CP949", "EUC-KR"};
  if (lc == "gb2312" || lc == "gbk" || lc == "x-gbk" || lc == "gb18030" || lc == "euc-cn") return {"GB18030", "GBK"};
  if (lc == "big5" || lc == "big-5" || lc == "cn-big5") return {"BIG5", "BIG5-HKSCS"};
  mime_detail::ensure_gmime();
  const char* mapped = g_mime_charset_iconv_name(lc.c_str());
  return {mapped ? std::string(mapped) : lc};
}

// The text in the named charset, when one of its converters reads it cleanly.
std::optional<std::string> convert_clean(std::string_view bytes, const std::string& lc) {
  if (is_utf8_name(lc)) {
    if (is_utf8(bytes)) return std::string(bytes);
    return std::nullopt;
  }
  if (lc.starts_with("iso-2022-jp"))
    if (auto sjis = iso2022jp_to_cp932(bytes))
      if (auto out = iconv_strict(*sjis, "CP932")) return out;
  for (const auto& name : converters_for(lc))
    if (auto out = iconv_strict(bytes, name.c_str())) return out;
  return std::nullopt;
}

bool converter_exists(const std::string& lc) {
  if (is_utf8_name(lc)) return true;
  GIConv probe = g_iconv_open("UTF-8", converters_for(lc).front().c_str());
  if (probe == reinterpret_cast<GIConv>(-1)) return false;
  g_iconv_close(probe);
  return true;
}

std::string detector_answer(std::string_view bytes) {
  uchardet_t d = uchardet_new();
  std::string answer;
  if (uchardet_handle_data(d, bytes.data(), bytes.size()) == 0) {
    uchardet_data_end(d);
    const char* name = uchardet_get_charset(d);
    answer = lower_ascii(name ? name : "");
  }
  uchardet_delete(d);
  // A BOM-less 16/32-bit answer cannot be right for text that travelled as 8-bit bytes.
  if (answer.starts_with("utf-16") || answer.starts_with("utf-32") || answer == "ascii") answer.clear();
  return answer;
}

bool is_single_byte_latin(const std::string& lc) {
  return lc.empty() || lc.starts_with("iso-8859-") || lc == "windows-1252" || lc == "windows-1250";
}

// On a few bytes the detector has too little to go on and names a Latin charset; a short run of
// Shift_JIS double-byte characters (a name, a file name) then reads as CP932. A Latin accented letter
// (0xC0-0xFF) followed by a letter or a space is never taken for one: such a lead counts only with a
// second 8-bit byte.
bool short_shift_jis(std::string_view bytes) {
  int non_ascii = 0, pairs = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) continue;
    if (i + 1 >= bytes.size()) return false;
    unsigned char t = static_cast<unsigned char>(bytes[i + 1]);
    bool low_lead = c >= 0x81 && c <= 0x9F;
    bool high_lead = c >= 0xE0 && c <= 0xFC && t >= 0x80;
    if (!low_lead && !high_lead) return false;
    if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
    non_ascii += t >= 0x80 ? 2 : 1;
    ++pairs;
    ++i;
  }
  return pairs >= 2 && non_ascii < 20;
}

// The charset that the undeclared-text rule picks for bytes with non-UTF-8 8-bit content, when
// something reads them cleanly: ISO-2022-JP by its escapes, else the detector's answer.
std::optional<std::string> detect_charset(std::string_view bytes) {
  if (has_iso2022_escape(bytes) && convert_clean(bytes, "iso-2022-jp")) return "iso-2022-jp";
  std::string answer = detector_answer(bytes);
  if (is_single_byte_latin(answer) && short_shift_jis(bytes) && convert_clean(bytes, "shift_jis"))
    return "shift_jis";
  if (!answer.empty() && convert_clean(bytes, answer)) return answer;
  return std::nullopt;
}

std::string undeclared_with(std::string_view bytes, const std::optional<std::string>& hint) {
  if (!has_8bit(bytes) && !has_iso2022_escape(bytes)) return std::string(bytes);
  if (has_8bit(bytes) && is_utf8(bytes)) return std::string(bytes);
  if (has_iso2022_escape(bytes))
    if (auto out = convert_clean(bytes, "iso-2022-jp")) return repair_utf8(*out);
  if (hint)
    if (auto out = convert_clean(bytes, *hint)) return repair_utf8(*out);
  if (auto cs = detect_charset(bytes))
    if (auto out = convert_clean(bytes, *cs)) return repair_utf8(*out);
  return repair_utf8(iconv_lossy(bytes, "WINDOWS-1252"));
}

// Declared UTF-8 that holds well-formed multi-byte characters besides the bad bytes is UTF-8 with
// damage, not another charset.
bool has_utf8_sequence(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    int n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (c >= 0xF5 || n == 0 || i + n > bytes.size()) continue;
    if (g_utf8_validate(bytes.data() + i, n, nullptr)) return true;
  }
  return false;
}

}  // namespace

namespace mime_detail {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string decode_8bit(std::string_view bytes) { return undeclared_with(bytes, std::nullopt); }

HeaderCharset detect_header_charset(const std::vector<std::string>& raw_values) {
  std::string joined;
  for (const auto& v : raw_values) {
    for (auto& p : split_encoded_words(v)) {
      if (p.encoded || !has_8bit(p.bytes) || is_utf8(p.bytes) || has_iso2022_escape(p.bytes)) continue;
      joined += p.bytes;
      joined += '\n';
    }
  }
  if (joined.empty()) return {};
  return {detect_charset(joined)};
}

std::string decode_8bit(std::string_view bytes, const HeaderCharset& header) {
  return undeclared_with(bytes, header.charset);
}

std::optional<std::string> meta_charset(std::string_view html) {
  std::string head = lower_ascii(html.substr(0, 1024));
  std::size_t pos = 0;
  while ((pos = head.find("<meta", pos)) != std::string::npos) {
    std::size_t end = head.find('>', pos);
    std::string_view tag = std::string_view(head).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos += 5;
    std::size_t cs = tag.find("charset");
    if (cs == std::string_view::npos) continue;
    std::size_t i = cs + 7;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n')) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '"' || tag[i] == '\'')) ++i;
    std::size_t start = i;
    while (i < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[i])) || tag[i] == '-' || tag[i] == '_' ||
                              tag[i] == '.' || tag[i] == ':'))
      ++i;
    if (i > start) return std::string(tag.substr(start, i - start));
  }
  return std::nullopt;
}

}  // namespace mime_detail

namespace {

std::string charset_label(std::string_view charset) {
  std::string lc = lower_ascii(charset);
  if (auto star = lc.find('*'); star != std::string::npos) lc.resize(star);  // RFC 2231 language
  while (!lc.empty() && (lc.back() == ' ' || lc.back() == '\t')) lc.pop_back();
  while (!lc.empty() && (lc.front() == ' ' || lc.front() == '\t')) lc.erase(0, 1);
  return lc;
}

// Whether charset_to_utf8 gives the bytes back as they are, following its rules in their order.
bool kept_as_is(std::string_view bytes, const std::string& lc) {
  if (lc.empty() || lc == "us-ascii" || lc == "ascii" || !converter_exists(lc))
    return has_8bit(bytes) ? is_utf8(bytes) : !has_iso2022_escape(bytes);
  if (is_latin_label(lc)) return has_8bit(bytes) && is_utf8(bytes);
  return is_utf8_name(lc) && is_utf8(bytes);
}

}  // namespace

std::string charset_to_utf8(std::string&& bytes, std::string_view charset) {
  mime_detail::ensure_gmime();
  // A body of megabytes is mostly UTF-8 already: it is handed on, not copied.
  if (kept_as_is(bytes, charset_label(charset))) return std::move(bytes);
  return charset_to_utf8(std::string_view(bytes), charset);
}

std::string charset_to_utf8(std::string_view bytes, std::string_view charset) {
  mime_detail::ensure_gmime();
  std::string lc = charset_label(charset);
  // US-ASCII holds no 8-bit byte: any such byte is an invalid sequence, so the undeclared rule reads it.
  if (lc.empty() || lc == "us-ascii" || lc == "ascii" || !converter_exists(lc)) return mime_detail::decode_8bit(bytes);
  // A common mislabel: UTF-8 sent under a Latin label.
  if (is_latin_label(lc) && has_8bit(bytes) && is_utf8(bytes)) return std::string(bytes);
  if (auto out = convert_clean(bytes, lc)) return is_utf8_name(lc) ? std::move(*out) : repair_utf8(*out);  // checked
  // iconv found an invalid sequence: the label is wrong unless the bytes are damaged UTF-8.
  if (!(is_utf8_name(lc) && has_utf8_sequence(bytes)))
    if (auto cs = detect_charset(bytes); cs && *cs != lc)
      if (auto out = convert_clean(bytes, *cs)) return repair_utf8(*out);
  if (is_utf8_name(lc)) return repair_utf8(bytes);
  return repair_utf8(iconv_lossy(bytes, converters_for(lc).front().c_str()));
}

}  // namespace brindlex
