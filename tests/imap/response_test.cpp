/*
 * Checks the reader of IMAP server responses in two layers: tokenize_response, which turns bytes
 * into one Response or says how many it needs, and the decoders, which pick typed values out of a
 * Response. The tokenizer tests share one table of server lines and compare results as text made
 * by the render functions, so a mismatch is readable. The same table is then cut at each byte to
 * imitate data arriving in pieces. The decoder tests go through parse(), so they depend on the
 * tokenizer working.
 */
#include "mail/imap/response.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlex::imap {
namespace {

// Writes a token back as text, close to the wire form but marking literals with {} so that they
// can be told from quoted strings. Nothing is escaped again: the wire string "a \"b\" \\c" appears
// as "a "b" \c", which shows that the tokenizer removed the backslashes.
std::string render(const Token& t) {
  switch (t.kind) {
    case Token::Kind::Atom: return t.text;
    case Token::Kind::Nil: return "NIL";
    case Token::Kind::String: return (t.literal ? "{}\"" : "\"") + t.text + "\"";
    case Token::Kind::List: {
      std::string out = "(";
      for (std::size_t i = 0; i < t.items.size(); ++i) out += (i ? " " : "") + render(t.items[i]);
      return out + ")";
    }
  }
  // Reached just when kind holds none of the values handled above. The switch has no default, so
  // compilers can warn when a new kind is added.
  return "?";
}

// The same for a run of tokens without parentheses around it, as found in the data of a response
// or inside a response code.
std::string render(const std::vector<Token>& ts) {
  std::string out;
  for (std::size_t i = 0; i < ts.size(); ++i) out += (i ? " " : "") + render(ts[i]);
  return out;
}

// "* OK [code] text=..." / "a1 NO text=..." / "+ text=..." / "* data..."
std::string render(const Response& r) {
  // Handled first because a continuation has neither tag nor status, just text.
  if (r.kind == Response::Kind::Continuation) return "+ text=" + r.text;
  std::string out = r.kind == Response::Kind::Tagged ? r.tag : "*";
  if (!r.status) return out + " " + render(r.data);
  static const char* names[] = {"OK", "NO", "BAD", "BYE", "PREAUTH"};
  // The enum value is used as an index, so the names must stay in the order of the status
  // enumerators.
  out += std::string(" ") + names[static_cast<int>(*r.status)];
  // The code is shown in addition to the text, which still contains it in brackets. That is why
  // the expected strings in the table repeat it.
  if (r.code) out += " [" + render(*r.code) + "]";
  return out + " text=" + r.text;
}

// `server` is just a label for failure messages. `raw` has to hold exactly one complete response
// with its line end, since the tests rely on its size.
struct Line {
  const char* server;
  std::string raw;
  std::string expected;
};

// Lines as real servers send them.
const std::vector<Line> kServerLines = {
    {"Dovecot", "* OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL+ AUTH=PLAIN] Dovecot ready.\r\n",
     "* OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL+ AUTH=PLAIN] text=[CAPABILITY IMAP4rev1 SASL-IR LITERAL+ "
     "AUTH=PLAIN] Dovecot ready."},
    {"Dovecot", "a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
     "a1 NO [AUTHENTICATIONFAILED] text=[AUTHENTICATIONFAILED] Authentication failed."},
    {"Gmail", "a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n",
     "a1 NO [AUTHENTICATIONFAILED] text=[AUTHENTICATIONFAILED] Invalid credentials (Failure)"},
    {"Dovecot", R"(* OK [PERMANENTFLAGS (\Answered \Flagged \Deleted \Seen \Draft \*)] Flags permitted.)" "\r\n",
     R"(* OK [PERMANENTFLAGS (\Answered \Flagged \Deleted \Seen \Draft \*)] text=[PERMANENTFLAGS (\Answered \Flagged \Deleted \Seen \Draft \*)] Flags permitted.)"},
    {"Dovecot", "* OK [UIDVALIDITY 1712345678] UIDs valid\r\n",
     "* OK [UIDVALIDITY 1712345678] text=[UIDVALIDITY 1712345678] UIDs valid"},
    {"Dovecot", "* 120 EXISTS\r\n", "* 120 EXISTS"},
    {"Dovecot", R"(* FLAGS (\Answered \Flagged \Deleted \Seen \Draft))" "\r\n",
     R"(* FLAGS (\Answered \Flagged \Deleted \Seen \Draft))"},
    {"Dovecot", R"(* LIST (\HasNoChildren \Trash) "." Trash)" "\r\n", R"(* LIST (\HasNoChildren \Trash) "." Trash)"},
    {"Gmail", R"(* LIST (\All \HasNoChildren) "/" "[Gmail]/All Mail")" "\r\n",
     R"(* LIST (\All \HasNoChildren) "/" "[Gmail]/All Mail")"},
    {"Exchange", R"(* LIST (\Noselect \HasChildren) NIL "Public Folders")" "\r\n",
     R"(* LIST (\Noselect \HasChildren) NIL "Public Folders")"},
    {"Cyrus", "* LIST (\\HasNoChildren) \"/\" {13}\r\nWork \"quoted\"\r\n",
     R"(* LIST (\HasNoChildren) "/" {}"Work "quoted"")"},
    {"any", R"(* LIST () "/" "a \"b\" \\c")" "\r\n", R"(* LIST () "/" "a "b" \c")"},
    {"Dovecot", "* STATUS \"INBOX\" (MESSAGES 231 UNSEEN 7)\r\n", R"(* STATUS "INBOX" (MESSAGES 231 UNSEEN 7))"},
    {"Dovecot", "* SEARCH 2 84 882\r\n", "* SEARCH 2 84 882"},
    {"Dovecot", "* SEARCH\r\n", "* SEARCH"},
    {"Dovecot",
     "* 12 FETCH (UID 4821 FLAGS (\\Seen \\Flagged) BODY[HEADER] {26}\r\nSubject: hi\r\nFrom: a@b\r\n\r\n)\r\n",
     "* 12 FETCH (UID 4821 FLAGS (\\Seen \\Flagged) BODY[HEADER] {}\"Subject: hi\r\nFrom: a@b\r\n\r\n\")"},
    {"Gmail", "* 3 FETCH (X-GM-MSGID 1278455344230334865 UID 9 BODY[]<0> {5}\r\nhello FLAGS ())\r\n",
     "* 3 FETCH (X-GM-MSGID 1278455344230334865 UID 9 BODY[]<0> {}\"hello\" FLAGS ())"},
    {"any", "* 4 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM)] {0}\r\n UID 2)\r\n",
     "* 4 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM)] {}\"\" UID 2)"},
    {"Dovecot", "* 1 FETCH (FLAGS (\\Seen))\r\n", "* 1 FETCH (FLAGS (\\Seen))"},
    {"Dovecot", "* 2 FETCH (UID 8 RFC822 NIL)\r\n", "* 2 FETCH (UID 8 RFC822 NIL)"},
    {"Dovecot", "* OK [COPYUID 1712345678 5 12] Moved UIDs.\r\n",
     "* OK [COPYUID 1712345678 5 12] text=[COPYUID 1712345678 5 12] Moved UIDs."},
    {"Dovecot", "* 1 EXPUNGE\r\n", "* 1 EXPUNGE"},
    {"Dovecot", "* BYE Logging out\r\n", "* BYE text=Logging out"},
    {"Dovecot", "a7 OK Logout completed (0.001 + 0.000 secs).\r\n", "a7 OK text=Logout completed (0.001 + 0.000 secs)."},
    {"any", "a12 OK\r\n", "a12 OK text="},
    {"lower case", "a2 ok select done\r\n", "a2 OK text=select done"},
    {"unbalanced text", "a3 BAD Error in IMAP command: Unknown command \"{5} (\r\n",
     "a3 BAD text=Error in IMAP command: Unknown command \"{5} ("},
    {"Gmail", "+ eyJzdGF0dXMiOiI0MDAifQ==\r\n", "+ text=eyJzdGF0dXMiOiI0MDAifQ=="},
    {"Dovecot", "+ \r\n", "+ text="},
    {"bare", "+\r\n", "+ text="},
    {"LF only", "* 5 EXISTS\n", "* 5 EXISTS"},
    {"Dovecot", "* CAPABILITY IMAP4rev1 UIDPLUS MOVE SPECIAL-USE\r\n", "* CAPABILITY IMAP4rev1 UIDPLUS MOVE SPECIAL-USE"},
    {"Japanese", "* LIST (\\HasNoChildren) \".\" \"ゴミ箱\"\r\n", R"(* LIST (\HasNoChildren) "." "ゴミ箱")"},
    // "[" is an atom character: only a bracket closed on the same line makes a section.
    {"Dovecot", "* LIST (\\HasNoChildren) \".\" a[b\r\n", R"(* LIST (\HasNoChildren) "." a[b)"},
    {"any", "* STATUS x[y[z (UNSEEN 2)\r\n", "* STATUS x[y[z (UNSEEN 2)"},
};

// consumed has to equal the full length, line end and literals included, since a caller cuts its
// buffer by that number. A count that is off by one would spoil the next response.
TEST(Tokenizer, ReadsRealServerLines) {
  for (const auto& line : kServerLines) {
    auto r = tokenize_response(line.raw);
    auto* p = std::get_if<Parsed>(&r);
    ASSERT_NE(p, nullptr) << line.server << ": " << line.raw;
    EXPECT_EQ(p->consumed, line.raw.size()) << line.raw;
    EXPECT_EQ(render(p->response), line.expected) << line.server;
  }
}

// NeedMore carries a promise to whoever reads from the socket. min_size must exceed what is there,
// or the reader would make no progress, and must not exceed the real length, or it would wait for
// bytes that never come. For the 3 bytes of "+\r\n", the prefix "+\r" must therefore answer
// exactly 3.
TEST(Tokenizer, EveryPrefixAsksForMoreAndNeverForTooMuch) {
  for (const auto& line : kServerLines) {
    for (std::size_t k = 0; k < line.raw.size(); ++k) {
      auto r = tokenize_response(std::string_view(line.raw).substr(0, k));
      auto* more = std::get_if<NeedMore>(&r);
      ASSERT_NE(more, nullptr) << line.raw << " cut at " << k;
      EXPECT_GT(more->min_size, k) << line.raw << " cut at " << k;
      EXPECT_LE(more->min_size, line.raw.size()) << line.raw << " cut at " << k;
    }
  }
}

TEST(Tokenizer, ResumesAfterEverySplitAndStopsAtTheFirstResponse) {
  // Feeding the bytes in two pieces at every position gives the same responses as at once.
  const std::string stream = kServerLines[15].raw + kServerLines[10].raw + "a4 OK done\r\n";
  // Entries 15 and 10 are picked by position because both contain a literal, a FETCH and a LIST,
  // so the cut also falls inside counted bytes. Inserting lines above them in the table changes
  // what is tested. Both ends are included: nothing at first, and everything at once.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    std::string buffer = stream.substr(0, cut);
    std::size_t fed = cut;
    std::vector<std::string> seen;
    while (seen.size() < 3) {
      auto r = tokenize_response(buffer);
      if (auto* p = std::get_if<Parsed>(&r)) {
        seen.push_back(render(p->response));
        // Removing just the consumed bytes leaves the start of the next response in the buffer,
        // which is then tried again without feeding more.
        buffer.erase(0, p->consumed);
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<NeedMore>(r)) << "cut " << cut;
      // Asking for more after the whole stream was fed would make the loop run forever, so it ends
      // the test here.
      ASSERT_LT(fed, stream.size()) << "cut " << cut;
      buffer += stream.substr(fed);
      fed = stream.size();
    }
    EXPECT_EQ(seen[0], kServerLines[15].expected);
    EXPECT_EQ(seen[1], kServerLines[10].expected);
    EXPECT_EQ(seen[2], "a4 OK text=done");
    EXPECT_TRUE(buffer.empty());
  }
}

// The head is 34 bytes, so min_size is 34 + 100000 + 1 = 100035. The last 1 is there because a
// literal can't end a response: at least a line end follows. The 7 bytes of "partial" are already
// part of the count. Knowing the full size lets a reader fetch a large message without parsing
// again after each small piece.
TEST(Tokenizer, LiteralAnnouncesItsWholeLength) {
  std::string head = "* 1 FETCH (UID 1 RFC822 {100000}\r\n";
  auto r = tokenize_response(head + "partial");
  auto* more = std::get_if<NeedMore>(&r);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->min_size, head.size() + 100000 + 1);
}

// None of these inputs can be saved by further bytes, so the answer must be ParseError and not
// NeedMore, which would leave the reader waiting. The description is the same for all of them. The
// last input nests 100000 lists and must be turned down like the others, not crash the parser.
TEST(Tokenizer, RefusesMalformedResponses) {
  const std::vector<std::string> bad = {
      "a1 MAYBE later\r\n",                     // tagged without a status
      "* 1 FETCH (UID 5\r\n",                   // list not closed at the line end
      "* 1 FETCH (UID 5))\r\n",                 // one ")" too many
      "* 1 FETCH (BODY[] {x}\r\n",              // literal length not a number
      "* 1 FETCH (BODY[] {3} abc)\r\n",          // literal not followed by its line end
      "*x\r\n",                                 // no blank after "*"
      "* LIST () \"/\" \"open\r\n",             // quoted string across the line end
      "* 1 FETCH (BODY[HEADER\r\n]",            // section across the line end
      "* 1 FETCH (X " + std::string(100000, '(') + "\r\n",  // nesting without end
  };
  for (const auto& raw : bad) {
    auto r = tokenize_response(raw);
    auto* e = std::get_if<ParseError>(&r);
    ASSERT_NE(e, nullptr) << raw;
    EXPECT_EQ(e->description, "Unable to parse status response");
  }
}

// Returns a value, so it can't use ASSERT, which needs a void function. A failed parse is recorded
// by EXPECT, and an empty Response goes back instead of a null pointer being followed.
Response parse(const std::string& raw) {
  auto r = tokenize_response(raw);
  auto* p = std::get_if<Parsed>(&r);
  EXPECT_NE(p, nullptr) << raw;
  return p ? p->response : Response{};
}

// Base attributes such as \NoSelect become flags and disappear from `attributes`; the others stay
// there in their order and spelling, so \TRASH is not changed to \Trash. A LIST without delimiter
// and name gives no value, just like a different kind of response.
TEST(Decoders, List) {
  auto e = decode_list(parse("* LIST (\\NoSelect \\HasChildren \\TRASH) NIL {4}\r\nWork\r\n"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->noselect);  // base attributes in any letter case
  EXPECT_EQ(e->attributes, (std::vector<std::string>{"\\HasChildren", "\\TRASH"}));
  EXPECT_FALSE(e->delimiter);
  EXPECT_EQ(e->name, "Work");

  auto g = decode_list(parse(R"(* LIST (\Marked \Unmarked \Noinferiors) "/" "[Gmail]/Spam")" "\r\n"));
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->marked && g->unmarked && g->noinferiors && !g->noselect);
  EXPECT_TRUE(g->attributes.empty());
  EXPECT_EQ(g->delimiter, "/");
  EXPECT_EQ(g->name, "[Gmail]/Spam");

  EXPECT_FALSE(decode_list(parse("* 3 EXISTS\r\n")));
  EXPECT_FALSE(decode_list(parse("* LIST (\\Noselect)\r\n")));
}

// The items are found by name, in either order. Without UNSEEN the field stays empty rather than
// 0, which leaves the choice of a default to the caller.
TEST(Decoders, StatusWithAndWithoutUnseen) {
  auto s = decode_status(parse("* STATUS {4}\r\nWork (UNSEEN 7 MESSAGES 9)\r\n"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mailbox, "Work");
  EXPECT_EQ(s->unseen, 7u);
  EXPECT_EQ(s->messages, 9u);
  auto t = decode_status(parse("* STATUS INBOX (MESSAGES 3)\r\n"));
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->unseen);
}

// An empty SEARCH line gives a value holding an empty vector, while another kind of response gives
// no value; callers can thus tell "no match" from "not a search result". Capabilities are also
// read from the code of a tagged OK and come back in capitals, so one spelling is enough to
// compare.
TEST(Decoders, SearchExistsCapabilities) {
  EXPECT_EQ(decode_search(parse("* SEARCH 3 10 7\r\n")), (std::vector<uint32_t>{3, 10, 7}));
  EXPECT_EQ(decode_search(parse("* SEARCH\r\n")), std::vector<uint32_t>{});
  EXPECT_FALSE(decode_search(parse("* 3 EXISTS\r\n")));
  EXPECT_EQ(decode_exists(parse("* 120 EXISTS\r\n")), 120u);
  EXPECT_FALSE(decode_exists(parse("* 120 RECENT\r\n")));
  EXPECT_EQ(decode_capabilities(parse("a1 OK [CAPABILITY IMAP4rev1 uidplus] Logged in\r\n")),
            (std::vector<std::string>{"IMAP4REV1", "UIDPLUS"}));
}

// Item names and flags match in any letter case: body[header] is found as BODY[HEADER]. The
// literal's 11 bytes include a lone line feed that must survive as data, and the items after it
// still have to be read.
TEST(Decoders, FetchItems) {
  auto f = decode_fetch(parse(
      "* 12 FETCH (UID 4821 FLAGS (\\Seen \\Flagged) body[header] {11}\r\nSubject: x\n RFC822.SIZE 99)\r\n"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->seq, 12u);
  EXPECT_EQ(f->uid, 4821u);
  EXPECT_TRUE(f->has_flag("\\seen"));
  EXPECT_TRUE(f->has_flag("\\Flagged"));
  ASSERT_NE(f->section("BODY[HEADER]"), nullptr);
  EXPECT_EQ(*f->section("BODY[HEADER]"), "Subject: x\n");

  // The server adds the offset <0> to a partial answer. The lookup ignores it, so the section is
  // found under the plain name BODY[].
  auto partial = decode_fetch(parse("* 3 FETCH (BODY[]<0> {2}\r\nhi UID 9)\r\n"));
  ASSERT_TRUE(partial);
  ASSERT_NE(partial->section("BODY[]"), nullptr);
  EXPECT_EQ(*partial->section("BODY[]"), "hi");

  // A flag change the server reports by itself may come without a UID. The field is then empty,
  // which lets the message list skip such a line.
  auto unsolicited = decode_fetch(parse("* 1 FETCH (FLAGS (\\Deleted))\r\n"));
  ASSERT_TRUE(unsolicited);
  EXPECT_FALSE(unsolicited->uid);

  // NIL means the server has no such content. section() answers with a null pointer, the reason
  // why the other checks test the pointer before they follow it.
  auto nil = decode_fetch(parse("* 2 FETCH (UID 8 RFC822 NIL)\r\n"));
  ASSERT_TRUE(nil);
  EXPECT_EQ(nil->section("RFC822"), nullptr);
}

}  // namespace
}  // namespace brindlex::imap
