// The JSON form of the records: both layouts, escaping, and the cache readers.
#include <gtest/gtest.h>

#include "model/records_json.h"

namespace brindlex {
namespace {

// The subject mixes a quote, a backslash, a newline, a tab, a control byte and multi-byte text, so
// one record covers the main escaping rules. The space after \x01 is needed: without it the
// following "e" would be read as part of the hex escape.
MessageMeta sample_meta(uint32_t uid = 42) {
  return MessageMeta{uid, "件名 \"q\" \\ \n\t\x01 end", "山田", "yamada@example.jp", "2024-03-01T09:30:00+09:00", true,
                     false};
}

// Leaves message_id and html unset, while cc is an empty string, so both an absent value and an
// empty one pass through the writers.
MessageBody sample_body() {
  MessageBody b;
  b.uid = 7;
  b.subject = "Hello";
  b.from_name = "A";
  b.from_addr = "a@example.com";
  b.to = "B <b@example.com>";
  b.cc = "";
  b.date = "2024-01-02T03:04:05Z";
  b.text = "body/with slash \x7f";
  // The second attachment has size 0 and a non-ASCII name; both must survive the round trip.
  b.attachments = {{"r.pdf", 1234, "application/pdf"}, {"写真.jpg", 0, "image/jpeg"}};
  return b;
}

TEST(RecordWriters, CompactMetaIsExact) {
  EXPECT_EQ(message_meta_to_json(sample_meta()),
            "{\"uid\":42,\"subject\":\"件名 \\\"q\\\" \\\\ \\n\\t\\u0001 end\",\"from_name\":\"山田\","
            "\"from_addr\":\"yamada@example.jp\",\"date\":\"2024-03-01T09:30:00+09:00\",\"seen\":true,"
            "\"flagged\":false}");
}

TEST(RecordWriters, EscapesOnlyWhatJsonNeeds) {
  EXPECT_EQ(json_quote(std::string("\b\f\r\x1f/\x7f\xe3\x81\x82", 9)), "\"\\b\\f\\r\\u001f/\x7f\xe3\x81\x82\"");
}

// Every byte value, once alone and once between runs of plain text: escapes at the start, the end and
// side by side, NUL, U+007F and bytes that are no UTF-8 (written unchanged).
TEST(RecordWriters, EveryByteIsWrittenByTheRule) {
  // A plain byte-by-byte statement of the rule, to compare the block-wise writer against. It takes
  // an unsigned char because a signed one would make bytes from 0x80 up negative, and they would
  // pass the test for control codes.
  const auto expected = [](unsigned char c) -> std::string {
    static const char* hex = "0123456789abcdef";
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\f': return "\\f";
      case '\r': return "\\r";
      default:
        if (c < 0x20) return std::string("\\u00") + hex[c >> 4] + hex[c & 0xf];
        return std::string(1, static_cast<char>(c));
    }
  };
  std::string all, all_expected;
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(json_quote(one), "\"" + expected(c) + "\"") << c;
    // The byte is doubled to put two escapes side by side, then repeated after plain text, where
    // it also touches the next value's first byte.
    all += one + one + "plain text run " + one;
    all_expected += expected(c) + expected(c) + "plain text run " + expected(c);
  }
  EXPECT_EQ(json_quote(all), "\"" + all_expected + "\"");
  // Starts from a non-empty string to show that the writer appends and leaves earlier text alone.
  std::string appended = "[1,";
  append_json_string(appended, all);
  EXPECT_EQ(appended, "[1,\"" + all_expected + "\"");
  // Bodies are scanned sixteen and eight bytes at a time: each byte at each place of a block, of a
  // word and of the tail.
  for (int c = 0; c < 256; ++c) {
    // Forty bytes make two blocks of sixteen and one word of eight, so the special byte visits
    // each offset inside them.
    for (std::size_t at = 0; at < 40; ++at) {
      std::string s(40, 'x');
      s[at] = static_cast<char>(c);
      std::string want = std::string(at, 'x') + expected(c) + std::string(39 - at, 'x');
      // Stops at the first mismatch, since one broken rule would otherwise repeat across thousands
      // of combinations.
      ASSERT_EQ(json_quote(s), "\"" + want + "\"") << c << " at " << at;
      // The size includes both quotes: a 0x01 among 39 plain bytes gives 39 + 6 + 2 = 47.
      EXPECT_EQ(json_string_size(s), want.size() + 2) << c << " at " << at;
      // Written straight into room for the longest escaping, without counting first, and into
      // room that is just too small, just enough or a little more (the sanitizer build sees a
      // write past it).
      std::string roomy = "[";
      // Even if all 40 bytes took six characters, the text would need 1 + 2 + 240 = 243, so 512
      // leaves room without growing.
      roomy.reserve(512);
      append_json_string(roomy, s);
      ASSERT_EQ(roomy, "[\"" + want + "\"") << c << " at " << at;
      // (Longer than twice the short-string buffer, so that reserving gives exactly the room asked.)
      const std::string longer = std::string(40, 'y') + s, longer_want = "\"" + std::string(40, 'y') + want + "\"";
      // Tries ten capacities, from two below the exact size to seven above. For a plain byte the
      // result is 82 long, so the rooms run from 80 to 89: the first two must grow, and 82 fits
      // exactly.
      for (std::size_t room = longer_want.size() - 2; room < longer_want.size() + 8; ++room) {
        // A new string per capacity, because one that has grown would keep its larger buffer and
        // hide the tight cases.
        std::string tight;
        tight.reserve(room);
        append_json_string(tight, longer);
        ASSERT_EQ(tight, longer_want) << c << " at " << at << " in " << room;
      }
    }
  }
}

// The answer of get_message: the same text as the cache row, in a buffer with room to wrap it, and
// the record handed over is left empty.
TEST(RecordWriters, BodyAnswerBytesAreTheCompactText) {
  for (bool big : {false, true}) {
    MessageBody b = sample_body();
    // Set here because sample_body() leaves it unset, so the answer also carries a message_id that
    // is not null.
    b.message_id = "<id@example.com>";
    // A long body full of escapes: more than the writer's guess at the size.
    b.html = big ? std::string(300'000, '\n') + "<p>\"end\"</p>" : "<p>x</p>";
    // The expected row is taken from b, and a copy is handed over below, because b is still needed
    // for the final comparison.
    const std::string row = message_body_to_json(b);
    MessageBody handed = b;
    const std::string answer = message_body_to_json_bytes(std::move(handed));
    EXPECT_EQ(answer, row) << big;
    // At least 20 spare bytes must remain after the text, so that a caller can wrap the answer
    // without another allocation of a large body.
    EXPECT_GE(answer.capacity(), answer.size() + 20) << big;
    // Reading the moved-from record is intended: its html must have been released, not merely left
    // in an unspecified state.
    EXPECT_FALSE(handed.html) << big;
    auto back = message_body_from_json(answer);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, b) << big;
  }
}

// Absent optionals still get their key, with null as the value, and an empty list is written as
// []. An empty cc stays "" and does not become null.
TEST(RecordWriters, AbsentOptionalsAreNull) {
  MessageBody b = sample_body();
  b.text.reset();
  b.attachments.clear();
  EXPECT_EQ(message_body_to_json(b),
            "{\"uid\":7,\"subject\":\"Hello\",\"from_name\":\"A\",\"from_addr\":\"a@example.com\","
            "\"to\":\"B <b@example.com>\",\"cc\":\"\",\"date\":\"2024-01-02T03:04:05Z\",\"message_id\":null,"
            "\"html\":null,\"text\":null,\"attachments\":[]}");
  EXPECT_EQ(folder_info_to_json(FolderInfo{"INBOX", "INBOX", std::nullopt, true}),
            "{\"name\":\"INBOX\",\"display_name\":\"INBOX\",\"delimiter\":null,\"selectable\":true}");
  // An unread count is written as a two-element array of folder and number, without keys.
  EXPECT_EQ(to_json(std::vector<UnreadCount>{{"INBOX", 3}, {"Work", 0}}), "[[\"INBOX\",3],[\"Work\",0]]");
}

TEST(RecordWriters, IndentedListOfTwoMetasTakesTwentyLines) {
  std::string text = to_pretty_json(std::vector<MessageMeta>{sample_meta(1), sample_meta(2)});
  // Each record takes nine lines, two braces and seven fields, and the list adds two brackets: 2 +
  // 2 * 9 = 20. Twenty lines hold 19 newlines because the text does not end with one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 19);
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"uid\": 1,\n    \"subject\": "));
  EXPECT_TRUE(text.ends_with("    \"flagged\": false\n  }\n]"));
  // The comma follows the closing brace on the same line; on a line of its own it would break the
  // count above.
  EXPECT_NE(text.find("\n  },\n  {\n"), std::string::npos);
  // An empty list stays on one line, with no break between the brackets.
  EXPECT_EQ(to_pretty_json(std::vector<MessageMeta>{}), "[]");
}

TEST(RecordWriters, IndentedBodyNestsAttachments) {
  MessageBody b = sample_body();
  // Keeps one attachment so that the end of the text is the close of a single nested object, which
  // the last check relies on.
  b.attachments.resize(1);
  std::string text = message_body_to_pretty_json(b);
  EXPECT_NE(text.find("  \"attachments\": [\n    {\n      \"name\": \"r.pdf\",\n      \"size\": 1234,"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\n    }\n  ]\n}"));
}

// Removing white space outside strings from the indented text gives the compact text.
std::string strip_outside_strings(const std::string& s) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      out.push_back(c);
      // Copies the character after a backslash without looking at it. In \"q\" the quotes
      // therefore do not end the string, and the spaces that follow are still kept.
      if (c == '\\') out.push_back(s[++i]);
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (c != ' ' && c != '\n') {
      // Only spaces and newlines are dropped, so a tab or carriage return used as layout would
      // remain and make the comparison fail.
      out.push_back(c);
    }
  }
  return out;
}

TEST(RecordWriters, LayoutsDifferOnlyInWhiteSpace) {
  // The samples contain spaces, escaped quotes and escaped newlines inside strings, so a layout
  // that altered string contents would show up here.
  EXPECT_EQ(strip_outside_strings(message_body_to_pretty_json(sample_body())), message_body_to_json(sample_body()));
  EXPECT_EQ(strip_outside_strings(message_meta_to_pretty_json(sample_meta())), message_meta_to_json(sample_meta()));
}

TEST(RecordReaders, RoundTrip) {
  auto meta = message_meta_from_json(message_meta_to_json(sample_meta()));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(*meta, sample_meta());
  auto body = message_body_from_json(message_body_to_json(sample_body()));
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, sample_body());
  // White space before and after the record is allowed, unlike other trailing text, which the
  // refusals below cover.
  auto spaced = message_meta_from_json("  " + message_meta_to_pretty_json(sample_meta()) + " \n");
  ASSERT_TRUE(spaced) << spaced.error();
}

TEST(RecordReaders, Refusals) {
  // Holds the fields of a record except `uid`, so a case can supply its own `uid`, repeat it or
  // misspell it and still be otherwise complete.
  const std::string meta_tail = R"("subject":"s","from_name":"n","from_addr":"a","date":"","seen":false,"flagged":true)";
  struct Case {
    std::string text;
    std::string expected_prefix;  // the message before " at line"
  };
  // Syntax errors come before type errors: ["a",{"b":[1]} would fail on a text `uid`, yet the
  // unclosed list is reported. After a comma, a cut list lacks a value, while a cut object is
  // still reported as an object. A repeated key is refused even when both values agree. An eighth
  // array element counts as trailing characters here, not as a length error.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value"},
      {"   ", "EOF while parsing a value"},
      {"[", "EOF while parsing a list"},
      {"[1", "EOF while parsing a list"},
      {"[1,", "EOF while parsing a value"},
      {"{", "EOF while parsing an object"},
      {R"({"uid":1)", "EOF while parsing an object"},
      {R"({"uid":1,)", "EOF while parsing an object"},
      {R"({"uid":)", "EOF while parsing a value"},
      {R"({"subject":"ab)", "EOF while parsing a string"},
      {"[tru", "EOF while parsing a value"},
      {"[nul", "EOF while parsing a value"},
      {"[1e", "EOF while parsing a value"},
      {"[1.", "EOF while parsing a value"},
      {R"(["a",{"b":[1]})", "EOF while parsing a list"},
      {"[1,]", "trailing comma"},
      {R"({"uid":1,})", "trailing comma"},
      {R"({"uid":])", "expected value"},
      {"[1 2]", "expected `,` or `]`"},
      {R"({"seen":true,"flagged":false})", "missing field `uid`"},
      {R"({"Uid":1,)" + meta_tail + "}", "missing field `uid`"},
      {R"({"uid":1,"uid":1,)" + meta_tail + "}", "duplicate field `uid`"},
      {R"({"uid":4294967296,)" + meta_tail + "}", "invalid value: integer `4294967296`, expected u32"},
      {R"({"uid":-1,)" + meta_tail + "}", "invalid value: integer `-1`, expected u32"},
      {R"({"uid":7.5,)" + meta_tail + "}", "invalid type: floating point `7.5`, expected u32"},
      {R"({"uid":"7",)" + meta_tail + "}", "invalid type: string \"7\", expected u32"},
      {R"(["1"])", "invalid type: string \"1\", expected u32"},
      {R"([1,"s","n","a","",false])", "invalid length 6, expected struct MessageMeta with 7 elements"},
      {R"([1,"s","n","a","",false,true,8])", "trailing characters"},
      {R"("x")", "invalid type: string \"x\", expected struct MessageMeta"},
      {R"({"uid":1,)" + meta_tail + "} x", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = message_meta_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    // Including " at line " in the prefix pins the whole message up to the position, while the
    // line and column themselves stay unchecked.
    EXPECT_TRUE(r.error().starts_with(c.expected_prefix + " at line ")) << c.text << " -> " << r.error();
  }
  // An unknown member may nest to any shape shown here and is skipped. 4294967295 is the largest
  // u32, one below the value refused above.
  auto ok = message_meta_from_json(R"({"extra":{"a":[1,2,{"b":null}]},"uid":4294967295,)" + meta_tail + "}");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->uid, 4294967295u);
}

// A key of the text spelt like the parser's own duplicate marker is skipped as unknown, whatever its
// value, and cannot hide or forge a repeated key.
TEST(RecordReaders, KeySpeltLikeTheDuplicateMarker) {
  const std::string meta_tail = R"("subject":"s","from_name":"n","from_addr":"a","date":"","seen":false,"flagged":true)";
  for (std::string value : {R"(["uid"])", "[1]", R"("uid")", "null", "{}"}) {
    auto r = message_meta_from_json(R"({"\u0000dup":)" + value + R"(,"uid":1,)" + meta_tail + "}");
    ASSERT_TRUE(r) << value << " -> " << r.error();
    EXPECT_EQ(r->uid, 1u);
  }
  // The forged marker carries an empty list, yet the real repetition of `uid` must still be found.
  auto dup = message_meta_from_json(R"({"\u0000dup":[],"uid":1,"uid":2,)" + meta_tail + "}");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().starts_with("duplicate field `uid` at line ")) << dup.error();
  // Repeats the check one level down: a marker naming "name" inside an attachment must not make
  // its single `name` count as a duplicate.
  auto nested = message_body_from_json(
      R"({"uid":1,"subject":"s","from_name":"n","from_addr":"a","to":"","cc":"","date":"",)"
      R"("attachments":[{"\u0000dup":["name"],"name":"a","size":1,"content_type":"t"}]})");
  ASSERT_TRUE(nested) << nested.error();
}

TEST(RecordReaders, BodyOptionalsAndAttachments) {
  // The required fields without braces or attachments; the cases add a leading comma and whatever
  // they vary.
  std::string base = R"("uid":1,"subject":"s","from_name":"n","from_addr":"a","to":"","cc":"","date":"")";
  auto no_optionals = message_body_from_json("{" + base + R"(,"attachments":[]})");
  ASSERT_TRUE(no_optionals) << no_optionals.error();
  EXPECT_FALSE(no_optionals->html);
  // An explicit null reads the same as a missing key for html, text and message_id.
  auto nulls = message_body_from_json("{" + base + R"(,"html":null,"text":null,"message_id":null,"attachments":[]})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->message_id);

  // The attachment list has no default: leaving it out and sending null are both refused, and an
  // empty list must be written as [].
  auto missing = message_body_from_json("{" + base + "}");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("missing field `attachments`"));
  auto null_list = message_body_from_json("{" + base + R"(,"attachments":null})");
  ASSERT_FALSE(null_list);
  EXPECT_TRUE(null_list.error().starts_with("invalid type: null, expected a sequence"));
  // Attachments accept the array form too, even inside a record written as an object.
  auto array_attachment = message_body_from_json("{" + base + R"(,"attachments":[["a.txt",3,"text/plain"]]})");
  ASSERT_TRUE(array_attachment) << array_attachment.error();
  EXPECT_EQ(array_attachment->attachments.at(0), (AttachmentMeta{"a.txt", 3, "text/plain"}));
  // A size is unsigned 64-bit, so a negative number is refused as a bad value and not wrapped to a
  // huge one.
  auto negative_size = message_body_from_json("{" + base + R"(,"attachments":[["a.txt",-3,"text/plain"]]})");
  ASSERT_FALSE(negative_size);
  EXPECT_TRUE(negative_size.error().starts_with("invalid value: integer `-3`, expected u64"));
}

TEST(AssistantRecords, WrittenInDeclaredOrder) {
  // A default status is not running, and its port, token and url are written as null instead of
  // being left out.
  EXPECT_EQ(mcp_status_to_json(McpStatus{}), R"({"running":false,"port":null,"token":null,"url":null})");
  EXPECT_EQ(mcp_status_to_json(McpStatus{true, 8123, "t", "http://127.0.0.1:8123/mcp"}),
            R"({"running":true,"port":8123,"token":"t","url":"http://127.0.0.1:8123/mcp"})");
  // The empty braces leave cc, bcc, in_reply_to and html absent, which gives null, but for the
  // attachments they mean an empty list, which gives [].
  PendingAction p{"id1", "send", "送信 \"x\"\n", DraftInput{"to@x", {}, {}, "s", "b", {}, {}, {}, false}, 0};
  EXPECT_EQ(pending_action_to_json(p),
            R"({"id":"id1","kind":"send","summary":"送信 \"x\"\n","draft":{"to":"to@x","cc":null,"bcc":null,)"
            R"("subject":"s","body":"b","in_reply_to":null,"attachments":[],"html":null,"read_receipt":false},)"
            R"("time_ms":0})");
}

// The two "mcp:activity" payloads of one entry: field order from the approval, sorted keys from the
// server's tool call; a text that needs escaping is escaped alike in both
// (a line separator is not escaped).
TEST(AssistantRecords, ActivityPayloadsInBothOrders) {
  struct Case {
    ActivityEntry entry;
    const char* field_order;
    const char* sorted;
  };
  // The times cover a negative value and one beyond 32 bits. The line separator stands in an
  // ordinary literal between the raw ones, because inside a raw literal it would be a backslash
  // sequence and not the character itself.
  const Case cases[] = {
      {{"e1", -5, "list_messages", "ok", true},
       R"({"id":"e1","time_ms":-5,"tool":"list_messages","summary":"ok","ok":true})",
       R"({"id":"e1","ok":true,"summary":"ok","time_ms":-5,"tool":"list_messages"})"},
      {{"e2", 1734000000000, "search_messages", "search_messages: \"請求\\書\"\n\t\x01\u2028", false},
       R"({"id":"e2","time_ms":1734000000000,"tool":"search_messages",)"
       R"("summary":"search_messages: \"請求\\書\"\n\t\u0001)" "\u2028" R"(","ok":false})",
       R"({"id":"e2","ok":false,"summary":"search_messages: \"請求\\書\"\n\t\u0001)" "\u2028" R"(",)"
       R"("time_ms":1734000000000,"tool":"search_messages"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(activity_entry_to_json(c.entry), c.field_order) << c.entry.id;
    // Going through a JSON value sorts the keys, so `ok` moves ahead of `summary`; the direct
    // writer above keeps the declared order.
    EXPECT_EQ(activity_entry_to_value(c.entry).dump(), c.sorted) << c.entry.id;
  }
}

}  // namespace
}  // namespace brindlex
