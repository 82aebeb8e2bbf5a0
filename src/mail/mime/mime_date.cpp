// The Date header read by RFC 5322 section 3.3 together with the obsolete forms of section 4.3:
// comments and folding white space between any two tokens, two- and three-digit years, the named
// zones. A date that does not read whole gives the empty text rather than a guess.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "mail/mime/mime_internal.h"

namespace brindlex::mime_detail {

namespace {

struct Tokens {
  std::string_view s;
  std::size_t i = 0;

  // Blanks, line breaks and (nested, escaped) comments. False for a comment left open.
  bool skip_cfws() {
    while (i < s.size()) {
      char c = s[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i;
      } else if (c == '(') {
        int depth = 0;
        while (i < s.size()) {
          char d = s[i++];
          if (d == '\\' && i < s.size()) ++i;
          else if (d == '(') ++depth;
          else if (d == ')' && --depth == 0) break;
        }
        if (depth != 0) return false;
      } else {
        break;
      }
    }
    return true;
  }

  bool at_end() { return skip_cfws() && i == s.size(); }

  bool take(char c) {
    if (!skip_cfws() || i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  }

  // A run of digits (at most `max` of them, at least `min`); nothing when the run is longer.
  std::optional<int> number(std::size_t min, std::size_t max) {
    if (!skip_cfws()) return std::nullopt;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::size_t n = i - start;
    if (n < min || n > max) return std::nullopt;
    int v = 0;
    for (std::size_t k = start; k < i; ++k) v = v * 10 + (s[k] - '0');
    return v;
  }

  std::string_view word() {
    if (!skip_cfws()) return {};
    std::size_t start = i;
    while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
    return s.substr(start, i - start);
  }
};

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if ((a[k] | 0x20) != (b[k] | 0x20)) return false;
  return true;
}

constexpr std::string_view DAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int month, int year) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Minutes east of UTC of an alphabetic zone. Military letters and unknown names carry no reliable
// offset and count as -0000 (section 4.3).
int named_zone(std::string_view z) {
  static constexpr std::pair<std::string_view, int> zones[] = {
      {"UT", 0},        {"GMT", 0},       {"EST", -5 * 60}, {"EDT", -4 * 60}, {"CST", -6 * 60},
      {"CDT", -5 * 60}, {"MST", -7 * 60}, {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60},
  };
  for (const auto& [name, offset] : zones)
    if (same_word(z, name)) return offset;
  return 0;
}

}  // namespace

std::string rfc5322_date_text(std::string_view raw) {
  Tokens t{raw};
  std::size_t mark = t.i;
  std::string_view first = t.word();
  if (!first.empty()) {
    bool day_name = false;
    for (auto d : DAYS) day_name = day_name || same_word(first, d);
    if (!day_name || !t.take(',')) return "";
  } else {
    t.i = mark;
  }
  auto day = t.number(1, 2);
  if (!day) return "";
  std::string_view month_name = t.word();
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (same_word(month_name, MONTHS[m])) month = m + 1;
  if (month == 0) return "";
  auto year = t.number(2, 9);
  if (!year) return "";
  std::size_t year_digits = 0;
  for (std::size_t k = t.i; k > 0 && raw[k - 1] >= '0' && raw[k - 1] <= '9'; --k) ++year_digits;
  if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;
  else if (year_digits == 3) *year += 1900;
  auto hour = t.number(1, 2);
  if (!hour || !t.take(':')) return "";
  auto minute = t.number(1, 2);
  if (!minute) return "";
  int second = 0;
  mark = t.i;
  if (t.take(':')) {
    auto s = t.number(1, 2);
    if (!s) return "";
    second = *s;
  } else {
    t.i = mark;
  }
  if (*year > 9999 || *day < 1 || *day > days_in(month, *year) || *hour > 23 || *minute > 59 || second > 60) return "";
  if (second == 60) second = 59;  // a leap second stays within its minute

  int offset = 0;  // a missing zone counts as -0000
  if (!t.skip_cfws()) return "";
  if (t.i < raw.size() && (raw[t.i] == '+' || raw[t.i] == '-')) {
    bool minus = raw[t.i++] == '-';
    std::size_t start = t.i;
    while (t.i < raw.size() && raw[t.i] >= '0' && raw[t.i] <= '9') ++t.i;
    if (t.i - start != 4) return "";
    int hh = (raw[start] - '0') * 10 + (raw[start + 1] - '0');
    int mm = (raw[start + 2] - '0') * 10 + (raw[start + 3] - '0');
    if (hh > 23 || mm > 59) return "";
    offset = (minus ? -1 : 1) * (hh * 60 + mm);
  } else if (t.i < raw.size()) {
    std::string_view zone = t.word();
    if (zone.empty() || zone.size() > 5) return "";
    offset = named_zone(zone);
  }
  if (!t.at_end()) return "";

  char buf[128];  // room for any int, which the checks above already bound
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", *year, month, *day, *hour, *minute, second);
  std::string out = buf;
  if (offset == 0) return out + "Z";
  int a = offset < 0 ? -offset : offset;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', a / 60, a % 60);
  return out + buf;
}

}  // namespace brindlex::mime_detail
