/*
 * Produces message lists from header data, either the last messages of a folder by sequence number
 * or the matches of a search by UID. For a search, criteria become terms, terms become the pieces
 * of one command, and the UIDs found are cut to the limit before a single fetch. Both ways turn
 * fetched items into metadata and sort it by falling UID. Each operation opens its own connection,
 * and a failed step returns at once with its text.
 */
#include <array>
#include <algorithm>
#include <charconv>
#include <set>

#include "mail/imap/imap.h"
#include "mail/imap/operations.h"
#include "mail/imap/session.h"
#include "mail/imap/special_folders.h"
#include "mail/mime/mime.h"

namespace brindlex {

namespace {

// Indexed by month minus 1. IMAP dates need these English names, so locale formatting would not
// do.
constexpr std::array<const char*, 12> IMAP_MONTH_NAMES = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void sort_newest_first(std::vector<MessageMeta>& metas) {
  // The order of FETCH responses is up to the server, so the list is sorted here.
  std::stable_sort(metas.begin(), metas.end(), [](const MessageMeta& a, const MessageMeta& b) { return a.uid > b.uid; });
}

// An optional single "+" and one or more ASCII digits, fitting in T.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // Just one sign is removed: "+7" gives 7, while "++7" fails the digit check below.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for T is refused, not cut: 4294967296 read as uint32_t gives nullopt.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

Result<std::vector<uint32_t>> run_search(ImapSession& s, const std::vector<SearchTerm>& terms) {
  return s.uid_search(imap_search_pieces(terms, s.announced_capability("LITERAL+")));
}

bool is_ascii(std::string_view text) {
  // Without the cast, bytes from 0x80 up could be negative and pass as ASCII.
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The shared tail of both searches: the highest L UIDs, fetched in one UID FETCH.
Result<std::vector<MessageMeta>> fetch_metas_by_uid(ImapSession& s, const std::vector<uint32_t>& found,
                                                    uint32_t limit) {
  // Drops duplicates and puts the highest UID first, so cutting the end off keeps the newest.
  std::set<uint32_t, std::greater<>> uids(found.begin(), found.end());
  // UID FETCH needs at least one number, so an empty result is answered without it.
  if (uids.empty()) {
    s.logout();
    return std::vector<MessageMeta>{};
  }
  // A limit of 0 counts as 1. With 3, 9 and 5 found and a limit of 2, the set becomes "9,5".
  std::size_t keep = std::min<std::size_t>(uids.size(), std::max<uint32_t>(limit, 1));
  std::string set;
  std::size_t n = 0;
  for (uint32_t u : uids) {
    if (n++ == keep) break;
    if (!set.empty()) set.push_back(',');
    set += std::to_string(u);
  }
  auto items = s.uid_fetch(set, HEADER_FETCH_ITEMS);
  if (!items) return fail(fill_text(TEXT_HEADERS_FETCH_FAILED, {items.error()}));
  auto metas = collect_message_metas(*items);
  s.logout();
  sort_newest_first(metas);
  return metas;
}

Result<std::vector<MessageMeta>> search_and_fetch(const AccountConfig& account, const std::string& folder,
                                                  const std::vector<SearchTerm>& terms, uint32_t limit) {
  auto s = imap_open_folder(account, folder);
  if (!s) return fail(s.error());
  auto found = run_search(*s, terms);
  if (!found) return fail(fill_text(TEXT_SEARCH_FAILED, {found.error()}));
  return fetch_metas_by_uid(*s, *found, limit);
}

}  // namespace

// Turns a year-month-day date into IMAP's form: "2024-03-05" gives "5-Mar-2024". Text that does
// not split into exactly three pieces gives nullopt, and the month is range-checked because it
// indexes the name table.
std::optional<std::string> imap_since_date(std::string_view since) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    auto dash = since.find('-', start);
    // The last piece runs to the end of the text. Doubled dashes give an empty piece, so
    // "2024--05" has three pieces and fails on its month.
    pieces.push_back(since.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (pieces.size() != 3) return std::nullopt;
  auto month = parse_unsigned<uint64_t>(pieces[1]);
  auto day = parse_unsigned<uint32_t>(pieces[2]);
  if (!month || !day || *month < 1 || *month > 12) return std::nullopt;
  std::string_view year = pieces[0];
  if (year.empty() || !std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Going through a number drops the day's leading zero; the year is kept as written.
  return std::to_string(*day) + "-" + IMAP_MONTH_NAMES[*month - 1] + "-" + std::string(year);
}

// IMAP combines search keys placed side by side with AND. Empty texts add no term, unseen set to
// false means no condition rather than read messages only, and a date that cannot be converted is
// left out.
std::vector<SearchTerm> imap_search_terms(const SearchCriteria& c) {
  std::vector<SearchTerm> terms;
  if (c.text && !c.text->empty()) terms.push_back({"TEXT", *c.text});
  if (c.from && !c.from->empty()) terms.push_back({"FROM", *c.from});
  if (c.subject && !c.subject->empty()) terms.push_back({"SUBJECT", *c.subject});
  if (c.unseen.value_or(false)) terms.push_back({"UNSEEN", std::nullopt});
  if (c.since)
    if (auto d = imap_since_date(*c.since)) terms.push_back({"SINCE " + *d, std::nullopt});
  return terms;
}

std::string imap_search_text(const std::vector<SearchTerm>& terms) {
  // SEARCH needs at least one key, so no terms means every message.
  if (terms.empty()) return "ALL";
  std::string out;
  for (const auto& t : terms) {
    if (!out.empty()) out.push_back(' ');
    out += t.key;
    if (t.text) out += " " + imap_quoted(*t.text);
  }
  return out;
}

// Quoted strings are 7-bit and a search without CHARSET is US-ASCII: servers that hold to this
// (Cyrus) find nothing for raw UTF-8 in quotes.
std::vector<std::string> imap_search_pieces(const std::vector<SearchTerm>& terms, bool literal_plus) {
  // Pure ASCII goes out as one piece without CHARSET; a single other byte in one term switches the
  // whole command to UTF-8.
  bool ascii = std::ranges::all_of(terms, [](const SearchTerm& t) { return !t.text || is_ascii(*t.text); });
  if (ascii) return {imap_search_text(terms)};
  std::vector<std::string> pieces;
  std::string line = "CHARSET UTF-8";
  for (const auto& t : terms) {
    line += " " + t.key;
    if (!t.text) continue;
    if (is_ascii(*t.text)) {
      line += " " + imap_quoted(*t.text);
      continue;
    }
    // The size counts bytes, not characters: "é" announces 2. With the plus sign the literal may
    // follow at once; without it the client has to wait for the server's go-ahead.
    line += " {" + std::to_string(t.text->size()) + (literal_plus ? "+}" : "}");
    // Command text and literal bytes alternate. FROM "é" followed by UNSEEN, with literal_plus,
    // gives "CHARSET UTF-8 FROM {2+}", then "é", then " UNSEEN".
    pieces.push_back(std::move(line));
    pieces.push_back(*t.text);
    line.clear();
  }
  // Added even when empty, as after a closing literal, so that the list ends with command text and
  // its count is odd.
  pieces.push_back(std::move(line));
  return pieces;
}

std::string imap_search_query(const SearchCriteria& criteria) { return imap_search_text(imap_search_terms(criteria)); }

std::optional<MessageMeta> imap_meta_from_fetch(const imap::FetchItem& item) {
  // The UID is what later operations name the message by, so an item without one yields no entry.
  if (!item.uid) return std::nullopt;
  MessageMeta m;
  m.uid = *item.uid;
  m.seen = item.has_flag("\\Seen");
  m.flagged = item.has_flag("\\Flagged");
  const std::string* header = item.section("BODY[HEADER]");
  // The header block is accepted under either of the two names it can be fetched by.
  if (!header) header = item.section("RFC822.HEADER");
  // An item without a header section is read as an empty header block (never a null buffer).
  auto parsed = mime_parse_headers(header ? std::string_view(*header) : std::string_view(""));
  // Unreadable headers do not hide the message: it is listed with its UID, its flags and the
  // placeholder subject.
  if (!parsed) {
    m.subject = NO_SUBJECT_TEXT;
    return m;
  }
  auto [name, addr] = first_from_address(parsed->from);
  m.from_name = std::move(name);
  m.from_addr = std::move(addr);
  m.subject = parsed->subject ? *parsed->subject : std::string(NO_SUBJECT_TEXT);
  m.date = parsed->date;
  return m;
}

std::vector<MessageMeta> collect_message_metas(const std::vector<imap::FetchItem>& items) {
  std::vector<MessageMeta> out;
  for (const auto& item : items)
    if (auto m = imap_meta_from_fetch(item)) out.push_back(std::move(*m));
  return out;
}

Result<std::vector<MessageMeta>> imap_list_messages(const AccountConfig& account, const std::string& folder,
                                                    uint32_t limit) {
  SelectInfo info;
  // Opening the folder also fills info, whose exists count gives the highest sequence number.
  auto s = imap_open_folder(account, folder, &info);
  if (!s) return fail(s.error());
  uint32_t n = info.exists;
  // An empty folder has no valid sequence range, so nothing is fetched.
  if (n == 0) {
    s->logout();
    return std::vector<MessageMeta>{};
  }
  uint32_t l = std::max<uint32_t>(limit, 1);
  // With 100 messages and a limit of 20 the range is 81:100; with 5 it is 1:5. The comparison
  // keeps the unsigned subtraction from wrapping.
  uint32_t first = n >= l ? n - l + 1 : 1;
  auto items = s->fetch(std::to_string(first) + ":" + std::to_string(n), HEADER_FETCH_ITEMS);
  if (!items) return fail(fill_text(TEXT_HEADERS_FETCH_FAILED, {items.error()}));
  auto metas = collect_message_metas(*items);
  s->logout();
  sort_newest_first(metas);
  return metas;
}

Result<std::vector<MessageMeta>> imap_search(const AccountConfig& account, const std::string& folder,
                                             const std::string& query, uint32_t limit) {
  return search_and_fetch(account, folder, {SearchTerm{"TEXT", query}}, limit);
}

Result<std::vector<MessageMeta>> imap_advanced_search(const AccountConfig& account, const std::string& folder,
                                                      const SearchCriteria& criteria, uint32_t limit) {
  // Without usable criteria the terms are empty and the search matches everything, so the result
  // is the newest messages up to the limit.
  return search_and_fetch(account, folder, imap_search_terms(criteria), limit);
}

}  // namespace brindlex
