// Whole messages and header blocks read with GMime 3.
#include "mail/mime/mime.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gmime/gmime.h>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "mail/mime/mime_internal.h"
#include "text/text.h"

namespace brindlex {

namespace mime_detail {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace mime_detail

namespace {

using mime_detail::HeaderCharset;
using mime_detail::repair_utf8;

template <class T>
struct GObjectRef {
  T* p = nullptr;
  explicit GObjectRef(T* ptr) : p(ptr) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
};

struct ParserOptions {
  GMimeParserOptions* p;
  ParserOptions() : p(g_mime_parser_options_new()) {}
  ~ParserOptions() { g_mime_parser_options_free(p); }
};

std::optional<std::string> raw_header(GMimeObject* obj, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(obj);
  if (!list) return std::nullopt;
  GMimeHeader* h = g_mime_header_list_get_header(list, name);
  if (!h) return std::nullopt;
  const char* raw = g_mime_header_get_raw_value(h);
  if (!raw) raw = g_mime_header_get_value(h);
  return std::string(raw ? raw : "");
}

void flatten_addresses(InternetAddressList* list, AddressList& out) {
  if (!list) return;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      flatten_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char* name = internet_address_get_name(a);
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      out.push_back({repair_utf8(name ? name : ""), repair_utf8(addr ? addr : "")});
    }
  }
}

// The items of an address list: split at the commas outside quotes, comments, angle brackets and
// groups.
std::vector<std::string_view> address_items(std::string_view v) {
  std::vector<std::string_view> out;
  bool quoted = false, group = false;
  int comment = 0, angle = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if ((quoted || comment > 0) && c == '\\') {
      ++i;
    } else if (quoted) {
      quoted = c != '"';
    } else if (c == '(') {
      ++comment;
    } else if (comment > 0) {
      if (c == ')') --comment;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    } else if (angle == 0 && c == ':') {
      group = true;
    } else if (angle == 0 && c == ';') {
      group = false;
    } else if (angle == 0 && !group && c == ',') {
      out.push_back(v.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(v.substr(start));
  return out;
}

// An item the parser finds no address in, such as "Big Bug bb@bug.com": its last blank-separated word
// that holds one "@" with text on both sides is the address, the words before it the name.
std::optional<MailAddress> bare_address(std::string_view item, const HeaderCharset& hc) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < item.size()) {
    while (i < item.size() && blank(item[i])) ++i;
    std::size_t start = i;
    while (i < item.size() && !blank(item[i])) ++i;
    if (i > start) words.push_back(item.substr(start, i - start));
  }
  for (std::size_t w = words.size(); w-- > 0;) {
    std::string_view word = words[w];
    std::size_t at = word.find('@');
    if (at == std::string_view::npos) continue;
    if (at == 0 || at + 1 == word.size() || word.find('@', at + 1) != std::string_view::npos ||
        word.find_first_of("<>()\",;:[]") != std::string_view::npos)
      return std::nullopt;
    std::string name;
    for (std::size_t k = 0; k < w; ++k) name += (k ? " " : "") + std::string(words[k]);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      std::string inner;
      for (std::size_t k = 1; k + 1 < name.size(); ++k) {
        if (name[k] == '\\' && k + 2 < name.size()) ++k;
        inner += name[k];
      }
      name = std::move(inner);
    }
    return MailAddress{repair_utf8(mime_detail::decode_header_text(name, hc)), repair_utf8(std::string(word))};
  }
  return std::nullopt;
}

bool has_address(const AddressList& list) {
  for (const auto& a : list)
    if (!a.addr.empty()) return true;
  return false;
}

AddressList parse_addresses(const std::string& value, GMimeParserOptions* opts) {
  AddressList out;
  if (InternetAddressList* list = internet_address_list_parse(opts, value.c_str())) {
    flatten_addresses(list, out);
    g_object_unref(list);
  }
  return out;
}

std::optional<AddressList> address_header(GMimeObject* obj, const char* name, GMimeParserOptions* opts,
                                          const HeaderCharset& hc) {
  auto raw = raw_header(obj, name);
  if (!raw) return std::nullopt;
  std::string normalized = mime_detail::normalize_encoded_words(*raw, hc);
  AddressList whole = parse_addresses(normalized, opts);
  // Items the parser drops are read again one by one; its own reading of the list stands unless one
  // of them gives an address.
  AddressList mended;
  bool recovered = false;
  for (std::string_view item : address_items(normalized)) {
    AddressList one = parse_addresses(std::string(item), opts);
    if (!has_address(one))
      if (auto bare = bare_address(item, hc)) {
        mended.push_back(std::move(*bare));
        recovered = true;
        continue;
      }
    mended.insert(mended.end(), one.begin(), one.end());
  }
  return recovered ? mended : whole;
}

void read_headers(GMimeMessage* msg, GMimeParserOptions* opts, const HeaderCharset& hc, ParsedMessage& out) {
  GMimeObject* obj = GMIME_OBJECT(msg);
  if (auto s = raw_header(obj, "Subject")) out.subject = mime_detail::decode_header_text(*s, hc);
  out.from = address_header(obj, "From", opts, hc);
  out.to = address_header(obj, "To", opts, hc);
  out.cc = address_header(obj, "Cc", opts, hc);
  if (auto d = raw_header(obj, "Date")) out.date = mime_detail::rfc5322_date_text(*d);
  if (const char* id = g_mime_message_get_message_id(msg); id && *id) out.message_id = repair_utf8(id);
}

std::string stream_bytes(GMimeStream* mem) {
  GByteArray* ba = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  return ba ? std::string(reinterpret_cast<const char*>(ba->data), ba->len) : std::string();
}

// Whether GMime left the CR of the line break before the part's closing delimiter in the content
// (it does when the close delimiter ends the data without a line break). That break belongs to the
// delimiter.
bool keeps_delimiter_cr(GMimeStream* raw, std::string_view message, const char* boundary) {
  if (!boundary || !*boundary || !GMIME_IS_STREAM_MEM(raw)) return false;
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(raw));
  if (!array || reinterpret_cast<const char*>(array->data) != message.data() || array->len != message.size())
    return false;
  gint64 start = raw->bound_start, end = raw->bound_end;
  if (start < 0 || end <= start || static_cast<uint64_t>(end) >= message.size()) return false;
  std::string_view rest = message.substr(static_cast<std::size_t>(end));
  return message[static_cast<std::size_t>(end) - 1] == '\r' && rest.size() > 3 && rest.substr(0, 3) == "\n--" &&
         rest.substr(3).starts_with(boundary);
}

// The part's content stream as it was sent (a new reference), or nothing.
GMimeStream* sent_content(GMimePart* part, std::string_view message, const char* boundary) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
  if (!raw) return nullptr;
  if (keeps_delimiter_cr(raw, message, boundary)) return g_mime_stream_substream(raw, raw->bound_start, raw->bound_end - 1);
  return GMIME_STREAM(g_object_ref(raw));
}

// The bytes of a memory stream over the message, or nothing.
std::optional<std::string_view> stream_bytes(GMimeStream* raw, std::string_view message) {
  if (!GMIME_IS_STREAM_MEM(raw)) return std::nullopt;
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(raw));
  if (!array || reinterpret_cast<const char*>(array->data) != message.data() || array->len != message.size())
    return std::nullopt;
  gint64 start = raw->bound_start, end = raw->bound_end < 0 ? static_cast<gint64>(message.size()) : raw->bound_end;
  if (start < 0 || end < start || static_cast<uint64_t>(end) > message.size()) return std::nullopt;
  return message.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The size GMime's base64 decoding gives `sent`, without decoding all of it. The filter stream hands
// the decoder blocks of this size; up to the first '=' the decoder's state is only the count of
// symbols of an unfinished quartet, so those blocks are only counted, and the rest goes through the
// decoder itself.
constexpr std::size_t FILTER_BLOCK = 4096;

struct Base64Alphabet {
  bool in[256] = {};
  constexpr Base64Alphabet() {
    for (int c = 'A'; c <= 'Z'; ++c) in[c] = in[c - 'A' + 'a'] = true;
    for (int c = '0'; c <= '9'; ++c) in[c] = true;
    in['+'] = in['/'] = true;
  }
};
constexpr Base64Alphabet BASE64_ALPHABET;

// The symbols of base64 in a block without '=', sixteen bytes at a time where the machine can.
std::size_t base64_symbols(std::string_view block) {
  std::size_t symbols = 0, i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  // Unsigned "x - low < span" as a signed compare of bytes shifted by 128.
  const auto within = [](__m128i v, char low, char span) {
    const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - low)));
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + span)));
  };
  __m128i sums = _mm_setzero_si128();
  for (; i + 16 <= block.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.data() + i));
    const __m128i marks = _mm_or_si128(
        _mm_or_si128(within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26), within(v, '0', 10)),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(marks, _mm_set1_epi8(1)), _mm_setzero_si128()));
  }
  symbols = static_cast<std::size_t>(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; i < block.size(); ++i) symbols += BASE64_ALPHABET.in[static_cast<unsigned char>(block[i])];
  return symbols;
}

uint64_t base64_decoded_size(std::string_view sent) {
  uint64_t total = 0;
  std::size_t at = 0, pending = 0;
  for (; at < sent.size(); at += FILTER_BLOCK) {
    std::string_view block = sent.substr(at, FILTER_BLOCK);
    if (block.find('=') != std::string_view::npos) break;
    const std::size_t symbols = base64_symbols(block);
    total += 3 * ((pending + symbols) / 4);
    pending = (pending + symbols) % 4;
  }
  int state = static_cast<int>(pending);
  guint32 save = 0;  // only the decoded bytes depend on it, and none are kept
  unsigned char scratch[FILTER_BLOCK];
  for (; at < sent.size(); at += FILTER_BLOCK) {
    std::string_view block = sent.substr(at, FILTER_BLOCK);
    total += g_mime_encoding_base64_decode_step(reinterpret_cast<const unsigned char*>(block.data()), block.size(),
                                                scratch, &state, &save);
  }
  return total;
}

// The part's content after transfer decoding (base64, quoted-printable, uuencode), read straight into
// the text (or only counted), so a large attachment is neither copied nor grown piece by piece.
uint64_t decode_content(GMimePart* part, std::string_view message, const char* boundary, std::string* out) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  GMimeStream* sent = sent_content(part, message, boundary);
  if (!sent) return 0;
  GObjectRef<GMimeStream> raw(sent);
  g_mime_stream_reset(raw.p);
  GMimeContentEncoding enc = g_mime_data_wrapper_get_encoding(content);
  if (!out && enc == GMIME_CONTENT_ENCODING_BASE64)
    if (auto bytes = stream_bytes(raw.p, message)) return base64_decoded_size(*bytes);
  bool filtered = enc == GMIME_CONTENT_ENCODING_BASE64 || enc == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
                  enc == GMIME_CONTENT_ENCODING_UUENCODE;
  GObjectRef<GMimeStream> source(filtered ? g_mime_stream_filter_new(raw.p) : GMIME_STREAM(g_object_ref(raw.p)));
  if (filtered) {
    GMimeFilter* f = g_mime_filter_basic_new(enc, FALSE);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(source.p), f);
    g_object_unref(f);
  }
  if (out) {
    gint64 len = g_mime_stream_length(raw.p);
    if (len > 0) reserve_large(*out, static_cast<std::size_t>(enc == GMIME_CONTENT_ENCODING_BASE64 ? len / 4 * 3 + 3 : len));
  }
  uint64_t total = 0;
  char buf[65536];
  while (true) {
    gssize n = g_mime_stream_read(source.p, buf, sizeof buf);
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
    if (out) out->append(buf, static_cast<std::size_t>(n));
  }
  return total;
}

// A part's content: where nothing is transfer-encoded, the bytes where they lie in the message
// parsed (GMime's content stream is a window on the same buffer), else the decoded bytes.
struct Content {
  std::string decoded;
  std::optional<std::string_view> in_place;
  std::string_view bytes() const { return in_place ? *in_place : std::string_view(decoded); }
};

std::optional<std::string_view> unencoded_content(GMimePart* part, std::string_view message, const char* boundary) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
  if (!raw || !GMIME_IS_STREAM_MEM(raw)) return std::nullopt;
  GMimeContentEncoding enc = g_mime_data_wrapper_get_encoding(content);
  if (enc == GMIME_CONTENT_ENCODING_BASE64 || enc == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
      enc == GMIME_CONTENT_ENCODING_UUENCODE)
    return std::nullopt;
  auto in_place = stream_bytes(raw, message);
  if (in_place && keeps_delimiter_cr(raw, message, boundary)) in_place->remove_suffix(1);
  return in_place;
}

Content content_of(GMimePart* part, std::string_view message, const char* boundary) {
  Content c;
  c.in_place = unencoded_content(part, message, boundary);
  if (!c.in_place) decode_content(part, message, boundary, &c.decoded);
  return c;
}

// The content as UTF-8 text; decoded bytes already in UTF-8 become the text without a copy.
std::string content_text(Content&& c, std::string_view charset) {
  if (c.in_place) {
    c.decoded.clear();
    reserve_large(c.decoded, c.in_place->size());
    c.decoded.append(*c.in_place);
  }
  return charset_to_utf8(std::move(c.decoded), charset);
}

// An attached message as it travels: IMAP delivers messages with CRLF line endings.
std::string object_bytes(GMimeObject* obj) {
  GMimeFormatOptions* opts = g_mime_format_options_clone(g_mime_format_options_get_default());
  g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
  GObjectRef<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(obj, opts, mem.p);
  g_mime_format_options_free(opts);
  return stream_bytes(mem.p);
}

// Where an attached message lies in the bytes parsed: from its first header to the line break before
// the enclosing multipart's next boundary (or the end). Nothing when GMime kept no offset.
std::optional<std::string_view> message_range(std::string_view bytes, GMimeMessage* inner, const char* boundary) {
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(inner));
  if (!list || g_mime_header_list_get_count(list) == 0) return std::nullopt;
  gint64 start = g_mime_header_get_offset(g_mime_header_list_get_header_at(list, 0));
  if (start < 0 || static_cast<uint64_t>(start) > bytes.size()) return std::nullopt;
  std::size_t end = bytes.size();
  if (boundary && *boundary) {
    std::string delimiter = std::string("\n--") + boundary;
    std::size_t at = bytes.find(delimiter, static_cast<std::size_t>(start));
    if (at != std::string_view::npos) end = at > 0 && bytes[at - 1] == '\r' ? at - 1 : at;
    if (end < static_cast<std::size_t>(start)) end = static_cast<std::size_t>(start);
  }
  return bytes.substr(static_cast<std::size_t>(start), end - static_cast<std::size_t>(start));
}

// A parameter exactly as written in the raw header (quotes removed), for values holding encoded
// words, which GMime 3.2 decodes lossily. RFC 2231 forms (name*) are left to GMime.
std::optional<std::string> raw_param(GMimeObject* obj, const char* header, std::string_view param) {
  auto raw = raw_header(obj, header);
  if (!raw) return std::nullopt;
  std::string s;
  for (char c : *raw)
    if (c != '\r' && c != '\n') s += c;
  std::size_t i = s.find(';');
  while (i != std::string::npos && i < s.size()) {
    ++i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t eq = s.find('=', i);
    if (eq == std::string::npos) return std::nullopt;
    std::string name = s.substr(i, eq - i);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    std::size_t v = eq + 1;
    while (v < s.size() && (s[v] == ' ' || s[v] == '\t')) ++v;
    std::string value;
    if (v < s.size() && s[v] == '"') {
      ++v;
      while (v < s.size() && s[v] != '"') {
        if (s[v] == '\\' && v + 1 < s.size()) ++v;
        value += s[v++];
      }
      i = s.find(';', v);
    } else {
      std::size_t end = s.find(';', v);
      value = s.substr(v, end == std::string::npos ? std::string::npos : end - v);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      i = end;
    }
    if (g_ascii_strcasecmp(name.c_str(), std::string(param).c_str()) == 0) return value;
  }
  return std::nullopt;
}

std::optional<std::string> param_text(GMimeObject* obj, const char* header, const char* param, const char* value,
                                      const HeaderCharset& hc) {
  if (!value) return std::nullopt;
  if (auto raw = raw_param(obj, header, param)) {
    if (raw->find("=?") != std::string::npos) return mime_detail::decode_header_text(*raw, hc);
    // Undeclared 8-bit names (Shift_JIS from older Japanese mailers): GMime reads them as Latin-1.
    for (unsigned char c : *raw)
      if (c >= 0x80) return mime_detail::decode_8bit(*raw, hc);
  }
  std::string v(value);
  if (v.find("=?") != std::string::npos) return mime_detail::decode_header_text(v, hc);
  return mime_detail::decode_8bit(v, hc);
}

std::string part_name(GMimeObject* obj, const HeaderCharset& hc) {
  if (auto n = param_text(obj, "Content-Disposition", "filename",
                          g_mime_object_get_content_disposition_parameter(obj, "filename"), hc))
    return *n;
  if (auto n = param_text(obj, "Content-Type", "name", g_mime_object_get_content_type_parameter(obj, "name"), hc))
    return *n;
  return "attachment";
}

// "type" or "type/" without a subtype: GMime reports application/octet-stream for these, yet the
// header names a type of its own.
std::optional<std::string> type_without_subtype(GMimeObject* obj) {
  auto raw = raw_header(obj, "Content-Type");
  if (!raw) return std::nullopt;
  std::string value = raw->substr(0, raw->find(';'));
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::string token;
  for (char c : value)
    if (!blank(c)) token += c;
  auto slash = token.find('/');
  std::string type = token.substr(0, slash);
  if (type.empty() || (slash != std::string::npos && slash + 1 < token.size())) return std::nullopt;
  return repair_utf8(type);
}

std::string part_content_type(GMimeObject* obj) {
  if (!g_mime_object_get_header(obj, "Content-Type")) return "application/octet-stream";
  if (auto type = type_without_subtype(obj)) return *type;
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  const char* type = ct ? g_mime_content_type_get_media_type(ct) : nullptr;
  const char* sub = ct ? g_mime_content_type_get_media_subtype(ct) : nullptr;
  if (!type || !*type) return "application/octet-stream";
  std::string out = repair_utf8(type);
  if (sub && *sub) out += "/" + repair_utf8(sub);
  return out;
}

bool is_type(GMimeObject* obj, const char* type, const char* sub) {
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  return ct && g_mime_content_type_is_type(ct, type, sub);
}

bool is_attachment_disposition(GMimeObject* obj) {
  const char* d = g_mime_object_get_disposition(obj);
  return d && g_ascii_strcasecmp(d, "attachment") == 0;
}

// Every raw header value of the message and of its parts (not of attached messages), for the one
// detection of the charset of their undeclared 8-bit bytes.
void collect_raw_headers(GMimeObject* obj, std::vector<std::string>& out) {
  if (GMimeHeaderList* list = g_mime_object_get_header_list(obj)) {
    int n = g_mime_header_list_get_count(list);
    for (int i = 0; i < n; ++i) {
      GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
      const char* raw = g_mime_header_get_raw_value(h);
      if (!raw) continue;
      for (const char* p = raw; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) {
          out.emplace_back(raw);
          break;
        }
    }
  }
  if (GMIME_IS_MESSAGE(obj)) {
    if (GMimeObject* body = g_mime_message_get_mime_part(GMIME_MESSAGE(obj))) collect_raw_headers(body, out);
  } else if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart* mp = GMIME_MULTIPART(obj);
    int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n; ++i) collect_raw_headers(g_mime_multipart_get_part(mp, i), out);
  }
}

// The body of a message (after its header block) up to the line break before the first line that
// starts with the boundary, or to the end.
std::string_view body_before_boundary(std::string_view bytes, const char* boundary) {
  std::size_t start = bytes.find("\n\r\n");
  std::size_t lf = bytes.find("\n\n");
  if (start == std::string_view::npos || (lf != std::string_view::npos && lf < start)) start = lf;
  if (start == std::string_view::npos) return {};
  start = bytes[start + 1] == '\r' ? start + 3 : start + 2;
  if (bytes.substr(0, 2) == "\r\n" || bytes.substr(0, 1) == "\n") start = bytes[0] == '\r' ? 2 : 1;
  std::string_view body = bytes.substr(start);
  if (boundary && *boundary) {
    std::string delimiter = std::string("--") + boundary;
    std::size_t at = body.starts_with(delimiter) ? 0 : body.find("\n" + delimiter);
    if (at != std::string_view::npos) body = body.substr(0, at > 0 && body[at - 1] == '\r' ? at - 1 : at);
  }
  return body;
}

const char* charset_param(GMimeObject* obj) { return g_mime_object_get_content_type_parameter(obj, "charset"); }

struct Walk {
  std::string_view bytes;
  AttachmentData want;
  HeaderCharset header_charset;
  ParsedMessage* out;
  std::optional<std::string> plain, html;
  // The text of a multipart whose parts could not be read: the body when its boundary never
  // appears, else the text before the first boundary.
  std::optional<std::string> unreadable_multipart_text;

  bool wants_next() const { return want.wants(out->attachments.size()); }

  void add_attachment(GMimeObject* obj, std::string data, uint64_t size) {
    out->attachments.push_back({part_name(obj, header_charset), part_content_type(obj), std::move(data), size});
  }

  void visit(GMimeObject* obj, const char* boundary) {
    if (GMIME_IS_MULTIPART(obj)) {
      GMimeMultipart* mp = GMIME_MULTIPART(obj);
      int n = g_mime_multipart_get_count(mp);
      if (n == 0 && !unreadable_multipart_text) {
        // GMime's prologue has its line breaks rewritten; the message's own body is taken as sent.
        const char* prologue = g_mime_multipart_get_prologue(mp);
        std::string_view text = boundary ? std::string_view(prologue ? prologue : "")
                                         : body_before_boundary(bytes, g_mime_multipart_get_boundary(mp));
        if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
          const char* cs = charset_param(obj);
          unreadable_multipart_text = charset_to_utf8(text, cs ? cs : "");
        }
      }
      const char* own = g_mime_multipart_get_boundary(mp);
      for (int i = 0; i < n; ++i) visit(g_mime_multipart_get_part(mp, i), own);
      return;
    }
    if (GMIME_IS_MESSAGE_PART(obj)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
      std::optional<std::string_view> range = inner ? message_range(bytes, inner, boundary) : std::nullopt;
      std::string data;
      uint64_t size = 0;
      if (range) {
        size = range->size();
        if (wants_next()) data.assign(*range);
      } else if (inner) {
        data = object_bytes(GMIME_OBJECT(inner));
        size = data.size();
        if (!wants_next()) data.clear();
      }
      add_attachment(obj, std::move(data), size);
      return;
    }
    if (!GMIME_IS_PART(obj)) return;
    GMimePart* part = GMIME_PART(obj);
    bool inline_text = !is_attachment_disposition(obj) &&
                       !g_mime_object_get_content_disposition_parameter(obj, "filename");
    if (inline_text && is_type(obj, "text", "plain") && !plain) {
      const char* cs = charset_param(obj);
      plain = content_text(content_of(part, bytes, boundary), cs ? cs : "");
      return;
    }
    if (inline_text && is_type(obj, "text", "html") && !html) {
      Content data = content_of(part, bytes, boundary);
      const char* cs = charset_param(obj);
      std::optional<std::string> meta = cs ? std::nullopt : mime_detail::meta_charset(data.bytes());
      html = content_text(std::move(data), cs ? cs : meta ? *meta : "");
      return;
    }
    std::string data;
    uint64_t size = 0;
    if (auto in_place = unencoded_content(part, bytes, boundary)) {
      size = in_place->size();
      if (wants_next()) data.assign(*in_place);
    } else {
      size = decode_content(part, bytes, boundary, wants_next() ? &data : nullptr);
    }
    add_attachment(obj, std::move(data), size);
  }
};

// A memory stream over the caller's bytes: GMime's own constructor copies them, and the parser keeps
// substreams of this one for the parts' contents. The array never owns the bytes; every GMime object
// made from the stream must be gone before this is.
class BorrowedStream {
 public:
  explicit BorrowedStream(std::string_view bytes) {
    static char empty = 0;
    // A FETCH item without the section gives no buffer at all; GMime wants one.
    guint8* data = bytes.data() ? reinterpret_cast<guint8*>(const_cast<char*>(bytes.data()))
                                : reinterpret_cast<guint8*>(&empty);
    array_ = g_byte_array_new_take(data, bytes.size());
    stream_ = g_mime_stream_mem_new_with_byte_array(array_);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream_), FALSE);
  }
  BorrowedStream(const BorrowedStream&) = delete;
  BorrowedStream& operator=(const BorrowedStream&) = delete;
  ~BorrowedStream() {
    g_object_unref(stream_);
    gsize len = 0;
    g_byte_array_steal(array_, &len);  // hand the bytes back; they are the caller's
    g_byte_array_unref(array_);
  }
  GMimeStream* get() const { return stream_; }

 private:
  GByteArray* array_;
  GMimeStream* stream_;
};

// One GMime reading of a byte block; the bytes must outlive it.
struct Reading {
  BorrowedStream stream;
  GObjectRef<GMimeParser> parser;
  GObjectRef<GMimeMessage> msg;
  Reading(std::string_view bytes, GMimeParserOptions* opts)
      : stream(bytes),
        parser(g_mime_parser_new_with_stream(stream.get())),
        msg(g_mime_parser_construct_message(parser.p, opts)) {}
};

// The fields that decide a part's structure. GMime lets the last of repeated fields count; here the
// first does, except that of several Content-Type fields the first whose boundary the part's body
// holds wins.
constexpr const char* STRUCTURE_FIELDS[] = {"Content-Type", "Content-Transfer-Encoding", "Content-Disposition"};

bool holds_delimiter(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return false;
  std::string delimiter = "--" + std::string(boundary);
  return body.starts_with(delimiter) || body.find("\n" + delimiter) != std::string_view::npos;
}

// The offsets of the repeated fields that must not count, over the part tree (attached messages are
// not read further). `parent` is the boundary of the multipart holding `obj`.
void losing_fields(GMimeObject* obj, std::string_view bytes, const char* parent, GMimeParserOptions* opts,
                   std::vector<gint64>& out) {
  if (GMimeHeaderList* list = g_mime_object_get_header_list(obj)) {
    int n = g_mime_header_list_get_count(list);
    for (const char* field : STRUCTURE_FIELDS) {
      std::vector<GMimeHeader*> found;
      for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* name = g_mime_header_get_name(h);
        if (name && g_ascii_strcasecmp(name, field) == 0 && g_mime_header_get_offset(h) >= 0) found.push_back(h);
      }
      if (found.size() < 2) continue;
      std::size_t winner = 0;
      if (std::string_view(field) == "Content-Type") {
        // The part's body: from the field to the parent's next delimiter, or to the end.
        std::size_t from = static_cast<std::size_t>(std::min<gint64>(g_mime_header_get_offset(found.front()),
                                                                      static_cast<gint64>(bytes.size())));
        std::string_view body = bytes.substr(from);
        if (parent && *parent) body = body.substr(0, body.find("\n--" + std::string(parent)));
        for (std::size_t k = 0; k < found.size(); ++k) {
          const char* value = g_mime_header_get_value(found[k]);
          GMimeContentType* ct = value ? g_mime_content_type_parse(opts, value) : nullptr;
          if (!ct) continue;
          const char* boundary = g_mime_content_type_get_parameter(ct, "boundary");
          bool held = g_mime_content_type_is_type(ct, "multipart", "*") && boundary && holds_delimiter(body, boundary);
          g_object_unref(ct);
          if (held) {
            winner = k;
            break;
          }
        }
      }
      for (std::size_t k = 0; k < found.size(); ++k)
        if (k != winner) out.push_back(g_mime_header_get_offset(found[k]));
    }
  }
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart* mp = GMIME_MULTIPART(obj);
    const char* own = g_mime_multipart_get_boundary(mp);
    int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n; ++i) losing_fields(g_mime_multipart_get_part(mp, i), bytes, own, opts, out);
  }
}

std::optional<ParsedMessage> parse(std::string_view bytes, bool bodies, AttachmentData want, TextFromHtml text) {
  mime_detail::ensure_gmime();
  if (bytes.size() > G_MAXUINT) return std::nullopt;  // beyond what a GByteArray can describe
  ParserOptions opts;
  auto reading = std::make_unique<Reading>(bytes, opts.p);
  if (!reading->msg.p) return std::nullopt;
  // Repeated structure fields: the message is read again from a copy in which the fields that lose
  // are renamed in place ("Xontent-Type"), so every offset stays as it was. A part made readable
  // this way may hold repeated fields of its own, hence the few rounds.
  std::string mended;
  std::string_view seen = bytes;
  for (int round = 0; bodies && round < 4; ++round) {
    std::vector<gint64> losing;
    if (GMimeObject* body = g_mime_message_get_mime_part(reading->msg.p))
      losing_fields(body, seen, nullptr, opts.p, losing);
    bool renamed = false;
    for (gint64 at : losing) {
      if (mended.empty()) mended.assign(bytes);
      if (at >= 0 && static_cast<uint64_t>(at) < mended.size() && (mended[at] == 'C' || mended[at] == 'c')) {
        mended[static_cast<std::size_t>(at)] = 'X';
        renamed = true;
      }
    }
    if (!renamed) break;
    seen = mended;
    reading = std::make_unique<Reading>(seen, opts.p);
    if (!reading->msg.p) return std::nullopt;
  }
  GMimeMessage* msg = reading->msg.p;
  std::vector<std::string> raw_headers;
  collect_raw_headers(GMIME_OBJECT(msg), raw_headers);
  HeaderCharset hc = mime_detail::detect_header_charset(raw_headers);
  ParsedMessage out;
  read_headers(msg, opts.p, hc, out);
  if (!bodies) return out;
  Walk walk{seen, want, std::move(hc), &out, {}, {}, {}};
  if (GMimeObject* body = g_mime_message_get_mime_part(msg)) walk.visit(body, nullptr);
  out.text = std::move(walk.plain);
  out.html = std::move(walk.html);
  if (!out.text && !out.html && walk.unreadable_multipart_text) {
    out.text = std::move(walk.unreadable_multipart_text);
    return out;
  }
  if (!out.html && out.text) out.html = text_to_html(*out.text);
  if (!out.text && out.html && text == TextFromHtml::Now) out.text = html_to_text(*out.html);
  return out;
}

}  // namespace

std::optional<ParsedMessage> mime_parse_message(std::string_view bytes, AttachmentData data, TextFromHtml text) {
  return parse(bytes, true, data, text);
}
std::optional<ParsedMessage> mime_parse_headers(std::string_view bytes) {
  return parse(bytes, false, AttachmentData::none(), TextFromHtml::Now);
}

std::pair<std::string, std::string> first_from_address(const std::optional<AddressList>& list) {
  if (!list || list->empty()) return {"", ""};
  return {list->front().name, list->front().addr};
}

std::string format_address_list(const std::optional<AddressList>& list) {
  if (!list) return "";
  std::string out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& a = (*list)[i];
    if (i > 0) out += ", ";
    if (!a.name.empty())
      out += a.name + " <" + a.addr + ">";
    else
      out += a.addr;
  }
  return out;
}

AttachmentMeta attachment_meta_from_part(const MimeAttachment& part) {
  return {part.name, part.size, part.content_type};
}

std::vector<AttachmentMeta> collect_attachment_metas(const ParsedMessage& message) {
  std::vector<AttachmentMeta> out;
  out.reserve(message.attachments.size());
  for (const auto& a : message.attachments) out.push_back(attachment_meta_from_part(a));
  return out;
}

MessageBody message_body_from_parsed(uint32_t uid, const ParsedMessage& m) {
  MessageBody b;
  b.uid = uid;
  b.subject = m.subject ? *m.subject : NO_SUBJECT_TEXT;
  auto [name, addr] = first_from_address(m.from);
  b.from_name = name;
  b.from_addr = addr;
  b.to = format_address_list(m.to);
  b.cc = format_address_list(m.cc);
  b.date = m.date;
  b.message_id = m.message_id;
  b.html = m.html;
  b.text = m.text;
  b.attachments = collect_attachment_metas(m);
  return b;
}

MessageBody message_body_from_parsed(uint32_t uid, ParsedMessage&& m) {
  std::optional<std::string> html = std::move(m.html), text = std::move(m.text);
  m.html.reset(), m.text.reset();
  MessageBody b = message_body_from_parsed(uid, m);
  b.html = std::move(html);
  b.text = std::move(text);
  return b;
}

}  // namespace brindlex
