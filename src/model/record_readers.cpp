/*
 * Turns parsed JSON values into typed records and words the refusal when a value does not fit.
 * Each record has a table of key, required flag and reader function; read_record walks it, and the
 * first field that fails ends the read with its message. The scalar readers check the JSON kind
 * before they call get, so a mismatch comes back as a failed Result instead of an exception. The
 * same tables give the positions returned by the two index functions.
 */
#include "model/record_readers.h"

#include <algorithm>
#include <array>
#include <limits>

#include "model/json_writer.h"
#include "model/record_reader.h"

namespace brindlex {

using nlohmann::json;
using detail::ArrayMode;
using detail::Field;
using detail::text_field;
using detail::optional_text_field;
using detail::bool_field;
using detail::unsigned_field;

namespace {

// The float in its shortest form: the digits as written, the exponent without sign padding
// ("1e-7", "1e20", "993.0").
std::string shortest_float(const json& v) {
  // dump() already gives "993.0" in the wanted form but pads exponents: 1e-7 comes out as "1e-07"
  // and 1e20 as "1e+20". Only the exponent is rewritten below.
  std::string s = v.dump();
  auto e = s.find_first_of("eE");
  if (e == std::string::npos || e + 1 >= s.size()) return s;
  std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  // At least one digit must stay: "07" becomes "7", while for "00" the search finds nothing and
  // the size() - 1 bound leaves "0".
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + sign + exponent;
}

}  // namespace

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // Signed and unsigned integers are separate kinds here; reading each with its own signedness
    // keeps values above the int64_t maximum from being printed as negative.
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + shortest_float(v) + "`";
    case json::value_t::string: return "string " + json_quote(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
  return "invalid value: " + describe_json_value(v) + ", expected " + std::string(expected);
}

std::string default_auth_type() { return DEFAULT_AUTH_TYPE; }

Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return std::optional<std::string>{v.get<std::string>()};
}

Result<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {

// Range errors and kind errors are worded differently: for T = uint16_t, 65536 gives "invalid
// value: integer `65536`, expected u16", while 993.0 gives "invalid type", because a float is
// refused even when it is whole.
template <class T>
Result<T> read_unsigned(const json& v, std::string_view expected) {
  // Must come before the signed branch: is_number_integer() is also true for unsigned values, and
  // 18446744073709551615 read as int64_t would turn into -1 and be refused.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > std::numeric_limits<T>::max()) return fail(invalid_value(v, expected));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    // The sign is tested before the cast: -1 cast to uint64_t is the largest uint64_t, which would
    // pass the range test when T is 64 bits wide.
    if (n < 0 || static_cast<uint64_t>(n) > std::numeric_limits<T>::max()) return fail(invalid_value(v, expected));
    return static_cast<T>(n);
  }
  return fail(invalid_type(v, expected));
}

}  // namespace

Result<uint16_t> read_u16(const json& v) { return read_unsigned<uint16_t>(v, "u16"); }
Result<uint32_t> read_u32(const json& v) { return read_unsigned<uint32_t>(v, "u32"); }
Result<uint64_t> read_u64(const json& v, std::string_view expected) { return read_unsigned<uint64_t>(v, expected); }

namespace {

// Null and a missing member both end as nullopt, so the criterion has three states; kinds other
// than null and boolean are refused by read_bool.
Result<std::optional<bool>> read_optional_bool(const json& v) {
  if (v.is_null()) return std::optional<bool>{};
  auto r = read_bool(v);
  if (!r) return fail(std::move(r.error()));
  return std::optional<bool>{*r};
}

template <auto Member>
Status optional_bool_field(const json& v, auto& out) {
  return detail::member_field<Member, read_optional_bool>(v, out);
}

Status text_list_field(const json& v, DraftInput& out) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  // Collected in a local list, so the draft's attachments are replaced only after each element has
  // proved to be a string.
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& e : v) {
    auto r = read_text(e);
    if (!r) return fail(std::move(r.error()));
    list.push_back(std::move(*r));
  }
  out.attachments = std::move(list);
  return {};
}

using A = AccountConfig;
// The order is part of the input format: in array form element i is read by entry i, and
// account_config_field_index returns the same positions. The entries up to password are required,
// so an array of 8 elements is enough. A new field also changes the element count in the text
// passed by account_config_from_value.
const std::array<Field<A>, 13> ACCOUNT_FIELDS{{
    {"id", true, text_field<&A::id>},
    {"email", true, text_field<&A::email>},
    {"imap_host", true, text_field<&A::imap_host>},
    {"imap_port", true, unsigned_field<&A::imap_port>},
    {"smtp_host", true, text_field<&A::smtp_host>},
    {"smtp_port", true, unsigned_field<&A::smtp_port>},
    {"username", true, text_field<&A::username>},
    {"password", true, text_field<&A::password>},
    {"display_name", false, optional_text_field<&A::display_name>},
    {"auth_type", false, text_field<&A::auth_type>},
    {"oauth_client_id", false, optional_text_field<&A::oauth_client_id>},
    {"access_token", false, optional_text_field<&A::access_token>},
    {"signature", false, optional_text_field<&A::signature>},
}};

using D = DraftInput;
// Required fields stand behind optional ones here, which shows in the refusal for short arrays:
// ["a"] fills only `to`, then cc and bcc may be missing but subject at position 3 may not, so the
// message says "invalid length 3", not 1. The plain text, list and bool entries refuse an explicit
// null even where the key may be left out.
const std::array<Field<D>, 9> DRAFT_FIELDS{{
    {"to", true, text_field<&D::to>},
    {"cc", false, optional_text_field<&D::cc>},
    {"bcc", false, optional_text_field<&D::bcc>},
    {"subject", true, text_field<&D::subject>},
    {"body", true, text_field<&D::body>},
    {"in_reply_to", false, optional_text_field<&D::in_reply_to>},
    {"attachments", false, text_list_field},
    {"html", false, optional_text_field<&D::html>},
    {"read_receipt", false, bool_field<&D::read_receipt>},
}};

using S = SearchCriteria;
// No entry is required, so both {} and [] give criteria with no member set.
const std::array<Field<S>, 5> CRITERIA_FIELDS{{
    {"text", false, optional_text_field<&S::text>},
    {"from", false, optional_text_field<&S::from>},
    {"subject", false, optional_text_field<&S::subject>},
    {"since", false, optional_text_field<&S::since>},
    {"unseen", false, optional_bool_field<&S::unseen>},
}};

// Exact, case-sensitive match. The result N is one past the last valid position, so callers must
// compare before using it as an index: an unknown account key gives 13.
template <class R, std::size_t N>
std::size_t field_index(const std::array<Field<R>, N>& fields, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].key == key) return i;
  }
  return N;
}

}  // namespace

Result<AccountConfig> account_config_from_value(const json& v) {
  return detail::read_record(v, ACCOUNT_FIELDS, "AccountConfig", "struct AccountConfig with 13 elements",
                             ArrayMode::WithDefaults);
}

Result<DraftInput> draft_input_from_value(const json& v) {
  return detail::read_record(v, DRAFT_FIELDS, "DraftInput", "struct DraftInput with 9 elements",
                             ArrayMode::WithDefaults);
}

Result<SearchCriteria> search_criteria_from_value(const json& v) {
  return detail::read_record(v, CRITERIA_FIELDS, "SearchCriteria", "struct SearchCriteria with 5 elements",
                             ArrayMode::WithDefaults);
}

std::size_t account_config_field_index(std::string_view key) { return field_index(ACCOUNT_FIELDS, key); }
std::size_t draft_input_field_index(std::string_view key) { return field_index(DRAFT_FIELDS, key); }

}  // namespace brindlex
