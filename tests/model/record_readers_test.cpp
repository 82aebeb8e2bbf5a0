// Reading the records the page sends: both forms, defaults and the exact refusal texts.
#include <gtest/gtest.h>

#include "model/record_readers.h"

namespace brindlex {
namespace {

using nlohmann::json;

// Holds just the eight fields that have no default, so a test can remove one to get a refusal or
// add one to replace a default. The empty password is deliberate: it counts as present.
json full_account() {
  return json::parse(R"({"id":"a1","email":"u@example.jp","imap_host":"imap.example.jp","imap_port":993,
    "smtp_host":"smtp.example.jp","smtp_port":465,"username":"u","password":""})");
}

// Folds success and failure into one string, so a value accepted by mistake fails the comparison
// as "<ok>" and error() is not read from a result that holds a record.
std::string account_error(const json& v) {
  auto r = account_config_from_value(v);
  return r ? std::string("<ok>") : r.error();
}

TEST(AccountConfigReader, RefusalTexts) {
  // The change edits a complete account in place, so a case states only what differs from valid
  // input. The expected text is compared whole, quotes and backticks included.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string expected;
  };
  // The u16 range ends at 65535, so 70000 is an invalid value, while 993.0 is an invalid type: the
  // parsed kind decides, even when the fraction is zero.
  const Case cases[] = {
      {"port too large", [](json& a) { a["imap_port"] = 70000; }, "invalid value: integer `70000`, expected u16"},
      {"port negative", [](json& a) { a["imap_port"] = -1; }, "invalid value: integer `-1`, expected u16"},
      {"port with fraction", [](json& a) { a["imap_port"] = 993.0; },
       "invalid type: floating point `993.0`, expected u16"},
      {"port as string", [](json& a) { a["imap_port"] = "993"; }, "invalid type: string \"993\", expected u16"},
      {"port null", [](json& a) { a["imap_port"] = nullptr; }, "invalid type: null, expected u16"},
      {"camelCase key is not the field",
       [](json& a) {
         // The renamed key is skipped as unknown, so the refusal is about the absent `imap_port`
         // and not about the extra key.
         a.erase("imap_port");
         a["imapPort"] = 993;
       },
       "missing field `imap_port`"},
      {"auth_type null", [](json& a) { a["auth_type"] = nullptr; }, "invalid type: null, expected a string"},
      {"display_name number", [](json& a) { a["display_name"] = 3; }, "invalid type: integer `3`, expected a string"},
      // Members are visited in key order: `email` comes before `smtp_port`.
      {"first wrong value in key order",
       [](json& a) {
         // Assigned before the email on purpose: nlohmann::json keeps object keys sorted by
         // default, so assignment order has no influence on which error is reported.
         a["smtp_port"] = "x";
         a["email"] = 1;
       },
       "invalid type: integer `1`, expected a string"},
      {"wrong value before missing field",
       [](json& a) {
         // Both faults are present at once. Absent fields are reported only after the members have
         // been read, so the wrong email type wins over the missing `id`.
         a.erase("id");
         a["email"] = true;
       },
       "invalid type: boolean `true`, expected a string"},
      {"quoted literal escapes", [](json& a) { a["imap_port"] = "a\"b\\c\n"; },
       "invalid type: string \"a\\\"b\\\\c\\n\", expected u16"},
  };
  for (const auto& c : cases) {
    // A fresh account per case, because the change modifies it and would otherwise leak into the
    // next case.
    json a = full_account();
    c.change(a);
    EXPECT_EQ(account_error(a), c.expected) << c.name;
  }
}

TEST(AccountConfigReader, ObjectFormDefaultsAndBounds) {
  // With nothing present, the first field in declared order is the one named.
  EXPECT_EQ(account_error(json::object()), "missing field `id`");
  json a = full_account();
  // Zero and 65535 are the two ends of u16. The reader checks only that the number fits, so port 0
  // is accepted.
  a["imap_port"] = 0;
  a["smtp_port"] = 65535;
  a["unknown"] = json::parse(R"({"deep":[1,{"x":null}]})");
  // Null means absent for this optional field. That differs from auth_type, where a missing key
  // gives "password" but an explicit null is refused.
  a["display_name"] = nullptr;
  auto r = account_config_from_value(a);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->imap_port, 0);
  EXPECT_EQ(r->smtp_port, 65535);
  EXPECT_EQ(r->auth_type, "password");
  EXPECT_FALSE(r->display_name);
  EXPECT_FALSE(r->is_oauth());

  // The text is stored as sent, without folding case or checking it against known values; the
  // comparison in is_oauth() is what is case-sensitive.
  a["auth_type"] = "OAuth";
  r = account_config_from_value(a);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->auth_type, "OAuth");
  EXPECT_FALSE(r->is_oauth()) << "only the exact text oauth selects OAuth";
  a["auth_type"] = "oauth";
  EXPECT_TRUE(account_config_from_value(a)->is_oauth());
}

TEST(AccountConfigReader, ArrayForm) {
  // Elements are matched to fields by position, and the eight required ones come first. An array
  // may therefore stop here and let the remaining five take their defaults.
  json eight = json::parse(R"(["id","e","ih",993,"sh",465,"u","p"])");
  auto r = account_config_from_value(eight);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->password, "p");
  EXPECT_EQ(r->auth_type, "password");

  // Takes the prefixes of length 0 to 7. The reported length is the index of the first required
  // element that is lacking, while the text names the full count of 13 although eight would do.
  for (int len = 0; len < 8; ++len) {
    json shorter = json::array();
    for (int i = 0; i < len; ++i) shorter.push_back(eight[i]);
    EXPECT_EQ(account_error(shorter),
              "invalid length " + std::to_string(len) + ", expected struct AccountConfig with 13 elements");
  }
  // The five extra elements fill positions 8 to 12: "oauth" lands on 9 and "sig" on 12, the index
  // that account_config_field_index gives for `signature`.
  json thirteen = eight;
  for (auto v : {json("n"), json("oauth"), json(nullptr), json(nullptr), json("sig")}) thirteen.push_back(v);
  r = account_config_from_value(thirteen);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_oauth());
  EXPECT_EQ(r->signature, "sig");
  // One element past the last field is refused even though the first thirteen are valid, and with
  // a different text from the one for short arrays.
  thirteen.push_back(1);
  EXPECT_EQ(account_error(thirteen), "invalid length 14, expected fewer elements in array");
}

TEST(AccountConfigReader, NonRecordValues) {
  EXPECT_EQ(account_error(json("x")), "invalid type: string \"x\", expected struct AccountConfig");
  EXPECT_EQ(account_error(json(nullptr)), "invalid type: null, expected struct AccountConfig");
  EXPECT_EQ(account_error(json(5)), "invalid type: integer `5`, expected struct AccountConfig");
}

// Page arguments are never parsed with duplicate notes: a key spelt like the marker is just unknown.
TEST(AccountConfigReader, KeySpeltLikeTheDuplicateMarker) {
  const json base = {{"id", "a"}, {"email", "e"}, {"imap_host", "i"}, {"imap_port", 993}, {"smtp_host", "s"},
                     {"smtp_port", 465}, {"username", "u"}, {"password", ""}};
  for (const json& value : {json::array({"email"}), json::array({1}), json("email"), json(nullptr), json::object()}) {
    json v = base;
    // The explicit length 4 keeps the leading NUL. Built from a plain C string, the key would end
    // at that NUL and be empty.
    v[std::string("\0dup", 4)] = value;
    auto r = account_config_from_value(v);
    ASSERT_TRUE(r) << value.dump() << " -> " << r.error();
    EXPECT_EQ(r->email, "e");
  }
}

// An unknown name yields the field count, one past the last valid index: 13 for accounts and 9 for
// drafts. Matching is exact, so a capital letter or a trailing space makes a name unknown.
TEST(AccountConfigReader, FieldIndex) {
  EXPECT_EQ(account_config_field_index("id"), 0u);
  EXPECT_EQ(account_config_field_index("signature"), 12u);
  EXPECT_EQ(account_config_field_index("Email"), 13u);
  EXPECT_EQ(draft_input_field_index("read_receipt"), 8u);
  EXPECT_EQ(draft_input_field_index("to "), 9u);
  EXPECT_EQ(default_auth_type(), "password");
}

TEST(DraftInputReader, FormsAndRefusals) {
  // Only `to`, `subject` and `body` are required in a draft; the rest fall back to empty, false or
  // absent.
  auto ok = draft_input_from_value(json::parse(R"({"to":"a@b","subject":"","body":"x"})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->attachments.empty());
  EXPECT_FALSE(ok->read_receipt);
  EXPECT_FALSE(ok->cc);

  struct Case {
    const char* text;
    std::string expected;
  };
  // Short arrays report where reading stopped, not how many elements were sent. In ["a"],
  // positions 1 and 2 are the optional cc and bcc and may be lacking, so the first failure is the
  // subject at index 3 and the text says length 3. Adding "s" moves the failure to the body at
  // index 4.
  const Case cases[] = {
      {R"({"to":"a","subject":"s","body":"b","attachments":null})", "invalid type: null, expected a sequence"},
      {R"({"to":"a","subject":"s","body":"b","attachments":["/p",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"to":"a","subject":"s","body":"b","read_receipt":null})", "invalid type: null, expected a boolean"},
      {R"({"subject":"s","body":"b"})", "missing field `to`"},
      {R"({"to":"a","body":"b"})", "missing field `subject`"},
      {R"([])", "invalid length 0, expected struct DraftInput with 9 elements"},
      {R"(["a"])", "invalid length 3, expected struct DraftInput with 9 elements"},
      {R"(["a",null])", "invalid length 3, expected struct DraftInput with 9 elements"},
      {R"(["a",null,null])", "invalid length 3, expected struct DraftInput with 9 elements"},
      {R"(["a",null,null,"s"])", "invalid length 4, expected struct DraftInput with 9 elements"},
      {R"(["a",null,null,"s","b",null,[],null,false,1])", "invalid length 10, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct DraftInput"},
  };
  for (const auto& c : cases) {
    auto r = draft_input_from_value(json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.expected) << c.text;
  }
  // Five elements reach the body, the last required position, so this is the shortest array
  // accepted as a draft.
  auto five = draft_input_from_value(json::parse(R"(["a","c",null,"s","b"])"));
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->cc, "c");
  EXPECT_FALSE(five->bcc);
}

TEST(SearchCriteriaReader, EmptyFormsAndNulls) {
  // No search field is required, so the empty object and the empty array both equal a
  // default-constructed record.
  for (const char* text : {"{}", "[]"}) {
    auto r = search_criteria_from_value(json::parse(text));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, SearchCriteria{});
  }
  // Null leaves a criterion unset, and `since` is kept as plain text: "yesterday" passes because
  // the reader does not check for a date.
  auto r = search_criteria_from_value(json::parse(R"({"unseen":null,"text":null,"since":"yesterday"})"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->unseen);
  EXPECT_EQ(r->since, "yesterday");
  // Null is accepted for a field but not in place of the record itself.
  auto bad = search_criteria_from_value(json(nullptr));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: null, expected struct SearchCriteria");
  auto arr = search_criteria_from_value(json::parse(R"(["t","f","s","2024-01-01",true])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->unseen, true);
  auto too_long = search_criteria_from_value(json::parse(R"([null,null,null,null,null,null])"));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "invalid length 6, expected fewer elements in array");
}

TEST(ValueDescription, Kinds) {
  // A whole-valued float keeps its ".0", which tells it apart from an integer in a refusal text.
  EXPECT_EQ(describe_json_value(json::parse("993.0")), "floating point `993.0`");
  EXPECT_EQ(describe_json_value(json::parse("7.5")), "floating point `7.5`");
  // Shortest form: no sign or zero padding in the exponent.
  for (auto [text, shown] : std::initializer_list<std::pair<const char*, const char*>>{
           {"1e-7", "1e-7"}, {"0.0000001", "1e-7"}, {"1e20", "1e20"}, {"1.5e300", "1.5e300"},
           {"-2.5e-10", "-2.5e-10"}, {"0.001", "0.001"}, {"1e-100", "1e-100"}}) {
    EXPECT_EQ(describe_json_value(json::parse(text)), std::string("floating point `") + shown + "`") << text;
  }
  EXPECT_EQ(describe_json_value(json::parse("-12")), "integer `-12`");
  // This is the largest unsigned 64-bit value; it must print in full and not turn negative or
  // become a float.
  EXPECT_EQ(describe_json_value(json::parse("18446744073709551615")), "integer `18446744073709551615`");
  // Containers are described by kind alone, without their contents, unlike numbers, strings and
  // booleans.
  EXPECT_EQ(describe_json_value(json::parse("[1]")), "sequence");
  EXPECT_EQ(describe_json_value(json::parse("{}")), "map");
  EXPECT_EQ(describe_json_value(json::parse("false")), "boolean `false`");
}

}  // namespace
}  // namespace brindlex
