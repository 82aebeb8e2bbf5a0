// The IMAP operations against the scripted server: the exact commands they send and what they make
// of answers a real server gives only rarely (refusals at each step, literals, dropped connections).
#include <gtest/gtest.h>

#include <functional>

#include "imap/imap_fake.h"
#include "mail/imap/imap.h"

// Search criteria below name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brindlex {
namespace {

using namespace brindlex::testing;
using Problems = std::vector<std::string>;

// The literal count is header.size(), a byte length, so the CRLFs inside the header are payload
// and not line ends. header("middle") is 32 bytes and gives BODY[HEADER] {32}. The closing
// parenthesis belongs to the FETCH list and so stands outside the count.
std::string fetch_line(int seq, int uid, const std::string& flags, const std::string& header) {
  return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags + ") BODY[HEADER] {" +
         std::to_string(header.size()) + "}\r\n" + header + ")";
}

// The empty line at the end closes the header block. Callers put the text they want to recognise a
// row by into the subject.
std::string header(const std::string& subject) { return "Subject: " + subject + "\r\nFrom: a@b.c\r\n\r\n"; }

// Keeps the order of the rows, so comparing the result with a fixed vector checks order and
// duplicates as well as membership.
std::vector<uint32_t> uids(const std::vector<MessageMeta>& metas) {
  std::vector<uint32_t> out;
  for (const auto& m : metas) out.push_back(m.uid);
  return out;
}

// The server sends Sent, Inbox, Work and then the encoded name. The expected result has INBOX
// first and the rest in byte order of the raw names: "&" before "S" before "W"; sorted by the
// decoded name, 日本語 would come last. Inbox is respelled INBOX, a NIL delimiter becomes nullopt,
// and \Noselect turns the last field false.
TEST(FakeFolders, ListTakesLiteralsAndPutsInboxFirst) {
  // Tags count up from the login, which takes a1, so the first command of an operation is a2. The
  // number given to logout() is the next free tag, here 3. Adding a command to a script means
  // renumbering everything behind it.
  FakeTlsServer server(logged_in() + Script{{C, "a2 LIST \"\" *"},
                                            {S, "* LIST (\\HasNoChildren) \"/\" Sent"},
                                            {S, "* LIST (\\HasNoChildren) \"/\" Inbox"},
                                            {S, "* LIST (\\Noselect \\HasChildren) NIL {4}\r\nWork"},
                                            {S, "* LIST (\\HasNoChildren) \"/\" {10}\r\n&ZeVnLIqe-"},
                                            {S, "a2 OK List completed."}} +
                       logout(3));
  auto folders = imap_list_folders(fake_account(server.port()));
  // ASSERT rather than EXPECT, because the next lines dereference the result. The streamed error()
  // is evaluated just when the assertion fails, so it is not read from a success.
  ASSERT_TRUE(folders.has_value()) << folders.error();
  EXPECT_EQ(*folders, (std::vector<FolderInfo>{{"INBOX", "INBOX", "/", true},
                                               {"&ZeVnLIqe-", "日本語", "/", true},
                                               {"Sent", "Sent", "/", true},
                                               {"Work", "Work", std::nullopt, false}}));
  // An empty list means the conversation followed the script through to the LOGOUT. A correct
  // result reached with different commands still fails here.
  EXPECT_EQ(server.finish(), Problems{});
}

// A LIST answered by OK without a single row is a success with an empty vector. The session still
// ends with a regular LOGOUT, now as a3.
TEST(FakeFolders, EmptyListIsNotAnError) {
  FakeTlsServer server(logged_in() + Script{{C, "a2 LIST \"\" *"}, {S, "a2 OK List completed."}} + logout(3));
  auto folders = imap_list_folders(fake_account(server.port()));
  ASSERT_TRUE(folders.has_value());
  EXPECT_TRUE(folders->empty());
  EXPECT_EQ(server.finish(), Problems{});
}

// Four outcomes side by side. Parent is \Noselect and gets no STATUS at all; Parent.Child answers
// without UNSEEN and counts as 0; Refused answers NO and is left out while the loop goes on; the
// last one has its name sent back as a literal. STATUS uses the server's spelling "Inbox", yet the
// result says INBOX. Commands and results follow the order of the LIST rows, unlike the sorted
// folder list.
TEST(FakeFolders, UnreadCountsSkipWhatCannotBeCounted) {
  FakeTlsServer server(logged_in() + Script{{C, "a2 LIST \"\" *"},
                                            {S, "* LIST (\\HasNoChildren) \".\" Inbox"},
                                            {S, "* LIST (\\Noselect \\HasChildren) \".\" Parent"},
                                            {S, "* LIST (\\HasNoChildren) \".\" Parent.Child"},
                                            {S, "* LIST (\\HasNoChildren) \".\" Refused"},
                                            {S, "* LIST (\\HasNoChildren) \".\" {10}\r\n&MLQw33ux-"},
                                            {S, "a2 OK done"},
                                            {C, "a3 STATUS \"Inbox\" (UNSEEN)"},
                                            {S, "* STATUS \"Inbox\" (UNSEEN 7)"},
                                            {S, "a3 OK done"},
                                            {C, "a4 STATUS \"Parent.Child\" (UNSEEN)"},
                                            {S, "* STATUS \"Parent.Child\" (MESSAGES 4)"},
                                            {S, "a4 OK done"},
                                            {C, "a5 STATUS \"Refused\" (UNSEEN)"},
                                            {S, "a5 NO [NONEXISTENT] Mailbox doesn't exist"},
                                            {C, "a6 STATUS \"&MLQw33ux-\" (UNSEEN)"},
                                            {S, "* STATUS {10}\r\n&MLQw33ux- (UNSEEN 2)"},
                                            {S, "a6 OK done"}} +
                       logout(7));
  auto counts = imap_unread_counts(fake_account(server.port()));
  ASSERT_TRUE(counts.has_value()) << counts.error();
  EXPECT_EQ(*counts, (std::vector<UnreadCount>{{"INBOX", 7}, {"Parent.Child", 0}, {"&MLQw33ux-", 2}}));
  EXPECT_EQ(server.finish(), Problems{});
}

// A dropped connection differs from a refused STATUS: it ends the loop. INBOX was already counted
// and is returned as a success, Later has no count, and no STATUS for Last and no LOGOUT are
// expected since nobody is there to answer.
TEST(FakeFolders, UnreadCountsKeepWhatCameBeforeABreak) {
  FakeTlsServer server(logged_in() + Script{{C, "a2 LIST \"\" *"},
                                            {S, "* LIST () \".\" INBOX"},
                                            {S, "* LIST () \".\" Later"},
                                            {S, "* LIST () \".\" Last"},
                                            {S, "a2 OK done"},
                                            {C, "a3 STATUS \"INBOX\" (UNSEEN)"},
                                            {S, "* STATUS INBOX (UNSEEN 1)"},
                                            {S, "a3 OK done"},
                                            {C, "a4 STATUS \"Later\" (UNSEEN)"},
                                            close_connection()});
  auto counts = imap_unread_counts(fake_account(server.port()));
  ASSERT_TRUE(counts.has_value()) << counts.error();
  EXPECT_EQ(*counts, (std::vector<UnreadCount>{{"INBOX", 1}}));
  EXPECT_EQ(server.finish(), Problems{});
}

// Names come in two forms. A name typed for a new folder is encoded to modified UTF-7, where "&"
// itself becomes "&-"; the name of an existing folder is already in the server's form and must go
// out unchanged, or its "&" would be encoded a second time.
TEST(FakeFolders, NamesOnTheWire) {
  struct Case {
    const char* what;
    // One signature for operations with different arguments: each lambda fixes its own and leaves
    // just the account open. The account can't be fixed here because its port is known only once
    // the server of that case runs.
    std::function<Status(const AccountConfig&)> op;
    std::string line;
  };
  // In the rename case the quote in the target is plain ASCII, so it ends one encoded run and
  // starts another after it. The backslash before it comes from IMAP quoting, applied on top of
  // the encoding. The target doesn't inherit "Work/" from the source.
  const std::vector<Case> cases = {
      {"create encodes", [](auto& a) { return imap_create_folder(a, "ゴミ箱"); }, "a2 CREATE \"&MLQw33ux-\""},
      {"create escapes the ampersand", [](auto& a) { return imap_create_folder(a, "a&b"); }, "a2 CREATE \"a&-b\""},
      {"delete sends the raw name", [](auto& a) { return imap_delete_folder(a, "&MLQw33ux-"); },
       "a2 DELETE \"&MLQw33ux-\""},
      {"rename: raw source, encoded top-level target",
       [](auto& a) { return imap_rename_folder(a, "Work/Old", "新\"しい"); }, R"(a2 RENAME "Work/Old" "&ZbA-\"&MFcwRA-")"},
  };
  for (const auto& c : cases) {
    // A new server for each case, since a script describes one connection from greeting to end.
    // All these operations send a single command, so the OK is always a2 and the LOGOUT a3.
    FakeTlsServer server(logged_in() + Script{{C, c.line}, {S, "a2 OK done"}} + logout(3));
    auto r = c.op(fake_account(server.port()));
    EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error();
    EXPECT_EQ(server.finish(), Problems{}) << c.what;
  }
}

// An operation run for its error text: empty when it succeeded.
using Op = std::function<std::string(const AccountConfig&)>;
// Reduces a result to its error text and drops the value, so operations with different result
// types fit into one Op. An unexpected success gives "" and can't match a case below, as none of
// them expects an empty text.
template <class T>
std::string error_of(const Result<T>& r) {
  return r.has_value() ? "" : r.error();
}
// The same for operations that return no value, with error() again read just on failure.
std::string error_of(const Status& r) { return r.has_value() ? "" : r.error(); }

// Takes the place of the LIST exchange as a2, so whatever follows it starts at a3. The attributes
// are deliberately uneven in letter case: \JUNK still has to lead to Bulk. No folder is marked
// \Archive; archiving is expected to go to Everything, the one marked \all.
const Script kListSpecial = {{C, "a2 LIST \"\" *"},
                             {S, "* LIST (\\HasNoChildren) \".\" INBOX"},
                             {S, "* LIST (\\HasNoChildren \\Trash) \".\" Deleted"},
                             {S, "* LIST (\\HasNoChildren \\JUNK) \".\" Bulk"},
                             {S, "* LIST (\\HasNoChildren \\all) \".\" Everything"},
                             {S, "a2 OK done"}};

// The expected text is the operation's own Japanese prefix plus the reason. NO turns into "No
// Response: ", BAD into "Bad Response: ", a dropped connection into "Connection Lost", and a NO
// without words into "no explanation given". The prefix names the step that failed, so one
// operation can end in different texts: trash fails with one for the listing, another for the
// move.
TEST(FakeFailures, EachStepGivesItsText) {
  struct Case {
    const char* what;
    Op op;
    Script after_login;  // the script ends where the server refuses or drops
    std::string text;
  };
  // Wrappers for operations that several cases share. Their fixed UIDs and folders reappear in the
  // scripts: 4821 for flags and moves, 9 for the moves to special folders.
  auto seen = [](auto& a) { return error_of(imap_set_seen(a, "INBOX", 4821, true)); };
  auto flagged = [](auto& a) { return error_of(imap_set_flagged(a, "INBOX", 4821, false)); };
  auto move = [](auto& a) { return error_of(imap_move_message(a, "INBOX", 4821, "Archive")); };
  auto list = [](auto& a) { return error_of(imap_list_messages(a, "INBOX", 50)); };
  auto search = [](auto& a) { return error_of(imap_search(a, "INBOX", "x", 50)); };
  auto spam = [](auto& a) { return error_of(imap_report_spam(a, "INBOX", 9)); };
  auto archive = [](auto& a) { return error_of(imap_archive_message(a, "INBOX", 9)); };
  auto trash = [](auto& a) { return error_of(imap_move_to_trash(a, "INBOX", 9)); };
  // The source folder is the trash of kListSpecial itself, which switches imap_move_to_trash from
  // moving to deleting for good: STORE \Deleted, then an expunge.
  auto purge = [](auto& a) { return error_of(imap_move_to_trash(a, "Deleted", 9)); };
  // The first argument of select_ok is the tag number and the last the message count. SELECT is a2
  // when it comes right after the login and a3 when a LIST went before it, hence two versions for
  // INBOX.
  const Script select = select_ok(2, "\"INBOX\"", 3);
  const Script select3 = select_ok(3, "\"INBOX\"", 3);
  const Script select_deleted = select_ok(3, "\"Deleted\"", 3);
  // How far each script runs shows where an operation stops. A line break in a folder name fails
  // before the first command, but one in a search term fails after SELECT, so those scripts hold
  // the SELECT exchange. The special moves list first and select later, so a folder that isn't
  // found leaves nothing selected. A refused UID MOVE is reported as it is, with no COPY tried.
  // One name that isn't UTF-8 fails the whole listing.
  const std::vector<Case> cases = {
      {"folders: LIST refused", [](auto& a) { return error_of(imap_list_folders(a)); },
       {{C, "a2 LIST \"\" *"}, {S, "a2 NO [SERVERBUG] Internal error"}},
       "フォルダ一覧の取得に失敗しました: No Response: [SERVERBUG] Internal error"},
      {"folders: name not UTF-8", [](auto& a) { return error_of(imap_list_folders(a)); },
       {{C, "a2 LIST \"\" *"}, {S, "* LIST () \"/\" \"caf\xE9\""}, {S, "a2 OK done"}},
       "フォルダ一覧の取得に失敗しました: Unable to parse data as UTF-8 text"},
      {"unread: LIST BAD", [](auto& a) { return error_of(imap_unread_counts(a)); },
       {{C, "a2 LIST \"\" *"}, {S, "a2 BAD Error in IMAP command"}},
       "フォルダ一覧の取得に失敗しました: Bad Response: Error in IMAP command"},
      {"create refused", [](auto& a) { return error_of(imap_create_folder(a, "X")); },
       {{C, "a2 CREATE \"X\""}, {S, "a2 NO [ALREADYEXISTS] Mailbox already exists"}},
       "フォルダ作成に失敗しました: No Response: [ALREADYEXISTS] Mailbox already exists"},
      {"delete refused", [](auto& a) { return error_of(imap_delete_folder(a, "X")); },
       {{C, "a2 DELETE \"X\""}, {S, "a2 NO"}}, "フォルダ削除に失敗しました: No Response: no explanation given"},
      {"delete: LF in the name sends nothing", [](auto& a) { return error_of(imap_delete_folder(a, "X\r\nY")); }, {},
       "フォルダ削除に失敗しました: Invalid character in input: '\\r'"},
      {"rename dropped", [](auto& a) { return error_of(imap_rename_folder(a, "A", "B")); },
       {{C, "a2 RENAME \"A\" \"B\""}, close_connection()}, "フォルダ名の変更に失敗しました: Connection Lost"},
      {"seen: SELECT refused", seen, {{C, "a2 SELECT \"INBOX\""}, {S, "a2 NO Mailbox doesn't exist: INBOX"}},
       "フォルダ選択に失敗しました (INBOX): No Response: Mailbox doesn't exist: INBOX"},
      {"seen: STORE refused", seen,
       select + Script{{C, "a3 UID STORE 4821 +FLAGS (\\Seen)"}, {S, "a3 NO read-only"}},
       "フラグ更新に失敗しました: No Response: read-only"},
      {"star: STORE BAD", flagged,
       select + Script{{C, "a3 UID STORE 4821 -FLAGS (\\Flagged)"}, {S, "a3 BAD bad"}},
       "スター更新に失敗しました: Bad Response: bad"},
      {"move without MOVE", move, select + Script{{C, "a3 UID MOVE 4821 \"Archive\""}, {S, "a3 BAD Unknown command"}},
       "移動に失敗しました: Bad Response: Unknown command"},
      {"list: FETCH refused", list,
       select + Script{{C, "a3 FETCH 1:3 (UID FLAGS BODY.PEEK[HEADER])"}, {S, "a3 NO fetch failed"}},
       "メッセージ取得に失敗しました: No Response: fetch failed"},
      {"list: dropped inside a literal", list,
       select + Script{{C, "a3 FETCH 1:3 (UID FLAGS BODY.PEEK[HEADER])"}, {S, "* 1 FETCH (UID 1 BODY[HEADER] {50}\r\nSub"},
                       close_connection()},
       "メッセージ取得に失敗しました: Connection Lost"},
      {"search refused", search, select + Script{{C, "a3 UID SEARCH TEXT \"x\""}, {S, "a3 NO [BADCHARSET] no"}},
       "検索に失敗しました: No Response: [BADCHARSET] no"},
      {"search: UID FETCH refused", search,
       select + Script{{C, "a3 UID SEARCH TEXT \"x\""}, {S, "* SEARCH 5"}, {S, "a3 OK done"},
                       {C, "a4 UID FETCH 5 (UID FLAGS BODY.PEEK[HEADER])"}, {S, "a4 BAD no"}},
       "メッセージ取得に失敗しました: Bad Response: no"},
      {"search: line break sends no search", [](auto& a) { return error_of(imap_search(a, "INBOX", "a\nb", 50)); },
       select, "検索に失敗しました: Invalid character in input: '\\n'"},
      {"advanced search: line break in a criterion",
       [](auto& a) { return error_of(imap_advanced_search(a, "INBOX", SearchCriteria{.from = "x\ry"}, 50)); }, select,
       "検索に失敗しました: Invalid character in input: '\\r'"},
      {"spam: LIST refused", spam, {{C, "a2 LIST \"\" *"}, {S, "a2 NO no"}},
       "フォルダ一覧の取得に失敗しました: No Response: no"},
      {"spam: no junk folder, nothing selected", spam,
       {{C, "a2 LIST \"\" *"}, {S, "* LIST () \".\" INBOX"}, {S, "* LIST () \".\" Deleted Items"}, {S, "a2 OK"}},
       "迷惑メールフォルダが見つかりませんでした"},
      {"trash: no trash folder", trash,
       {{C, "a2 LIST \"\" *"}, {S, "* LIST () \".\" Deleted Items"}, {S, "a2 OK"}},
       "ゴミ箱フォルダが見つかりませんでした"},
      {"archive: no archive folder", archive, {{C, "a2 LIST \"\" *"}, {S, "a2 OK"}},
       "アーカイブ先フォルダが見つかりませんでした"},
      {"spam: SELECT refused", spam, kListSpecial + Script{{C, "a3 SELECT \"INBOX\""}, {S, "a3 NO gone"}},
       "フォルダ選択に失敗しました (INBOX): No Response: gone"},
      {"spam: move refused", spam, kListSpecial + select3 + Script{{C, "a4 UID MOVE 9 \"Bulk\""}, {S, "a4 NO quota"}},
       "迷惑メールへの移動に失敗しました: No Response: quota"},
      {"archive: move refused", archive,
       kListSpecial + select3 + Script{{C, "a4 UID MOVE 9 \"Everything\""}, {S, "a4 NO quota"}},
       "アーカイブに失敗しました: No Response: quota"},
      {"trash: move refused", trash,
       kListSpecial + select3 + Script{{C, "a4 UID MOVE 9 \"Deleted\""}, {S, "a4 NO quota"}},
       "ゴミ箱への移動に失敗しました: No Response: quota"},
      {"purge: STORE refused", purge,
       kListSpecial + select_deleted + Script{{C, "a4 UID STORE 9 +FLAGS (\\Deleted)"}, {S, "a4 NO no"}},
       "削除フラグの設定に失敗しました: No Response: no"},
      {"purge: EXPUNGE refused", purge,
       kListSpecial + select_deleted +
           Script{{C, "a4 UID STORE 9 +FLAGS (\\Deleted)"}, {S, "* 3 FETCH (UID 9 FLAGS (\\Deleted))"}, {S, "a4 OK"},
                  {C, "a5 UID EXPUNGE 9"}, {S, "a5 NO no"}},
       "完全削除に失敗しました: No Response: no"},
  };
  for (const auto& c : cases) {
    // The script begins with a successful login, so each case fails in the operation and not while
    // connecting.
    FakeTlsServer server(logged_in() + c.after_login);
    EXPECT_EQ(c.op(fake_account(server.port())), c.text) << c.what;
    // No LOGOUT after a failure: the server saw exactly its script.
    EXPECT_EQ(server.finish(), Problems{}) << c.what;
  }
}

// The range covers the last `limit` messages: 120 messages with limit 50 start at 120 - 50 + 1 =
// 71, and 51 start at 2. A limit of 0 counts as 1 and gives 10:10. A limit above the count starts
// at 1.
TEST(FakeLists, SequenceRangesByLimit) {
  struct Case {
    int exists;
    uint32_t limit;
    std::string set;
  };
  // The last row guards against wraparound. With one message and limit 4294967295, the plain
  // formula in unsigned 32-bit arithmetic gives 1 - 4294967295 + 1 = 3 and would ask for 3:1
  // instead of 1:1.
  for (const Case& c : std::vector<Case>{{120, 50, "71:120"}, {3, 50, "1:3"}, {10, 0, "10:10"}, {50, 50, "1:50"},
                                         {51, 50, "2:51"}, {1, 4294967295u, "1:1"}}) {
    // select_ok announces c.exists messages, and that number is the upper end of the range the
    // client has to ask for. The FETCH is answered without rows because the command is what counts
    // here.
    FakeTlsServer server(logged_in() + select_ok(2, "\"INBOX\"", c.exists) +
                         Script{{C, "a3 FETCH " + c.set + " (UID FLAGS BODY.PEEK[HEADER])"}, {S, "a3 OK done"}} +
                         logout(4));
    auto r = imap_list_messages(fake_account(server.port()), "INBOX", c.limit);
    EXPECT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(server.finish(), Problems{}) << c.set;
  }
}

// Message numbers start at 1, so a folder with no messages has no range to ask for. The LOGOUT as
// a3 proves that nothing went out between it and the SELECT. The raw folder name is selected
// without being encoded again.
TEST(FakeLists, EmptyFolderSendsNoFetch) {
  FakeTlsServer server(logged_in() + select_ok(2, "\"&MLQw33ux-\"", 0) + logout(3));
  auto r = imap_list_messages(fake_account(server.port()), "&MLQw33ux-", 50);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(server.finish(), Problems{});
}

// The rows arrive as messages 2, 3, 1 and must come back as UIDs 30, 20, 10. Between them the
// server reports EXISTS and a flag change, as it may during any command; neither may add a row or
// end the reading before the tagged a3.
TEST(FakeLists, RowsComeBackNewestFirstWhateverTheServerOrder) {
  FakeTlsServer server(logged_in() + select_ok(2, "\"INBOX\"", 3) +
                       Script{{C, "a3 FETCH 1:3 (UID FLAGS BODY.PEEK[HEADER])"},
                              {S, fetch_line(2, 20, "\\Flagged", header("middle"))},
                              {S, "* 3 EXISTS"},
                              {S, "* 1 FETCH (FLAGS (\\Seen))"},  // unsolicited: no UID, no row
                              {S, fetch_line(3, 30, "", header("newest"))},
                              {S, fetch_line(1, 10, "\\Seen", header("oldest"))},
                              {S, "a3 OK Fetch completed."}} +
                       logout(4));
  auto r = imap_list_messages(fake_account(server.port()), "INBOX", 50);
  ASSERT_TRUE(r.has_value()) << r.error();
  // Has to stop the test when it fails, since the checks below index three rows by their position.
  ASSERT_EQ(uids(*r), (std::vector<uint32_t>{30, 20, 10}));
  EXPECT_EQ((*r)[0].subject, "newest");
  // Row 1 is UID 20, sent with \Flagged alone, and row 2 is UID 10, sent with \Seen. Checking seen
  // on both shows that flags stay with their own message after the reordering.
  EXPECT_TRUE((*r)[1].flagged);
  EXPECT_FALSE((*r)[1].seen);
  EXPECT_TRUE((*r)[2].seen);
  EXPECT_EQ(server.finish(), Problems{});
}

// Covers the search command itself and the choice of UIDs for the fetch behind it. A search
// without matches, with an empty SEARCH line or with none, succeeds with an empty result and sends
// no fetch.
TEST(FakeSearch, CommandsOnTheWire) {
  struct Case {
    const char* what;
    std::function<Result<std::vector<MessageMeta>>(const AccountConfig&)> op;
    // What follows SELECT, beginning with the search as a3. Its length also decides the tag of the
    // LOGOUT below.
    Script exchange;
    std::vector<uint32_t> uids;
  };
  // In the first case the hits 3 10 7 10 with limit 2 become 10,7: the double 10 is dropped before
  // the limit applies, otherwise it would push out the 7. An empty search text is still sent as
  // TEXT "", whereas empty criteria turn into ALL.
  const std::vector<Case> cases = {
      {"highest UIDs in descending order", [](auto& a) { return imap_search(a, "INBOX", "report", 2); },
       {{C, "a3 UID SEARCH TEXT \"report\""},
        {S, "* SEARCH 3 10 7 10"},
        {S, "a3 OK done"},
        {C, "a4 UID FETCH 10,7 (UID FLAGS BODY.PEEK[HEADER])"},
        {S, fetch_line(2, 7, "", header("seven"))},
        {S, fetch_line(3, 10, "", header("ten"))},
        {S, "a4 OK done"}},
       {10, 7}},
      {"no match sends no fetch", [](auto& a) { return imap_search(a, "INBOX", "", 50); },
       {{C, "a3 UID SEARCH TEXT \"\""}, {S, "* SEARCH"}, {S, "a3 OK done"}},
       {}},
      {"quote and backslash in one TEXT term", [](auto& a) { return imap_search(a, "INBOX", "say \"hi\\", 50); },
       {{C, R"(a3 UID SEARCH TEXT "say \"hi\\")"}, {S, "a3 OK done"}},
       {}},
      {"no criteria is ALL", [](auto& a) { return imap_advanced_search(a, "INBOX", SearchCriteria{}, 50); },
       {{C, "a3 UID SEARCH ALL"}, {S, "a3 OK done"}},
       {}},
      {"criteria in their order",
       [](auto& a) {
         // Limit 0 again counts as 1, so of the hits 1 and 2 just UID 2 is fetched. UNSEEN goes
         // before SINCE, and the date 2024-03-05 is rewritten as 5-Mar-2024 without a leading
         // zero.
         return imap_advanced_search(a, "INBOX",
                                     SearchCriteria{.text = "t", .from = "f", .subject = "s", .since = "2024-03-05",
                                                    .unseen = true},
                                     0);
       },
       {{C, "a3 UID SEARCH TEXT \"t\" FROM \"f\" SUBJECT \"s\" UNSEEN SINCE 5-Mar-2024"},
        {S, "* SEARCH 1 2"},
        {S, "a3 OK done"},
        {C, "a4 UID FETCH 2 (UID FLAGS BODY.PEEK[HEADER])"},
        {S, fetch_line(2, 2, "", header("two"))},
        {S, "a4 OK done"}},
       {2}},
  };
  for (const auto& c : cases) {
    // An exchange of up to three steps holds the search alone, so the LOGOUT is a4. A longer one
    // also holds the fetch as a4 and moves the LOGOUT to a5. A new case has to fit this rule or
    // the tag will be wrong.
    FakeTlsServer server(logged_in() + select_ok(2, "\"INBOX\"", 3) + c.exchange +
                         logout(c.exchange.size() > 3 ? 5 : 4));
    auto r = c.op(fake_account(server.port()));
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
    EXPECT_EQ(uids(*r), c.uids) << c.what;
    EXPECT_EQ(server.finish(), Problems{}) << c.what;
  }
}

// Non-ASCII terms: CHARSET UTF-8 once at the start, each such term a literal; ASCII terms stay quoted.
TEST(FakeSearch, NonAsciiTermsGoAsLiterals) {
  struct Case {
    const char* what;
    // The capabilities announced at login. LITERAL+ among them decides between {9+}, where the
    // bytes follow at once, and {9}, where the client has to wait for the server's "+" line.
    std::string caps;
    std::function<Result<std::vector<MessageMeta>>(const AccountConfig&)> op;
    // client_bytes stands for the literal's raw bytes, which end without a line break of their
    // own. The rest of the command line follows as a separate client step; it is {C, ""} when the
    // literal was the last part of the command.
    Script exchange;
    std::string error;  // empty: success with no match
  };
  const std::string seikyu = "請求書";  // 9 bytes
  // The numbers in braces count UTF-8 bytes and not characters: 請求書 is 9, 田中 is 6, é is 2, and a
  // quote, 日 and a backslash make 5, with nothing escaped. A NO can also arrive in place of the
  // "+"; the client must then keep the literal to itself and report the refusal.
  const std::vector<Case> cases = {
      {"synchronising literal waits for the continuation", "IMAP4rev1 MOVE",
       [](auto& a) { return imap_search(a, "INBOX", "請求書", 50); },
       {{C, "a3 UID SEARCH CHARSET UTF-8 TEXT {9}"}, {S, "+ OK"}, client_bytes(seikyu), {C, ""},
        {S, "* SEARCH"}, {S, "a3 OK done"}}},
      {"LITERAL+ after login sends at once", "IMAP4rev1 LITERAL+ MOVE",
       [](auto& a) { return imap_search(a, "INBOX", "請求書", 50); },
       {{C, "a3 UID SEARCH CHARSET UTF-8 TEXT {9+}"}, client_bytes(seikyu), {C, ""}, {S, "* SEARCH"},
        {S, "a3 OK done"}}},
      {"literal+ in small letters counts", "IMAP4rev1 literal+",
       [](auto& a) { return imap_search(a, "INBOX", "é", 50); },
       {{C, "a3 UID SEARCH CHARSET UTF-8 TEXT {2+}"}, client_bytes("é"), {C, ""}, {S, "a3 OK done"}}},
      {"mixed criteria: only the non-ASCII texts are literals", "IMAP4rev1",
       [](auto& a) {
         // Two literals in one command without LITERAL+ mean two waits. After each one the same
         // command goes on, so " SUBJECT {6}" starts with a blank and carries no tag, and the
         // whole search remains a3.
         return imap_advanced_search(a, "INBOX",
                                     SearchCriteria{.text = "say \"hi\"", .from = "田中", .subject = "見積",
                                                    .since = "2024-03-05", .unseen = true},
                                     50);
       },
       {{C, R"(a3 UID SEARCH CHARSET UTF-8 TEXT "say \"hi\"" FROM {6})"}, {S, "+ go"}, client_bytes("田中"),
        {C, " SUBJECT {6}"}, {S, "+ go"}, client_bytes("見積"), {C, " UNSEEN SINCE 5-Mar-2024"},
        {S, "* SEARCH"}, {S, "a3 OK done"}}},
      {"quotes and backslashes inside a literal stay as typed", "IMAP4rev1 LITERAL+",
       [](auto& a) { return imap_search(a, "INBOX", "\"日\\", 50); },
       {{C, "a3 UID SEARCH CHARSET UTF-8 TEXT {5+}"}, client_bytes("\"日\\"), {C, ""}, {S, "a3 OK done"}}},
      {"BADCHARSET is the failure, with no second try", "IMAP4rev1",
       [](auto& a) { return imap_search(a, "INBOX", "請求書", 50); },
       {{C, "a3 UID SEARCH CHARSET UTF-8 TEXT {9}"}, {S, "+ OK"}, client_bytes(seikyu), {C, ""},
        {S, "a3 NO [BADCHARSET (US-ASCII)] Unsupported charset"}},
       "検索に失敗しました: No Response: [BADCHARSET (US-ASCII)] Unsupported charset"},
      {"BADCHARSET instead of the continuation", "IMAP4rev1",
       [](auto& a) { return imap_search(a, "INBOX", "請求書", 50); },
       {{C, "a3 UID SEARCH CHARSET UTF-8 TEXT {9}"}, {S, "a3 NO [BADCHARSET] no"}},
       "検索に失敗しました: No Response: [BADCHARSET] no"},
      {"a line break in a non-ASCII term sends nothing", "IMAP4rev1 LITERAL+",
       [](auto& a) { return imap_search(a, "INBOX", "請求\n書", 50); }, {},
       "検索に失敗しました: Invalid character in input: '\\n'"},
      {"the first line break counts, literal or not", "IMAP4rev1",
       [](auto& a) {
         // Terms are checked in the order in which they are sent, so the "\r" in FROM is reported
         // ahead of the "\n" in SUBJECT. All of them are checked before the first byte of the
         // search goes out; otherwise the server would be left with half a command.
         return imap_advanced_search(a, "INBOX", SearchCriteria{.from = "日\r本", .subject = "a\nb"}, 50);
       },
       {}, "検索に失敗しました: Invalid character in input: '\\r'"},
  };
  for (const auto& c : cases) {
    // A successful search is followed by LOGOUT as a4, since the parts of a command with literals
    // share one tag. After a failure the script ends at once, because no LOGOUT is sent.
    FakeTlsServer server(logged_in(c.caps) + select_ok(2, "\"INBOX\"", 3) + c.exchange +
                         (c.error.empty() ? logout(4) : Script{}));
    auto r = c.op(fake_account(server.port()));
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
      EXPECT_TRUE(r->empty()) << c.what;
    } else {
      // The word "success" stands in when the search unexpectedly works. It keeps error() from
      // being read on a value and makes the mismatch readable.
      EXPECT_EQ(r.has_value() ? std::string("success") : r.error(), c.error) << c.what;
    }
    EXPECT_EQ(server.finish(), Problems{}) << c.what;
  }
}

// A literal search that matches goes on to the same header fetch as a quoted one.
TEST(FakeSearch, LiteralSearchFetchesWhatItFound) {
  // The server lists the hits as 4 9, the client asks for 9,4, and the rows arrive as 4 and 9. The
  // result must be back in descending order whatever the order of the answers.
  FakeTlsServer server(logged_in("IMAP4rev1 LITERAL+") + select_ok(2, "\"INBOX\"", 3) +
                       Script{{C, "a3 UID SEARCH CHARSET UTF-8 SUBJECT {6+}"}, client_bytes("見積"), {C, ""},
                              {S, "* SEARCH 4 9"}, {S, "a3 OK done"},
                              {C, "a4 UID FETCH 9,4 (UID FLAGS BODY.PEEK[HEADER])"},
                              {S, fetch_line(1, 4, "", header("=?UTF-8?B?6KaL56mN?="))},
                              {S, fetch_line(2, 9, "\\Seen", header("x"))}, {S, "a4 OK done"}} +
                       logout(5));
  auto r = imap_advanced_search(fake_account(server.port()), "INBOX", SearchCriteria{.subject = "見積"}, 50);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(uids(*r), (std::vector<uint32_t>{9, 4}));
  // Index 1 is UID 4, the row whose subject was sent as an encoded word. It must come out decoded,
  // equal to the term that was searched for.
  EXPECT_EQ((*r)[1].subject, "見積");
  EXPECT_EQ(server.finish(), Problems{});
}

// The boolean just picks between +FLAGS and -FLAGS. Arguments go through unjudged: UID 0 is sent
// as it is, and a move to the folder the message is already in still becomes a UID MOVE.
TEST(FakeActions, FlagItemsOnTheWire) {
  struct Case {
    std::function<Status(const AccountConfig&)> op;
    std::string line;
  };
  const std::vector<Case> cases = {
      {[](auto& a) { return imap_set_seen(a, "INBOX", 4821, true); }, "a3 UID STORE 4821 +FLAGS (\\Seen)"},
      {[](auto& a) { return imap_set_seen(a, "INBOX", 4821, false); }, "a3 UID STORE 4821 -FLAGS (\\Seen)"},
      {[](auto& a) { return imap_set_flagged(a, "INBOX", 0, true); }, "a3 UID STORE 0 +FLAGS (\\Flagged)"},
      {[](auto& a) { return imap_set_flagged(a, "INBOX", 7, false); }, "a3 UID STORE 7 -FLAGS (\\Flagged)"},
      {[](auto& a) { return imap_move_message(a, "INBOX", 7, "INBOX"); }, "a3 UID MOVE 7 \"INBOX\""},
  };
  for (const auto& c : cases) {
    // The same untagged FETCH for UID 7 answers every command, even those for UID 4821 or 0. The
    // operations take their outcome from the tagged line, so a report about another message must
    // not disturb them.
    FakeTlsServer server(logged_in() + select_ok(2, "\"INBOX\"", 1) +
                         Script{{C, c.line}, {S, "* 1 FETCH (UID 7 FLAGS (\\Seen))"}, {S, "a3 OK done"}} + logout(4));
    auto r = c.op(fake_account(server.port()));
    EXPECT_TRUE(r.has_value()) << c.line << ": " << r.error();
    EXPECT_EQ(server.finish(), Problems{}) << c.line;
  }
}

// A plain EXPUNGE removes all messages flagged \Deleted in the selected folder, including those
// another client has marked. UID EXPUNGE, part of UIDPLUS, is limited to the given UID and is
// therefore used whenever the server offers it.
TEST(FakeActions, TrashPurgeExpungesOnlyTheMessageWhenTheServerCan) {
  struct Case {
    const char* what;
    std::string caps;
    Script expunge;
  };
  const std::vector<Case> cases = {
      {"UIDPLUS announced at login", "IMAP4rev1 MOVE UIDPLUS", {{C, "a5 UID EXPUNGE 9"}, {S, "* 3 EXPUNGE"}, {S, "a5 OK"}}},
      {"no UIDPLUS: plain EXPUNGE", "IMAP4rev1 MOVE", {{C, "a5 EXPUNGE"}, {S, "* 3 EXPUNGE"}, {S, "a5 OK"}}},
  };
  for (const auto& c : cases) {
    // LIST is a2, SELECT a3, STORE a4 and the expunge a5, which leaves a6 for the LOGOUT.
    // Capabilities announced at login must be remembered this far, since these two scripts have no
    // room for a CAPABILITY command.
    FakeTlsServer server(logged_in(c.caps) + kListSpecial + select_ok(3, "\"Deleted\"", 3) +
                         Script{{C, "a4 UID STORE 9 +FLAGS (\\Deleted)"}, {S, "a4 OK"}} + c.expunge + logout(6));
    auto r = imap_move_to_trash(fake_account(server.port()), "Deleted", 9);
    EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error();
    EXPECT_EQ(server.finish(), Problems{}) << c.what;
  }

  // A server that announced nothing at login is asked.
  FakeTlsServer asked(Script{{S, "* OK ready"}, {C, "a1 LOGIN \"u\" \"p\""}, {S, "a1 OK Logged in"}} + kListSpecial +
                      select_ok(3, "\"Deleted\"", 3) +
                      Script{{C, "a4 UID STORE 9 +FLAGS (\\Deleted)"},
                             {S, "a4 OK"},
                             {C, "a5 CAPABILITY"},
                             {S, "* CAPABILITY IMAP4rev1 UIDPLUS"},
                             {S, "a5 OK"},
                             {C, "a6 UID EXPUNGE 9"},
                             {S, "a6 OK"}} +
                      logout(7));
  // The question is put off until the answer is needed, after the STORE. CAPABILITY takes a5, so
  // UID EXPUNGE becomes a6 and the LOGOUT a7, one later than in the cases above.
  auto r = imap_move_to_trash(fake_account(asked.port()), "Deleted", 9);
  EXPECT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(asked.finish(), Problems{});
}

// Each operation lists the folders, picks its target by attribute, selects the source and moves
// the message. The targets are the \JUNK, \all and \Trash folders of kListSpecial.
TEST(FakeActions, SpecialMovesPickTheFirstMatchingFolder) {
  struct Case {
    std::function<Status(const AccountConfig&)> op;
    std::string move;
  };
  const std::vector<Case> cases = {
      {[](auto& a) { return imap_report_spam(a, "INBOX", 9); }, "a4 UID MOVE 9 \"Bulk\""},
      {[](auto& a) { return imap_archive_message(a, "INBOX", 9); }, "a4 UID MOVE 9 \"Everything\""},
      {[](auto& a) { return imap_move_to_trash(a, "INBOX", 9); }, "a4 UID MOVE 9 \"Deleted\""},
      // Only the exact raw name is the trash itself.
      {[](auto& a) { return imap_move_to_trash(a, "deleted", 9); }, "a4 UID MOVE 9 \"Deleted\""},
  };
  // Pairs each case with the source folder fixed inside its lambda, because the script has to
  // expect a SELECT of that same name. The two must be changed together.
  const std::vector<std::pair<std::string, Case>> with_folder = {
      {"INBOX", cases[0]}, {"INBOX", cases[1]}, {"INBOX", cases[2]}, {"deleted", cases[3]}};
  for (const auto& [folder, c] : with_folder) {
    // With "deleted" the source differs from the trash "Deleted" in one letter's case, so the
    // message is moved there. Treating the two as equal would delete it for good.
    FakeTlsServer server(logged_in() + kListSpecial + select_ok(3, "\"" + folder + "\"", 3) +
                         Script{{C, c.move}, {S, "* OK [COPYUID 1 9 1] Moved UIDs."}, {S, "* 3 EXPUNGE"}, {S, "a4 OK"}} +
                         logout(5));
    auto r = c.op(fake_account(server.port()));
    EXPECT_TRUE(r.has_value()) << c.move << ": " << r.error();
    EXPECT_EQ(server.finish(), Problems{}) << c.move;
  }
}

}  // namespace
}  // namespace brindlex
