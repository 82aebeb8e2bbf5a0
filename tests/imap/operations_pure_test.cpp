/*
 * Checks the steps around an IMAP conversation that need no server: LIST entries become folder
 * infos, an order and a special folder, dates and criteria become SEARCH text, and FETCH items
 * become message rows. Small builders stand in for the parsed responses, and tables of cases pair
 * each input with its exact result. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "mail/imap/operations.h"
#include "mail/imap/special_folders.h"
#include "mail/mime/mime.h"

// Search criteria below name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brindlex {
namespace {

// Builds a LIST entry as if already parsed. The noselect flag comes from its own argument, not
// from the attributes, and the delimiter is "/" even for names that use dots, so a case without a
// delimiter has to reset it.
imap::ListEntry entry(std::string name, std::vector<std::string> attributes = {}, bool noselect = false) {
  imap::ListEntry e;
  e.name = std::move(name);
  e.attributes = std::move(attributes);
  e.noselect = noselect;
  e.delimiter = "/";
  return e;
}

// Converts each raw name before sorting, so the result shows both the conversion's renaming and
// the comparator's order.
std::vector<std::string> sorted_names(const std::vector<std::string>& raw) {
  std::vector<FolderInfo> folders;
  for (const auto& n : raw) folders.push_back(folder_info_from_list_entry(entry(n)));
  std::stable_sort(folders.begin(), folders.end(), folder_order);
  std::vector<std::string> out;
  for (const auto& f : folders) out.push_back(f.name);
  return out;
}

TEST(FolderList, InboxFirstThenBytes) {
  // Only the whole name INBOX goes to the front. "inbox.old" sorts by its bytes, and its small "i"
  // (0x69) puts it after "Sent" (0x53).
  EXPECT_EQ(sorted_names({"Sent", "INBOX", "Archive", "inbox.old"}),
            (std::vector<std::string>{"INBOX", "Archive", "Sent", "inbox.old"}));
  // "Inbox" matches in any case and comes out as "INBOX", while "Inbox.Archive" keeps its spelling
  // and its place between "&" (0x26) and "Z" (0x5A).
  EXPECT_EQ(sorted_names({"Inbox.Archive", "Inbox", "&MLQw33ux-", "Zeta"}),
            (std::vector<std::string>{"INBOX", "&MLQw33ux-", "Inbox.Archive", "Zeta"}));
  // "INBOX." is not the inbox either. It leads only because "." (0x2E) is below "/" (0x2F), and
  // "a" precedes "ab" as its prefix.
  EXPECT_EQ(sorted_names({"ab", "a", "INBOX/Sent", "INBOX."}),
            (std::vector<std::string>{"INBOX.", "INBOX/Sent", "a", "ab"}));
  // Bytes compare unsigned: raw UTF-8 sorts after ASCII.
  EXPECT_EQ(sorted_names({"ゴミ箱", "zz"}), (std::vector<std::string>{"zz", "ゴミ箱"}));
}

TEST(FolderList, InfoFromEntry) {
  auto inbox = folder_info_from_list_entry(entry("inbox"));
  EXPECT_EQ(inbox.name, "INBOX");
  EXPECT_EQ(inbox.display_name, "INBOX");
  auto jp = folder_info_from_list_entry(entry("INBOX/&ZeVnLIqe-", {"\\HasNoChildren"}));
  // The name stays in its wire form, as commands to the server need it. Only the display name is
  // decoded.
  EXPECT_EQ(jp.name, "INBOX/&ZeVnLIqe-");
  EXPECT_EQ(jp.display_name, "INBOX/日本語");
  EXPECT_TRUE(jp.selectable);
  EXPECT_EQ(jp.delimiter, "/");
  auto parent = entry("Work", {"\\HasChildren"}, true);
  parent.delimiter.reset();
  auto p = folder_info_from_list_entry(parent);
  EXPECT_FALSE(p.selectable);
  EXPECT_FALSE(p.delimiter);
  // Drops the unselectable parent and keeps the entries' own order: INBOX is not moved to the
  // front here.
  EXPECT_EQ(selectable_folder_names({parent, entry("Work/a"), entry("INBOX")}),
            (std::vector<std::string>{"Work/a", "INBOX"}));
}

// List order decides, not the kind of match: a name containing a role's word beats a later entry
// with the exact attribute. Attributes match whole and in any case, and the result is the raw
// name, not the decoded one.
TEST(SpecialFolders, FirstEntryPassingAnyTestWins) {
  struct Case {
    const char* what;
    std::vector<imap::ListEntry> entries;
    SpecialFolderRole role;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"name before a later attribute", {entry("Archive"), entry("Everything", {"\\All"})},
       SpecialFolderRole::Archive, "Archive"},
      {"attribute only", {entry("INBOX"), entry("Deleted Items", {"\\Trash"})}, SpecialFolderRole::Trash,
       "Deleted Items"},
      {"no attribute, no word", {entry("INBOX"), entry("Deleted Items")}, SpecialFolderRole::Trash, std::nullopt},
      {"attribute in capitals", {entry("Bulk", {"\\JUNK"})}, SpecialFolderRole::Junk, "Bulk"},
      {"attribute in small letters", {entry("Bulk", {"\\junk"})}, SpecialFolderRole::Junk, "Bulk"},
      {"whole attribute only", {entry("Bulk", {"\\Junky"})}, SpecialFolderRole::Junk, std::nullopt},
      {"decoded Japanese word", {entry("&j,dg0TDhMPww6w-")}, SpecialFolderRole::Junk, "&j,dg0TDhMPww6w-"},
      {"user folder first", {entry("spam-rules"), entry("Junk", {"\\Junk"})}, SpecialFolderRole::Junk,
       "spam-rules"},
      {"not selectable still chosen", {entry("Trash", {}, true)}, SpecialFolderRole::Trash, "Trash"},
      {"substring of a path", {entry("INBOX.Trash")}, SpecialFolderRole::Trash, "INBOX.Trash"},
      {"Gmail all mail by name", {entry("[Gmail]/All Mail")}, SpecialFolderRole::Archive, "[Gmail]/All Mail"},
      {"Unicode lower-casing of the raw name", {entry("ÉSPAM")}, SpecialFolderRole::Junk, "ÉSPAM"},
      {"drafts by name", {entry("Draft-archive"), entry("Entwürfe", {"\\Drafts"})}, SpecialFolderRole::Drafts,
       "Draft-archive"},
      {"drafts in Japanese", {entry("&Tgtm+DBN-")}, SpecialFolderRole::Drafts, "&Tgtm+DBN-"},
      {"base attribute never selects", {entry("X", {}, true)}, SpecialFolderRole::Archive, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(imap_find_special_folder(c.entries, c.role), c.found) << c.what;
}

TEST(Search, SinceDates) {
  // The month must be 1 to 12, but the day is only parsed as an unsigned 32-bit number: 0 and
  // 4294967295 pass, 4294967296 overflows. One plus sign is accepted before month or day, not
  // before the year. An empty or fourth part rejects the date.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2024-03-05", "5-Mar-2024"},   {"2024-3-5", "5-Mar-2024"},     {"2024-+03-05", "5-Mar-2024"},
      {"2024-03-00", "0-Mar-2024"},   {"0099-12-31", "31-Dec-0099"},  {"2024-01-+1", "1-Jan-2024"},
      {"2024-13-01", std::nullopt},   {"2024-03", std::nullopt},      {"2024-03-05-", std::nullopt},
      {"2024-0x3-05", std::nullopt},  {"24a-03-05", std::nullopt},    {"-03-05", std::nullopt},
      {"2024-00-05", std::nullopt},   {"2024--05", std::nullopt},     {"2024-++3-05", std::nullopt},
      {"2024-03-4294967296", std::nullopt}, {"2024-03-4294967295", "4294967295-Mar-2024"},
      {"+2024-03-05", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(imap_since_date(in), out) << in;
}

TEST(Search, QueryFromCriteria) {
  struct Case {
    SearchCriteria criteria;
    std::string query;
  };
  // Empty texts, an unreadable date and a false unseen add no term, and ALL stands in when none is
  // left. Blanks count as text. Quotes and backslashes are escaped so that they cannot end the
  // quoted string early.
  const std::vector<Case> cases = {
      {{}, "ALL"},
      {{.text = "", .from = "", .subject = "", .since = "bogus", .unseen = false}, "ALL"},
      {{.since = "2024-03-05", .unseen = true}, "UNSEEN SINCE 5-Mar-2024"},
      {{.subject = "report", .since = "2024-03-05", .unseen = true}, "SUBJECT \"report\" UNSEEN SINCE 5-Mar-2024"},
      {{.text = "x", .subject = "report", .since = "2024-03-05", .unseen = true},
       "TEXT \"x\" SUBJECT \"report\" UNSEEN SINCE 5-Mar-2024"},
      {{.from = "bob@example.com", .unseen = false}, "FROM \"bob@example.com\""},
      {{.text = "a\"b\\c"}, R"(TEXT "a\"b\\c")"},
      {{.text = "  "}, "TEXT \"  \""},
  };
  for (const auto& c : cases) EXPECT_EQ(imap_search_query(c.criteria), c.query);
}

imap::FetchItem item(std::optional<uint32_t> uid, std::vector<std::string> flags, std::optional<std::string> header) {
  imap::FetchItem f;
  f.uid = uid;
  f.flags = std::move(flags);
  // The key has no PEEK, since servers answer a BODY.PEEK[HEADER] request with BODY[HEADER].
  // Without a header the item has no section at all, not an empty one.
  if (header) f.sections.emplace_back("BODY[HEADER]", *header);
  return f;
}

TEST(ListRows, MetaFromFetchItems) {
  auto metas = collect_message_metas({
      item(7, {"\\Seen", "\\Flagged"},
           "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\r\nFrom: \"Taro\" <taro@example.jp>\r\n"
           "Date: Tue, 05 Mar 2024 09:15:00 +0900\r\n\r\n"),
      item(std::nullopt, {"\\Seen"}, std::nullopt),  // unsolicited, no UID: no row
      item(8, {}, "From: a@b.c\r\nDate: Tue, 05 Mar 2024 09:15:00 -0000\r\n\r\n"),
      item(9, {}, "Subject:\r\nFrom: Team: x@y.z, w@y.z;\r\n\r\n"),
      item(10, {}, std::nullopt),
  });
  // Five items give four rows, as the one without a UID is skipped. The assertion stops the test
  // before the indexing below could run past the end.
  ASSERT_EQ(metas.size(), 4u);
  EXPECT_EQ(metas[0], (MessageMeta{7, "日本語", "Taro", "taro@example.jp", "2024-03-05T09:15:00+09:00", true, true}));
  // A missing Subject gets the placeholder, a bare address leaves the sender's name empty, and the
  // -0000 zone is written as Z.
  EXPECT_EQ(metas[1], (MessageMeta{8, "(件名なし)", "", "a@b.c", "2024-03-05T09:15:00Z", false, false}));
  // A Subject that is present but empty stays empty, unlike a missing one. From a group address,
  // the first member is taken.
  EXPECT_EQ(metas[2].subject, "");
  EXPECT_EQ(metas[2].from_addr, "x@y.z");
  EXPECT_EQ(metas[2].date, "");
  // A UID alone is enough for a row, even without any header.
  EXPECT_EQ(metas[3].uid, 10u);
  EXPECT_EQ(metas[3].subject, "(件名なし)");
}

}  // namespace
}  // namespace brindlex
