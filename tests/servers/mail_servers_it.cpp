// One table of mail operations against every IMAP server the harness runs (Dovecot, Cyrus in
// Debian's "INBOX." layout and in the upstream "/" layout, Courier), and sending through Postfix.
// Each row gets a mailbox of its own and says what the operation gives on that server: success
// where the server has what the operation needs, the operation's failure text (with the message
// left where it was) where it lacks it.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "mail/imap/imap.h"
#include "mail/imap/session.h"
#include "mail/smtp/smtp.h"

// Search criteria below name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brindlex {
namespace {

// A null name and an unset variable both give an empty string, so a server without a prefix_var
// simply gets no prefix.
std::string env(const char* name) {
  const char* v = name ? std::getenv(name) : nullptr;
  return v ? v : "";
}

// Five random bytes written as ten hex digits, the high half of each byte first: 0xa7 becomes
// "a7". This keeps users and search words apart between runs that share a server.
std::string token() {
  unsigned char b[5];
  RAND_bytes(b, sizeof b);
  std::string out;
  for (unsigned char c : b) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

std::string fixture(const std::string& name) {
  // Binary mode keeps the line ends exactly as stored. The raw-bytes row compares the fetched
  // message with this string.
  std::ifstream in(std::string(BRINDLEX_FIXTURES) + "/servers/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What tells the servers apart, as far as the operations see it.
struct Server {
  std::string name;
  // These fields hold names of environment variables, not values. They are looked up when a test
  // runs, so the table can be built even when no server is started.
  const char* port_var;
  const char* adduser_var;  // a helper that makes a user; none: any user logs in (Dovecot)
  const char* prefix_var;   // the prefix of every user name (Courier's users are shared by machine)
  const char* pass_var;
  std::string personal;     // where the user's own folders live: "" or "INBOX."
  std::string delimiter;
  // Decides which half of check_move applies: the message arrives in the target, or it stays in
  // INBOX with a failure text.
  bool move;                // the MOVE extension
  bool iso2022jp_bodies;    // a text search looks into ISO-2022-JP bodies (Cyrus 3.6 only into headers)
  // The full mailbox names as the server lists them, prefix included. They differ in more than the
  // prefix: Courier's junk folder is INBOX.Spam.
  std::string drafts, trash, junk, archive;
};

// The rows are filled by position, so a new field in Server has to be added at the same place in
// each row.
const std::vector<Server> kServers = {
    {"dovecot", "BRINDLEX_TEST_IMAP_PORT", nullptr, nullptr, "BRINDLEX_TEST_IMAP_PASS", "", ".", true, true, "Drafts",
     "Trash", "Junk", "Archive"},
    {"cyrus_debian", "BRINDLEX_TEST_CYRUS_DEBIAN_PORT", "BRINDLEX_TEST_CYRUS_DEBIAN_ADDUSER", nullptr,
     "BRINDLEX_TEST_CYRUS_PASS", "INBOX.", ".", true, false, "INBOX.Drafts", "INBOX.Trash", "INBOX.Junk", "INBOX.Archive"},
    {"cyrus_upstream", "BRINDLEX_TEST_CYRUS_UPSTREAM_PORT", "BRINDLEX_TEST_CYRUS_UPSTREAM_ADDUSER", nullptr,
     "BRINDLEX_TEST_CYRUS_PASS", "", "/", true, false, "Drafts", "Trash", "Junk", "Archive"},
    {"courier", "BRINDLEX_TEST_COURIER_PORT", "BRINDLEX_TEST_COURIER_ADDUSER", "BRINDLEX_TEST_COURIER_PREFIX",
     "BRINDLEX_TEST_COURIER_PASS", "INBOX.", ".", false, true, "INBOX.Drafts", "INBOX.Trash", "INBOX.Spam",
     "INBOX.Archive"},
};

// Test names and failure lines show the server's name, not its bytes.
void PrintTo(const Server& s, std::ostream* os) { *os << s.name; }

// A fresh user on one server, with the fixture messages put in by APPEND.
struct Box {
  // Only a reference, so the Server must outlive the Box. The tests pass the suite's parameter,
  // which lives for the whole run.
  const Server& srv;
  AccountConfig account;

  // Opens a session of its own and logs out again, so the message is in place before the operation
  // under test connects. A failed ASSERT here leaves only this helper, and the row goes on.
  void put(const std::string& folder, const std::string& message, std::string_view flags = "") {
    auto s = imap_connect(account);
    ASSERT_TRUE(s.has_value()) << s.error();
    auto r = s->append(folder, flags, message);
    ASSERT_TRUE(r.has_value()) << folder << ": " << r.error();
    s->logout();
  }

  std::vector<MessageMeta> list(const std::string& folder) {
    // At most 50 messages, far more than a row puts in.
    auto r = imap_list_messages(account, folder, 50);
    EXPECT_TRUE(r.has_value()) << folder << ": " << r.error();
    // After a failure the row goes on with an empty list, so a checked size or subject fails next
    // to the server's own error.
    return r.value_or(std::vector<MessageMeta>{});
  }

  std::vector<std::string> subjects(const std::string& folder) {
    std::vector<std::string> out;
    // Keeps the list's order, newest first, so comparisons with a vector check the order as well.
    for (const auto& m : list(folder)) out.push_back(m.subject);
    return out;
  }

  std::vector<FolderInfo> folders() {
    auto r = imap_list_folders(account);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(std::vector<FolderInfo>{});
  }

  bool has_folder_shown_as(const std::string& display) {
    auto f = folders();
    // Compares the readable name. The name on the wire can differ, because IMAP encodes characters
    // outside ASCII in mailbox names.
    return std::ranges::any_of(f, [&](const FolderInfo& i) { return i.display_name == display; });
  }
};

Box fresh_box(const Server& srv) {
  // The leading letter keeps the user name from starting with a digit.
  std::string user = "u" + token();
  if (srv.adduser_var) {
    std::string cmd = env(srv.adduser_var) + " " + user + " >/dev/null";
    // The helper must have finished before the first login, and std::system waits for it. Its
    // output is dropped, so the command is printed if it fails.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  AccountConfig a;
  a.id = "00000000-0000-4000-8000-0000000005e7";
  a.email = user + "@example.test";
  a.imap_host = "localhost";
  // stoi throws on an empty string. The test checks that the port variable is set before it asks
  // for a box.
  a.imap_port = static_cast<uint16_t>(std::stoi(env(srv.port_var)));
  a.smtp_host = "localhost";
  // A filler value, as nothing is sent from these accounts. The Postfix accounts below do the same
  // with the IMAP port.
  a.smtp_port = 1;
  // The prefix belongs to the login name only. The helper that creates the user and the mail
  // address get the bare name.
  a.username = env(srv.prefix_var) + user;
  a.password = env(srv.pass_var);
  return Box{srv, a};
}

uint32_t uid_of(const std::vector<MessageMeta>& metas, const std::string& subject) {
  for (const auto& m : metas)
    if (m.subject == subject) return m.uid;
  ADD_FAILURE() << "no message \"" << subject << "\"";
  // IMAP UIDs start at 1, so 0 matches no message if the row goes on after the failure.
  return 0;
}

std::set<std::string> subject_set(const Result<std::vector<MessageMeta>>& r) {
  // A set, so searches are compared by what they find and not by order. A message returned twice
  // would not show here.
  std::set<std::string> out;
  if (!r) {
    ADD_FAILURE() << r.error();
    return out;
  }
  for (const auto& m : *r) out.insert(m.subject);
  return out;
}

// Turns both outcomes into text, so a failed comparison prints the server's message and not just a
// false.
std::string error_of(const Status& s) { return s ? std::string("success") : s.error(); }

// Searching backwards from position 0 can match only at the very start, so the rest of the string
// is not scanned.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The subjects of the fixture messages after decoding. They identify a message throughout the rows
// and must match the files.
const std::string kReport = "Quarterly report";
const std::string kSeikyu = "請求書のご案内";
const std::string kMitsumori = "見積書の送付";
const std::string kFigures = "Figures attached";

// The order matters: UIDs rise with each APPEND, so the list, newest first, shows the attachment
// at index 0 and the report at index 3. Only the report is marked seen, which leaves 3 unread.
void put_all(Box& b) {
  b.put("INBOX", fixture("report.eml"), "\\Seen");
  b.put("INBOX", fixture("seikyu-utf8.eml"));
  b.put("INBOX", fixture("mitsumori-iso2022jp.eml"));
  b.put("INBOX", fixture("attachment.eml"));
}

// A move of one fresh message out of INBOX: where the server has MOVE it lands in `target`, else the
// operation's failure text comes back and the message stays in INBOX.
void check_move(Box& b, const std::function<Status(uint32_t)>& op, const std::string& target,
                const std::string& failure_head) {
  b.put("INBOX", fixture("report.eml"));
  // The UID is looked up after the APPEND, because the server assigns it.
  uint32_t uid = uid_of(b.list("INBOX"), kReport);
  std::string got = error_of(op(uid));
  if (b.srv.move) {
    EXPECT_EQ(got, "success");
    // The box is new and held only this message, so an empty INBOX means the original is gone and
    // not merely copied.
    EXPECT_TRUE(b.list("INBOX").empty());
    EXPECT_EQ(b.subjects(target), std::vector<std::string>{kReport});
  } else {
    EXPECT_TRUE(starts_with(got, failure_head)) << got;
    EXPECT_EQ(b.subjects("INBOX"), std::vector<std::string>{kReport});
    // Also rules out a half-done move that copied the message and then failed to remove it.
    EXPECT_TRUE(b.list(target).empty());
  }
}

struct Row {
  // Shown in the trace of a failure, together with the server's name.
  const char* what;
  std::function<void(Box&)> check;
};

// The rows do not depend on each other or on their order, since each one starts with a new box.
const std::vector<Row> kRows = {
    {"folders: INBOX first, the role folders listed with the server's delimiter",
     [](Box& b) {
       auto f = b.folders();
       ASSERT_FALSE(f.empty());
       EXPECT_EQ(f[0].name, "INBOX");
       // The loop variable binds to strings in a temporary list, which lives until the loop ends.
       for (const auto& name : {b.srv.drafts, b.srv.trash, b.srv.junk, b.srv.archive}) {
         auto it = std::ranges::find(f, name, &FolderInfo::name);
         ASSERT_NE(it, f.end()) << name;
         // These names are plain ASCII, so the readable form equals the name on the wire.
         EXPECT_EQ(it->display_name, name);
         EXPECT_EQ(it->delimiter, b.srv.delimiter) << name;
         EXPECT_TRUE(it->selectable) << name;
       }
     }},
    {"unread counts of every selectable folder",
     [](Box& b) {
       put_all(b);
       auto counts = imap_unread_counts(b.account);
       ASSERT_TRUE(counts.has_value()) << counts.error();
       // Matches folder and count together: four messages, one of them seen, leave 3.
       EXPECT_NE(std::ranges::find(*counts, UnreadCount{"INBOX", 3}), counts->end());
       // A folder without unread mail is still reported, with 0, and not left out.
       EXPECT_NE(std::ranges::find(*counts, UnreadCount{b.srv.trash, 0}), counts->end());
     }},
    {"create, rename and delete a folder with a Japanese name in the personal namespace",
     [](Box& b) {
       // Japanese text, a space and an & in one name. The & needs care because IMAP's encoding of
       // mailbox names uses it as the escape sign.
       std::string name = b.srv.personal + "案件 2024", renamed = b.srv.personal + "済み&完了";
       ASSERT_EQ(error_of(imap_create_folder(b.account, name)), "success");
       EXPECT_TRUE(b.has_folder_shown_as(name));
       auto f = b.folders();
       // Found by the readable name, but renamed and deleted through it->name, the form in which
       // the server listed it.
       auto it = std::ranges::find(f, name, &FolderInfo::display_name);
       ASSERT_NE(it, f.end());
       ASSERT_EQ(error_of(imap_rename_folder(b.account, it->name, renamed)), "success");
       EXPECT_FALSE(b.has_folder_shown_as(name));
       // Assigning the new list invalidates the iterator, so the folder is searched for again
       // before it is used.
       f = b.folders();
       it = std::ranges::find(f, renamed, &FolderInfo::display_name);
       ASSERT_NE(it, f.end());
       ASSERT_EQ(error_of(imap_delete_folder(b.account, it->name)), "success");
       EXPECT_FALSE(b.has_folder_shown_as(renamed));
     }},
    {"a top-level name is sent as typed: refused where personal folders live under INBOX.",
     [](Box& b) {
       std::string got = error_of(imap_create_folder(b.account, "Top level"));
       // The expectation follows from the namespace: with personal set to "INBOX." a name at the
       // top level lies outside the user's own folders and the server says no. The client adds no
       // prefix on its own.
       if (b.srv.personal.empty()) {
         EXPECT_EQ(got, "success");
         EXPECT_TRUE(b.has_folder_shown_as("Top level"));
       } else {
         EXPECT_TRUE(starts_with(got, "フォルダ作成に失敗しました: No Response: ")) << got;
         EXPECT_FALSE(b.has_folder_shown_as("Top level"));
       }
     }},
    {"message list: newest first, headers decoded from UTF-8 and ISO-2022-JP",
     [](Box& b) {
       put_all(b);
       auto metas = b.list("INBOX");
       ASSERT_EQ(metas.size(), 4u);
       // Checked on the UIDs, which rise in order of arrival. The indexes below rely on it.
       EXPECT_TRUE(std::ranges::is_sorted(metas, std::greater<>{}, &MessageMeta::uid));
       EXPECT_EQ(metas[0].subject, kFigures);
       EXPECT_EQ(metas[1].subject, kMitsumori);
       EXPECT_EQ(metas[1].from_name, "鈴木");
       EXPECT_EQ(metas[2].subject, kSeikyu);
       EXPECT_EQ(metas[2].from_name, "田中 太郎");
       EXPECT_EQ(metas[2].from_addr, "tanaka@example.jp");
       // The time keeps the offset written in the message and is not converted to UTC or local
       // time.
       EXPECT_EQ(metas[2].date, "2024-03-05T10:00:00+09:00");
       EXPECT_EQ(metas[3].subject, kReport);
       EXPECT_TRUE(metas[3].seen);
       EXPECT_FALSE(metas[2].seen);
     }},
    {"searches: ASCII, Japanese in UTF-8 and in ISO-2022-JP, criteria mixed",
     [](Box& b) {
       put_all(b);
       using Subjects = std::set<std::string>;
       struct Case {
         const char* what;
         // Each case wraps its own call, so plain and advanced searches go through the same
         // comparison. Criteria are combined with AND: "invoice" is found in the report and 請求書 in
         // another message's subject, so asking for both finds nothing.
         std::function<Result<std::vector<MessageMeta>>(const AccountConfig&)> op;
         Subjects want;
       };
       const std::vector<Case> cases = {
           {"ASCII text", [](auto& a) { return imap_search(a, "INBOX", "invoice", 50); }, {kReport}},
           {"Japanese text of a UTF-8 message", [](auto& a) { return imap_search(a, "INBOX", "請求書", 50); },
            {kSeikyu}},
           {"Japanese text of an ISO-2022-JP message (its subject)",
            [](auto& a) { return imap_search(a, "INBOX", "見積書", 50); }, {kMitsumori}},
           {"Japanese text only in an ISO-2022-JP body",
            [](auto& a) { return imap_search(a, "INBOX", "御見積書", 50); },
            b.srv.iso2022jp_bodies ? Subjects{kMitsumori} : Subjects{}},
           {"no match", [](auto& a) { return imap_search(a, "INBOX", "nothing-like-this", 50); }, {}},
           {"Japanese subject, unseen only",
            [](auto& a) { return imap_advanced_search(a, "INBOX", {.subject = "見積", .unseen = true}, 50); },
            {kMitsumori}},
           {"Japanese sender name", [](auto& a) { return imap_advanced_search(a, "INBOX", {.from = "鈴木"}, 50); },
            {kMitsumori}},
           {"ASCII sender address",
            [](auto& a) { return imap_advanced_search(a, "INBOX", {.from = "alice@example.org"}, 50); }, {kReport}},
           {"ASCII text and a Japanese subject together",
            [](auto& a) { return imap_advanced_search(a, "INBOX", {.text = "invoice", .subject = "請求書"}, 50); },
            {}},
           {"ASCII text with SINCE", [](auto& a) {
              return imap_advanced_search(a, "INBOX", {.text = "figures", .since = "2024-03-01"}, 50);
            },
            {kFigures}},
       };
       for (const auto& c : cases) EXPECT_EQ(subject_set(c.op(b.account)), c.want) << c.what;
       // The line-break rule holds for literal terms too: nothing is sent.
       auto broken = imap_search(b.account, "INBOX", "請求\r\n書", 50);
       EXPECT_EQ(broken ? std::string("success") : broken.error(),
                 "検索に失敗しました: Invalid character in input: '\\r'");
     }},
    {"flags: seen and flagged on and off",
     [](Box& b) {
       b.put("INBOX", fixture("report.eml"));
       uint32_t uid = uid_of(b.list("INBOX"), kReport);
       ASSERT_EQ(error_of(imap_set_seen(b.account, "INBOX", uid, true)), "success");
       ASSERT_EQ(error_of(imap_set_flagged(b.account, "INBOX", uid, true)), "success");
       // at() throws on an empty list, where plain indexing would be undefined.
       auto m = b.list("INBOX").at(0);
       EXPECT_TRUE(m.seen);
       EXPECT_TRUE(m.flagged);
       // Each flag is switched off separately while the other is watched: clearing seen must leave
       // flagged set. An operation that replaced all flags would fail here.
       ASSERT_EQ(error_of(imap_set_seen(b.account, "INBOX", uid, false)), "success");
       m = b.list("INBOX").at(0);
       EXPECT_FALSE(m.seen);
       EXPECT_TRUE(m.flagged);
       ASSERT_EQ(error_of(imap_set_flagged(b.account, "INBOX", uid, false)), "success");
       EXPECT_FALSE(b.list("INBOX").at(0).flagged);
     }},
    {"move into a folder the user picked",
     [](Box& b) {
       std::string target = b.srv.personal + "Kept";
       // This is no role folder, so it must exist first. Servers without MOVE need it too, since
       // check_move lists it to see that it stayed empty.
       ASSERT_EQ(error_of(imap_create_folder(b.account, target)), "success");
       check_move(b, [&](uint32_t uid) { return imap_move_message(b.account, "INBOX", uid, target); }, target,
                  "移動に失敗しました: ");
     }},
    {"report spam",
     [](Box& b) {
       // The operation is given no target and has to find the junk folder itself. The table says
       // where the message should turn up, on Courier in INBOX.Spam.
       check_move(b, [&](uint32_t uid) { return imap_report_spam(b.account, "INBOX", uid); }, b.srv.junk,
                  "迷惑メールへの移動に失敗しました: ");
     }},
    {"archive",
     [](Box& b) {
       // As with spam, the archive folder is found by the operation and only its result is
       // compared.
       check_move(b, [&](uint32_t uid) { return imap_archive_message(b.account, "INBOX", uid); }, b.srv.archive,
                  "アーカイブに失敗しました: ");
     }},
    {"move to trash",
     [](Box& b) {
       // The source is INBOX, so this is a real move. With the trash itself as the source, the
       // same function deletes, which is what the next row checks.
       check_move(b, [&](uint32_t uid) { return imap_move_to_trash(b.account, "INBOX", uid); }, b.srv.trash,
                  "ゴミ箱への移動に失敗しました: ");
     }},
    {"delete for good from the trash (needs no MOVE)",
     [](Box& b) {
       b.put(b.srv.trash, fixture("report.eml"));
       // A second message shows that only the given UID is removed and not everything in the
       // folder.
       b.put(b.srv.trash, fixture("seikyu-utf8.eml"));
       uint32_t uid = uid_of(b.list(b.srv.trash), kReport);
       // Has to succeed on every server, Courier included, because nothing is moved.
       ASSERT_EQ(error_of(imap_move_to_trash(b.account, b.srv.trash, uid)), "success");
       EXPECT_EQ(b.subjects(b.srv.trash), std::vector<std::string>{kSeikyu});
     }},
    {"save a draft twice: two messages in the drafts folder, without Bcc",
     [](Box& b) {
       DraftInput d{.to = "Bob <bob@example.org>", .bcc = "hidden@example.net", .subject = "下書き テスト",
                    .body = "まだ送りません。"};
       ASSERT_EQ(error_of(imap_save_draft(b.account, d)), "success");
       // Saving again adds a message and does not replace the first one, so two are expected
       // below.
       ASSERT_EQ(error_of(imap_save_draft(b.account, d)), "success");
       auto metas = b.list(b.srv.drafts);
       ASSERT_EQ(metas.size(), 2u);
       EXPECT_EQ(metas[0].subject, "下書き テスト");
       auto raw = imap_fetch_raw(b.account, b.srv.drafts, metas[0].uid);
       ASSERT_TRUE(raw.has_value()) << raw.error();
       // Looks for the address anywhere in the raw message, so it would also be noticed under
       // another header or in the body.
       EXPECT_EQ(raw->find("hidden@example.net"), std::string::npos);
     }},
    {"whole message, raw bytes and attachment; reading marks it seen",
     [](Box& b) {
       std::string bytes = fixture("attachment.eml");
       b.put("INBOX", bytes);
       // The second message is newer, so it takes index 0 and pushes the one with the attachment
       // to index 1.
       b.put("INBOX", fixture("mitsumori-iso2022jp.eml"));
       auto metas = b.list("INBOX");
       uint32_t uid = uid_of(metas, kFigures);
       auto m = imap_get_message(b.account, "INBOX", uid);
       ASSERT_TRUE(m.has_value()) << m.error();
       EXPECT_EQ(m->uid, uid);
       EXPECT_EQ(m->subject, kFigures);
       EXPECT_EQ(m->from_name, "Bob");
       EXPECT_EQ(m->cc, "Carol <carol@example.org>");
       // Given without the angle brackets that surround it in the header.
       EXPECT_EQ(m->message_id, "figures-1@example.org");
       EXPECT_NE(m->text.value_or("").find("Figures in the file."), std::string::npos);
       // The size counts decoded bytes: "name,amount" and "widget,3" have 11 + 8 characters, and
       // two line ends add 4, which makes 23.
       EXPECT_EQ(m->attachments, (std::vector<AttachmentMeta>{{"figures.csv", 23, "text/csv"}}));
       // Nothing set the flag explicitly, so it comes from imap_get_message above. The check must
       // stay ahead of the raw fetch, or it would no longer show which call caused it.
       EXPECT_TRUE(b.list("INBOX").at(1).seen);
       auto raw = imap_fetch_raw(b.account, "INBOX", uid);
       ASSERT_TRUE(raw.has_value()) << raw.error();
       EXPECT_EQ(*raw, bytes);
       auto att = imap_fetch_attachment(b.account, "INBOX", uid, 0);
       ASSERT_TRUE(att.has_value()) << att.error();
       EXPECT_EQ(*att, (std::pair<std::string, std::string>{"figures.csv", "name,amount\r\nwidget,3\r\n"}));
       // Attachments are counted from 0 and this message has one, so index 1 is the first that
       // does not exist.
       EXPECT_EQ(imap_fetch_attachment(b.account, "INBOX", uid, 1).error(), "指定した添付が見つかりませんでした");
       auto jp = imap_get_message(b.account, "INBOX", uid_of(metas, kMitsumori));
       ASSERT_TRUE(jp.has_value()) << jp.error();
       // The body is decoded from ISO-2022-JP on the client, so it reads the same even where the
       // server's text search does not look into such bodies.
       EXPECT_NE(jp->text.value_or("").find("御見積書をお送りします。"), std::string::npos);
     }},
    {"a folder that does not exist",
     [](Box& b) {
       std::string missing = b.srv.personal + "Missing";
       auto r = imap_list_messages(b.account, missing, 50);
       ASSERT_FALSE(r.has_value());
       // The text names the folder and goes on with the server's refusal. The end is left open,
       // since each server words it differently.
       EXPECT_TRUE(starts_with(r.error(), "フォルダ選択に失敗しました (" + missing + "): No Response: ")) << r.error();
     }},
};

class MailServers : public ::testing::TestWithParam<Server> {};

TEST_P(MailServers, Operations) {
  const Server& srv = GetParam();
  // Without the harness the test is skipped. Once the harness is announced, a missing port is an
  // error, so a server that did not start cannot pass as a skip.
  if (env("BRINDLEX_TEST_SERVERS").empty()) GTEST_SKIP() << "servers not started";
  ASSERT_FALSE(env(srv.port_var).empty()) << srv.port_var << " is not set";
  for (const auto& row : kRows) {
    SCOPED_TRACE(srv.name + ": " + row.what);
    Box b = fresh_box(srv);
    // A fatal failure inside a row returns from that row's function only, so the remaining rows
    // still run.
    row.check(b);
  }
}

// The server's name becomes part of the test name, where only letters, digits and underscores are
// allowed.
INSTANTIATE_TEST_SUITE_P(Harness, MailServers, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return info.param.name; });

// ---- sending through Postfix (STARTTLS, SASL LOGIN), read back from Dovecot ----

AccountConfig postfix_account(const std::string& password) {
  AccountConfig a;
  a.id = "00000000-0000-4000-8000-0000000005e8";
  a.email = "sender@example.test";
  // Not ASCII, so the From header has to be encoded for sending. The delivery test reads it back
  // as from_name.
  a.display_name = "送信 テスト";
  a.imap_host = "localhost";
  a.imap_port = 1;
  a.smtp_host = "localhost";
  a.smtp_port = static_cast<uint16_t>(std::stoi(env("BRINDLEX_TEST_POSTFIX_PORT")));
  a.username = env("BRINDLEX_TEST_POSTFIX_USER");
  // Passed in by the caller, so the same account also serves the test with a refused password.
  a.password = password;
  return a;
}

// Dovecot accepts any user name with the shared password, so the recipients need no setting up.
AccountConfig dovecot_reader(const std::string& user) {
  AccountConfig a;
  a.id = "00000000-0000-4000-8000-0000000005e9";
  a.email = user + "@example.test";
  a.imap_host = "localhost";
  a.imap_port = static_cast<uint16_t>(std::stoi(env("BRINDLEX_TEST_IMAP_PORT")));
  a.smtp_host = "localhost";
  a.smtp_port = 1;
  a.username = user;
  a.password = env("BRINDLEX_TEST_IMAP_PASS");
  return a;
}

// Postfix delivers a moment after it accepted: wait for the message (bounded) by its unique word.
std::vector<MessageMeta> wait_for(const std::string& user, const std::string& word) {
  // At most 300 pauses of 100 ms, about 30 seconds plus the time of the searches. A search that
  // fails is treated like one that finds nothing yet and is tried again.
  for (int i = 0; i < 300; ++i) {
    auto r = imap_search(dovecot_reader(user), "INBOX", word, 10);
    if (r && !r->empty()) return *r;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // An empty list means the time ran out. The caller's size check turns that into a failure.
  return {};
}

// A macro and not a function, because GTEST_SKIP and ASSERT return from the function they stand
// in, and that has to be the test itself. It must come before postfix_account, whose stoi throws
// when the port is unset.
#define REQUIRE_POSTFIX()                                                                     \
  do {                                                                                        \
    if (env("BRINDLEX_TEST_SERVERS").empty()) GTEST_SKIP() << "servers not started";         \
    ASSERT_FALSE(env("BRINDLEX_TEST_POSTFIX_PORT").empty()) << "BRINDLEX_TEST_POSTFIX_PORT"; \
  } while (0)

TEST(PostfixSubmission, StartTlsAndLoginDeliverToEveryRecipientWithoutBcc) {
  REQUIRE_POSTFIX();
  // The recipients' mailboxes have fixed names and keep mail from earlier runs. The random word
  // picks out this run's message.
  std::string word = "w" + token();
  DraftInput d{.to = "pf-to@example.test", .cc = "pf-cc@example.test", .bcc = "pf-bcc@example.test",
               .subject = "提出 " + word, .body = "本文です。 " + word};
  ASSERT_EQ(error_of(smtp_send(postfix_account(env("BRINDLEX_TEST_POSTFIX_PASS")), d)), "success");
  for (const char* user : {"pf-to", "pf-cc", "pf-bcc"}) {
    auto got = wait_for(user, word);
    // Exactly one copy per recipient. The Bcc recipient gets one too, so the address was used for
    // delivery although it is not in the message.
    ASSERT_EQ(got.size(), 1u) << user;
    EXPECT_EQ(got[0].subject, "提出 " + word) << user;
    EXPECT_EQ(got[0].from_name, "送信 テスト") << user;
    auto raw = imap_fetch_raw(dovecot_reader(user), "INBOX", got[0].uid);
    ASSERT_TRUE(raw.has_value()) << raw.error();
    // The line break in front ties the match to the start of a header line. Cc is checked the same
    // way below and has to be there, also in the copy of the Bcc recipient.
    EXPECT_EQ(raw->find("\r\nBcc:"), std::string::npos) << user;
    EXPECT_NE(raw->find("\r\nCc: pf-cc@example.test"), std::string::npos) << user;
  }
}

TEST(PostfixSubmission, RefusedPasswordIsTheSendFailure) {
  REQUIRE_POSTFIX();
  DraftInput d{.to = "pf-to@example.test", .subject = "never", .body = "never"};
  std::string got = error_of(smtp_send(postfix_account("wrong-password"), d));
  // Only the fixed head is compared, as the rest is the reason for the refusal.
  EXPECT_TRUE(starts_with(got, "送信に失敗しました: ")) << got;
}

}  // namespace
}  // namespace brindlex
