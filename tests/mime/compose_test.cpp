/*
 * Builds outgoing mail from an account and a draft with build_message and checks the raw bytes,
 * the SMTP envelope and the refusal texts. The helpers account() and draft() give a pair that
 * builds, and a test changes the fields it is about. Content is mostly checked by feeding the
 * built bytes back through mime_parse_message, while header layout is checked on the raw bytes.
 * Attachments are real files in a TempDir, since the draft holds paths. A build result holds
 * either a message or an error text, so it is tested before its bytes are read.
 */
#include "mail/mime/mime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace brindlex {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test and deletes it with its contents at scope end, so it must
// outlive the builds that read its files.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "bx-compose-XXXXXX").string();
    // mkdtemp replaces the six X in place and returns a pointer into the same buffer, hence the
    // writable string; path_ takes its copy before tmpl goes away.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload does not report failure by throwing, which in a destructor would end
    // the program.
    fs::remove_all(path_, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    auto p = path_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // its path is returned. Binary mode keeps line endings and NUL bytes as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

AccountConfig account(std::optional<std::string> display = std::nullopt) {
  AccountConfig a;
  a.id = "acc";
  a.email = "me@example.com";
  a.display_name = std::move(display);
  return a;
}

// The body ends in a bare LF on purpose: the built message must carry it as CRLF.
DraftInput draft(std::string to = "you@example.com") {
  DraftInput d;
  d.to = std::move(to);
  d.subject = "Hello";
  d.body = "body text\n";
  return d;
}

// Header names of the top-level header block, in order.
std::vector<std::string> header_names(const std::string& bytes) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto eol = bytes.find("\r\n", pos);
    // An empty line ends the header block, so body lines are not taken for headers. The check also
    // ensures that line[0] below exists.
    if (eol == std::string::npos || eol == pos) break;
    std::string line = bytes.substr(pos, eol - pos);
    // A line starting with a space or tab continues a folded header and has no name of its own.
    if (line[0] != ' ' && line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
    pos = eol + 2;
  }
  return names;
}

// The added 2 keeps the CRLF of the last header, so a search for "Name: value\r\n" also matches
// when that header comes last.
std::string header_block(const std::string& bytes) { return bytes.substr(0, bytes.find("\r\n\r\n") + 2); }

// Pieces are trimmed of Unicode blanks too, such as U+3000 and U+00A0, and pieces left empty are
// dropped, so " ;, " gives no address at all. Quotes do not protect a comma: "Doe, John" falls
// into two pieces, and build_message then refuses the first one (see RefusalTexts).
TEST(SplitAddressList, SplitsAtCommasAndSemicolonsAndTrims) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a@x.jp; , ;b@x.jp", {"a@x.jp", "b@x.jp"}},
      {"  a@x.jp\t,\u3000b@x.jp\u3000", {"a@x.jp", "b@x.jp"}},
      {"\va@x.jp\v;\u0085b@x.jp\u00a0\u2003", {"a@x.jp", "b@x.jp"}},
      {"\"Doe, John\" <j@x.jp>", {"\"Doe", "John\" <j@x.jp>"}},
      {"", {}},
      {" ;, ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_address_list(c.text), c.pieces) << c.text;
}

// The text after the last dot decides, in any letter case. So "x.pdf.exe" is not a PDF, and a name
// with no dot, or with nothing after it, gets the generic type.
TEST(AttachmentContentType, ByWholeExtension) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"report.PDF", "application/pdf"},
      {"photo.JpEg", "image/jpeg"},
      {"a.svg", "image/svg+xml"},
      {"notes.log", "text/plain"},
      {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"song.mp3", "audio/mpeg"},
      {"archive.tar.gz", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"x.pdf.exe", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_content_type(c.name), c.type) << c.name;
}

TEST(BuildMessage, HeaderOrderEnvelopeAndNoBcc) {
  auto d = draft("Ann <ann@x.jp>; bob@x.jp");
  d.cc = "carol@x.jp";
  d.bcc = "hidden@x.jp, hidden2@x.jp";
  d.in_reply_to = "<orig@x.jp>";
  d.read_receipt = true;
  auto built = build_message(account("山田 太郎"), d);
  ASSERT_TRUE(built) << built.error();
  // The whole list is compared, so an added, missing or moved header fails here, Bcc included.
  EXPECT_EQ(header_names(built->bytes),
            (std::vector<std::string>{"From", "Subject", "Disposition-Notification-To", "To", "Cc", "In-Reply-To",
                                      "References", "Date", "Message-ID", "Content-Type"}));
  EXPECT_EQ(built->envelope_from, "me@example.com");
  // The envelope holds bare addresses in the order To, Cc, Bcc. It is the one place where the Bcc
  // recipients appear.
  EXPECT_EQ(built->envelope_to,
            (std::vector<std::string>{"ann@x.jp", "bob@x.jp", "carol@x.jp", "hidden@x.jp", "hidden2@x.jp"}));
  // Both Bcc addresses contain "hidden", so one search over the whole message, body included,
  // covers them.
  EXPECT_EQ(built->bytes.find("hidden"), std::string::npos);
  std::string head = header_block(built->bytes);
  EXPECT_NE(head.find("Disposition-Notification-To: me@example.com\r\n"), std::string::npos);
  EXPECT_NE(head.find("In-Reply-To: <orig@x.jp>\r\nReferences: <orig@x.jp>\r\n"), std::string::npos);
  // A single text part is sent without MIME-Version; TheThreeBodyShapes shows that the multipart
  // forms carry it.
  EXPECT_EQ(head.find("MIME-Version"), std::string::npos);

  auto parsed = mime_parse_message(built->bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(first_from_address(parsed->from), (std::pair<std::string, std::string>{"山田 太郎", "me@example.com"}));
  EXPECT_EQ(format_address_list(parsed->to), "Ann <ann@x.jp>, bob@x.jp");
  EXPECT_EQ(format_address_list(parsed->cc), "carol@x.jp");
  EXPECT_EQ(parsed->text, "body text\r\n");
  EXPECT_FALSE(parsed->date.empty());
}

TEST(BuildMessage, EveryLineEndsInCrlfAndStaysShort) {
  auto d = draft();
  // Forty ASCII letters followed by long Japanese text make the subject need both encoding and
  // folding, and the long display name does the same for From.
  d.subject = std::string(40, 'x') + " 日本語の長い件名がここに続きます。日本語の長い件名がここに続きます。";
  auto built = build_message(account("名前がとても長い差出人の表示名です本当に長い"), d);
  ASSERT_TRUE(built) << built.error();
  std::size_t pos = 0;
  while (pos < built->bytes.size()) {
    auto eol = built->bytes.find('\n', pos);
    ASSERT_NE(eol, std::string::npos);
    // Keeps eol - 1 inside the current line: an LF right at pos would otherwise make the next
    // check look at the line before.
    ASSERT_GT(eol, pos);
    EXPECT_EQ(built->bytes[eol - 1], '\r');
    // The length leaves out the CRLF. For "ab\r\n" at pos 0 the LF is at 3, and 3 - 0 - 1 = 2. The
    // unit is bytes, not characters.
    EXPECT_LE(eol - pos - 1, 78u) << built->bytes.substr(pos, eol - pos);
    pos = eol + 1;
  }
  auto parsed = mime_parse_message(built->bytes);
  ASSERT_TRUE(parsed);
  // Folding and splitting into encoded words must vanish again on reading, without extra or lost
  // blanks.
  EXPECT_EQ(parsed->subject, d.subject);
}

TEST(BuildMessage, TheThreeBodyShapes) {
  TempDir dir;
  // The explicit length carries the data past its embedded NUL, where a plain C string would stop
  // after "%PDF". The mixed CR and LF bytes show whether an attachment wrongly gets the
  // line-ending conversion that the body text gets.
  std::string pdf_bytes("%PDF\x00\x01\r\n\n\r binary", 18);
  std::string txt_bytes = "line one\nline two\r\n";  // must arrive byte for byte
  std::string pdf = dir.write("資料.PDF", pdf_bytes);
  std::string txt = dir.write("notes.txt", txt_bytes);
  struct Case {
    const char* label;
    std::optional<std::string> html;
    std::vector<std::string> attachments;
    // Matched as the start of the header value, since a multipart type is followed by its boundary
    // parameter.
    const char* top_type;
    bool mime_version;
  } cases[] = {
      {"plain", std::nullopt, {}, "text/plain; charset=utf-8", false},
      {"empty html counts as absent", std::string(), {}, "text/plain; charset=utf-8", false},
      {"alternative", "<p>hi</p>", {}, "multipart/alternative", true},
      {"mixed", std::nullopt, {pdf, txt}, "multipart/mixed", true},
      {"mixed with alternative", "<p>hi</p>", {pdf, txt}, "multipart/mixed", true},
  };
  for (const auto& c : cases) {
    auto d = draft();
    d.body = "こんにちは\n";
    d.html = c.html;
    d.attachments = c.attachments;
    auto built = build_message(account(), d);
    ASSERT_TRUE(built) << c.label << ": " << built.error();
    std::string head = header_block(built->bytes);
    EXPECT_NE(head.find(std::string("Content-Type: ") + c.top_type), std::string::npos) << c.label << "\n" << head;
    // Compares presence with expectation, so a MIME-Version header on a plain message fails just
    // as a missing one on a multipart does.
    EXPECT_EQ(head.find("MIME-Version: 1.0") != std::string::npos, c.mime_version) << c.label;
    auto parsed = mime_parse_message(built->bytes);
    ASSERT_TRUE(parsed) << c.label;
    EXPECT_EQ(parsed->text, "こんにちは\r\n") << c.label;
    if (c.html && !c.html->empty()) {
      EXPECT_EQ(parsed->html, *c.html) << c.label;
    }
    // An ASSERT, because the lines below index the list. They also fix that attachments keep the
    // order of the draft.
    ASSERT_EQ(parsed->attachments.size(), c.attachments.size()) << c.label;
    if (!c.attachments.empty()) {
      EXPECT_EQ(parsed->attachments[0].name, "資料.PDF");
      EXPECT_EQ(parsed->attachments[0].content_type, "application/pdf");
      EXPECT_EQ(parsed->attachments[0].data, pdf_bytes);
      EXPECT_EQ(parsed->attachments[1].name, "notes.txt");
      EXPECT_EQ(parsed->attachments[1].content_type, "text/plain");
      EXPECT_EQ(parsed->attachments[1].data, txt_bytes);
    }
  }
}

TEST(BuildMessage, RefusalTexts) {
  TempDir dir;
  std::string ok_file = dir.write("a.txt", "x");
  std::string missing = (dir.path() / "gone.pdf").string();
  struct Case {
    const char* label;
    AccountConfig account;
    DraftInput draft;
    std::string error;  // the whole text, or its start when it ends in ": "
  } cases[] = {
      {"comma inside a display name", account(), draft("\"Doe, John\" <j@x.jp>"), "宛先アドレスが不正です (\"Doe): "},
      {"bad cc", account(), [] { auto d = draft(); d.cc = "ok@x.jp; nope"; return d; }(),
       "Cc アドレスが不正です (nope): "},
      {"bad bcc", account(), [] { auto d = draft(); d.bcc = "a@"; return d; }(), "Bcc アドレスが不正です (a@): "},
      {"unterminated quoted name", account(), draft("Ta\"ro <t@x.jp>"), "宛先アドレスが不正です (Ta\"ro <t@x.jp>): "},
      {"angle bracket outside quotes", account(), draft("a<b <t@x.jp>"), "宛先アドレスが不正です (a<b <t@x.jp>): "},
      {"from names the plain email", account("Bad <Name"), draft(), "送信元アドレスが不正です (me@example.com): "},
      {"no recipient at all", account(), draft(""),
       "メール組み立てに失敗しました: missing destination address, invalid envelope"},
      {"missing attachment after a good one", account(),
       [&] { auto d = draft(); d.attachments = {ok_file, missing}; return d; }(),
       "添付の読み込みに失敗しました (" + missing + "): No such file or directory"},
      {"attachment error comes before the missing destination", account(),
       [&] { auto d = draft(""); d.attachments = {missing}; return d; }(),
       "添付の読み込みに失敗しました (" + missing + "): "},
  };
  for (const auto& c : cases) {
    auto built = build_message(c.account, c.draft);
    ASSERT_FALSE(built) << c.label;
    // An expected text ending in ": " is compared as a prefix, because the detail after it comes
    // from the address parser or the system.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(built.error().starts_with(c.error)) << c.label << ": " << built.error();
    else
      EXPECT_EQ(built.error(), c.error) << c.label;
  }
}

// Only a regular file is read as an attachment: /dev/zero would be read until memory runs out, a FIFO
// without a writer would hold the thread for ever, a folder is no file. Each fails with the path as
// the draft holds it before a byte is read.
TEST(BuildMessage, AttachmentsMustBeRegularFiles) {
  TempDir dir;
  std::string fifo = (dir.path() / "pipe.txt").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string folder = (dir.path() / "folder.pdf").string();
  fs::create_directory(folder);
  std::string link = (dir.path() / "zero.bin").string();
  // The link itself is neither device nor file, so the check has to look at its target.
  fs::create_symlink("/dev/zero", link);
  std::string ok_file = dir.write("a.txt", "x");

  // Should the FIFO be opened for reading the old way, this writer lets that open return, so the
  // failure shows as a wrong answer instead of a hang.
  std::atomic<bool> done{false};
  std::thread guard([&] {
    // Waits up to 200 × 100 ms = 20 s in short steps, so the thread ends soon after done is set.
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done) return;
    // O_NONBLOCK makes this open fail at once when nobody is reading the FIFO; a plain write open
    // would block the guard itself.
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  });
  for (const std::string& path : {fifo, std::string("/dev/zero"), link, folder}) {
    SCOPED_TRACE(path);
    auto d = draft();
    // The good file comes first, so the refusal must come from the second path, and one bad
    // attachment refuses the whole message.
    d.attachments = {ok_file, path};
    auto built = build_message(account(), d);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "添付の読み込みに失敗しました (" + path + "): not a regular file");
  }
  // Must come before the join, which would otherwise wait out the rest of the 20 s.
  done = true;
  guard.join();
  // A link to a regular file is that file.
  std::string to_file = (dir.path() / "link.txt").string();
  fs::create_symlink(ok_file, to_file);
  auto d = draft();
  d.attachments = {to_file};
  EXPECT_TRUE(build_message(account(), d));
}

// Address literals: only the RFC 5321 forms parse. A literal holding a blank or ">" would close the
// SMTP path early and hand the rest to the server as ESMTP parameters (RCPT TO:<a@[1.2.3.4> NOTIFY=NEVER]>).
TEST(BuildMessage, AddressLiterals) {
  // No address here contains a comma or semicolon, so each reaches the address parser as a single
  // piece.
  struct Case {
    std::string address;
    bool accepted;
  } cases[] = {
      {"a@[127.0.0.1]", true},
      {"a@[255.255.255.255]", true},
      {"a@[IPv6:::1]", true},
      {"a@[ipv6:2001:db8::1]", true},
      {"a@[IPv6:::ffff:192.0.2.1]", true},
      {"a@[x-tag:some.content!]", true},
      {"Name <a@[192.0.2.1]>", true},
      {"x <a@[1.2.3.4> NOTIFY=NEVER]>", false},
      {"a@[1.2.3.4>NOTIFY=NEVER]", false},
      {"a@[tag:a>b]", false},
      {"a@[1.2.3.4 ]", false},
      {"a@[tag:a b]", false},
      {"a@[[1.2.3.4]]", false},
      {"a@[tag:a[b]", false},
      {"a@[tag:a\\b]", false},
      {"a@[]", false},
      {"a@[", false},
      {"a@[1.2.3]", false},
      {"a@[1.2.3.4.5]", false},
      {"a@[256.1.1.1]", false},
      {"a@[1.2.3.0004]", false},
      {"a@[IPv6:1.2.3.4]", false},
      {"a@[IPv6:zz::1]", false},
      {"a@[tag:]", false},
      {"a@[-tag-:x]", false},
      {"a@[:x]", false},
      {"a@[タグ:x]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // The same rule for every field.
    for (int field = 0; field < 3; ++field) {
      // For Cc and Bcc the draft keeps a valid To, so a refusal can only come from the field under
      // test.
      DraftInput d = draft(field == 0 ? c.address : "you@example.com");
      if (field == 1) d.cc = c.address;
      if (field == 2) d.bcc = c.address;
      auto built = build_message(account(), d);
      if (c.accepted) {
        ASSERT_TRUE(built) << built.error();
        std::string addr = c.address.substr(c.address.find('<') == std::string::npos ? 0 : c.address.find('<') + 1);
        if (addr.ends_with('>')) addr.pop_back();
        // The envelope runs To, Cc, Bcc, so the address under test is the last entry whichever
        // field held it.
        EXPECT_EQ(built->envelope_to.back(), addr);
        continue;
      }
      ASSERT_FALSE(built);
      const char* prefix[] = {"宛先アドレスが不正です (", "Cc アドレスが不正です (", "Bcc アドレスが不正です ("};
      // The refusal quotes the piece as typed, display name included, under the prefix of its
      // field.
      EXPECT_TRUE(built.error().starts_with(prefix[field] + c.address + "): ")) << built.error();
    }
    // As the sender: the text names the plain email.
    AccountConfig sender = account();
    // The account's email is a bare address, so rows with a display name are replaced by a fixed
    // bad literal that tries to add MAIL FROM parameters. The accepted row with a name therefore
    // gets no check as a sender.
    sender.email = c.address.find('<') == std::string::npos ? c.address : "me@[127.0.0.1> RET=HDRS ENVID=x]";
    auto built = build_message(sender, draft());
    if (c.accepted && c.address.find('<') == std::string::npos) {
      ASSERT_TRUE(built) << built.error();
      EXPECT_EQ(built->envelope_from, c.address);
    } else if (!c.accepted) {
      ASSERT_FALSE(built);
      EXPECT_TRUE(built.error().starts_with("送信元アドレスが不正です (" + sender.email + "): ")) << built.error();
    }
  }
}

// An empty To field leaves the header out instead of writing it empty. One Cc recipient is enough
// for a valid envelope; RefusalTexts has the case with no recipient at all.
TEST(BuildMessage, CcOnlyMessageHasNoToHeader) {
  auto d = draft("");
  d.cc = "c@x.jp";
  auto built = build_message(account(), d);
  ASSERT_TRUE(built) << built.error();
  auto names = header_names(built->bytes);
  EXPECT_EQ(std::count(names.begin(), names.end(), "To"), 0);
  EXPECT_EQ(built->envelope_to, std::vector<std::string>{"c@x.jp"});
}

// Values from an assistant or from received mail must never start a header line of their own.
TEST(BuildMessage, LineBreaksNeverStartAHeader) {
  // Would add a recipient header and a made-up header if copied into the header block as it
  // stands.
  const std::string evil = "x\r\nBcc: victim@evil.example\r\nX-Injected: 1";
  struct Case {
    const char* label;
    AccountConfig account;
    DraftInput draft;
    // A subject is free text, so its line breaks are encoded and the message is built. Names,
    // addresses and message ids have a fixed syntax, so a line break there refuses the build. The
    // email row also asks for a read receipt, because that writes the address into a second
    // header.
    bool refused;
  } cases[] = {
      {"subject", account(), [&] { auto d = draft(); d.subject = evil; return d; }(), false},
      {"subject with bare LF", account(), [&] { auto d = draft(); d.subject = "a\nBcc: v@e.example"; return d; }(),
       false},
      {"display name", account(evil), draft(), true},
      {"to", account(), draft("ok@x.jp" + evil), true},
      {"to display name", account(), draft("Name\r\nX-Injected: 1 <a@x.jp>"), true},
      {"in_reply_to", account(), [&] { auto d = draft(); d.in_reply_to = "<a@b>" + evil; return d; }(), true},
      {"email", [&] { auto a = account(); a.email = "me@example.com" + evil; return a; }(),
       [] { auto d = draft(); d.read_receipt = true; return d; }(), true},
  };
  for (const auto& c : cases) {
    auto built = build_message(c.account, c.draft);
    if (c.refused) {
      EXPECT_FALSE(built) << c.label;
      continue;
    }
    ASSERT_TRUE(built) << c.label << ": " << built.error();
    std::string head = header_block(built->bytes);
    // The leading "\n" limits the search to line starts; the same words inside a header value do
    // no harm.
    EXPECT_EQ(head.find("\nBcc:"), std::string::npos) << c.label;
    EXPECT_EQ(head.find("\nX-Injected"), std::string::npos) << c.label;
    // The Bcc address in the subject must not become a recipient either.
    EXPECT_EQ(built->envelope_to, std::vector<std::string>{"you@example.com"}) << c.label;
    auto parsed = mime_parse_message(built->bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->subject, c.draft.subject) << c.label;  // kept, only encoded
  }
}

TEST(BuildMessage, LineBreaksInAnAttachmentFileNameStayInsideTheParameter) {
  TempDir dir;
  // The file is really created under this name, so the line breaks arrive by way of the path and
  // not through a draft field.
  std::string path = dir.write("evil\r\nX-Injected: 1\r\n.txt", "x");
  auto d = draft();
  d.attachments = {path};
  auto built = build_message(account(), d);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->bytes.find("\nX-Injected"), std::string::npos);
  auto parsed = mime_parse_message(built->bytes);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->attachments.size(), 1u);
  // CR and LF become one underscore each, so each "\r\n" turns into two. The colon and the space
  // are kept.
  EXPECT_EQ(parsed->attachments[0].name, "evil__X-Injected: 1__.txt");
}

// The two empty fields are treated differently: Subject is still written once, with nothing in it,
// while In-Reply-To is left out.
TEST(BuildMessage, EmptySubjectAndEmptyInReplyTo) {
  auto d = draft();
  d.subject = "";
  d.in_reply_to = "";
  auto built = build_message(account(), d);
  ASSERT_TRUE(built);
  auto names = header_names(built->bytes);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Subject"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "In-Reply-To"), 0);
  auto parsed = mime_parse_message(built->bytes);
  EXPECT_EQ(parsed->subject, "");
}

// The parent's id as the store keeps it, with or without its brackets: one msg-id in both headers.
TEST(BuildMessage, ReplyReferencesAreOneMsgId) {
  struct Case {
    const char* stored;
    const char* written;  // nullptr: neither header
  } cases[] = {
      {"orig@x.jp", "<orig@x.jp>"},
      {"<orig@x.jp>", "<orig@x.jp>"},
      {"  orig@x.jp\u3000", "<orig@x.jp>"},
      {"<orig@x.jp", "<orig@x.jp>"},
      {"orig@x.jp>", "<orig@x.jp>"},
      {"<<orig@x.jp>>", "<orig@x.jp>"},
      {"   ", nullptr},
      {"<>", nullptr},
  };
  for (const auto& c : cases) {
    auto d = draft();
    d.in_reply_to = c.stored;
    auto built = build_message(account(), d);
    ASSERT_TRUE(built) << c.stored << ": " << built.error();
    std::string head = header_block(built->bytes);
    if (!c.written) {
      EXPECT_EQ(head.find("In-Reply-To"), std::string::npos) << c.stored;
      EXPECT_EQ(head.find("References"), std::string::npos) << c.stored;
      continue;
    }
    // Searching for both headers as one string also fixes that References directly follows
    // In-Reply-To with the same id.
    std::string want = std::string("In-Reply-To: ") + c.written + "\r\nReferences: " + c.written + "\r\n";
    EXPECT_NE(head.find(want), std::string::npos) << c.stored << "\n" << head;
  }
}

// Each built message has an id of its own, on the sender's domain (its ASCII form).
TEST(BuildMessage, MessageIdOnTheSendersDomain) {
  auto id_of = [](const AccountConfig& a) {
    auto built = build_message(a, draft());
    EXPECT_TRUE(built) << built.error();
    std::string head = header_block(built->bytes);
    auto at = head.find("\r\nMessage-ID: ");
    if (at == std::string::npos) return std::string();
    // Skips the 14 characters of the search text: CRLF is 2, "Message-ID" 10, colon and space 2.
    // The value then runs to the next CRLF.
    at += 14;
    return head.substr(at, head.find("\r\n", at) - at);
  };
  std::string first = id_of(account()), second = id_of(account());
  ASSERT_FALSE(first.empty());
  // Account and draft are the same in both builds, so the id cannot be derived from them alone.
  EXPECT_NE(first, second);
  EXPECT_EQ(first.front(), '<');
  EXPECT_TRUE(first.ends_with("@example.com>")) << first;
  // Starting after the opening bracket, the first special character must be the final ">". This
  // rules out blanks, quotes and a second bracket inside the id.
  EXPECT_EQ(first.find_first_of(" \"()<>[]:;,\\", 1), first.size() - 1) << first;
  AccountConfig idn = account();
  idn.email = "me@例え.jp";
  EXPECT_TRUE(id_of(idn).ends_with("@xn--r8jz45g.jp>")) << id_of(idn);
  AccountConfig literal = account();
  literal.email = "me@[192.0.2.1]";
  // Here the domain is a literal, whose own brackets are kept inside the id, so the character
  // check above would not fit it.
  EXPECT_TRUE(id_of(literal).ends_with("@[192.0.2.1]>")) << id_of(literal);
}

TEST(BuildMessage, DisplayNamesAreQuotedOrEncoded) {
  struct Case {
    const char* to;
    // Searched for as a substring, so a row may give just the start of the header, as the one
    // ending in "=?UTF-8?B?" does.
    const char* written;
    // The name as the reader shows it, without quotes. A typed name that looks like an encoded
    // word is itself encoded; otherwise the reader would decode it and show a different name.
    const char* read_back;
  } cases[] = {
      {"Plain Name <a@x.jp>", "To: Plain Name <a@x.jp>", "Plain Name <a@x.jp>"},
      {"\"O'Neil (QA)\" <a@x.jp>", "To: \"O'Neil (QA)\" <a@x.jp>", "O'Neil (QA) <a@x.jp>"},
      {"佐藤 <a@x.jp>", "To: =?UTF-8?B?", "佐藤 <a@x.jp>"},
      {"=?UTF-8?B?eA==?= <a@x.jp>", "To: =?UTF-8?B?PT9VVEYtOD9CP2VBPT0/PQ==?=", "=?UTF-8?B?eA==?= <a@x.jp>"},
      // a phrase that mixes atoms and quoted strings is a valid display name
      {"Taro \"T\" Yamada <a@x.jp>", "To: Taro T Yamada <a@x.jp>", "Taro T Yamada <a@x.jp>"},
      {"\"<team>\" <a@x.jp>", "To: \"<team>\" <a@x.jp>", "<team> <a@x.jp>"},
  };
  for (const auto& c : cases) {
    auto built = build_message(account(), draft(c.to));
    ASSERT_TRUE(built) << c.to << ": " << built.error();
    EXPECT_NE(built->bytes.find(c.written), std::string::npos) << c.to << "\n" << header_block(built->bytes);
    auto parsed = mime_parse_message(built->bytes);
    EXPECT_EQ(format_address_list(parsed->to), c.read_back) << c.to;
  }
}

}  // namespace
}  // namespace brindlex
