#pragma once
// Readers of the records the page sends as command arguments (object or array form) and the
// descriptions of JSON values used in every refusal text.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/records.h"
#include "model/result.h"

namespace brindlex {

// "null", "boolean `true`", "integer `-1`", "floating point `993.0`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& v);

std::string invalid_type(const nlohmann::json& v, std::string_view expected);   // "invalid type: {}, expected {}"
std::string invalid_value(const nlohmann::json& v, std::string_view expected);  // "invalid value: {}, expected {}"

Result<AccountConfig> account_config_from_value(const nlohmann::json& v);
Result<DraftInput> draft_input_from_value(const nlohmann::json& v);
Result<SearchCriteria> search_criteria_from_value(const nlohmann::json& v);

// Position of the field with exactly this key, or the field count for any other key.
std::size_t account_config_field_index(std::string_view key);
std::size_t draft_input_field_index(std::string_view key);

std::string default_auth_type();

// Scalar kinds shared by the record readers and the command arguments.
Result<std::string> read_text(const nlohmann::json& v);
Result<std::optional<std::string>> read_optional_text(const nlohmann::json& v);
Result<bool> read_bool(const nlohmann::json& v);
Result<uint16_t> read_u16(const nlohmann::json& v);
Result<uint32_t> read_u32(const nlohmann::json& v);
Result<uint64_t> read_u64(const nlohmann::json& v, std::string_view expected = "u64");

}  // namespace brindlex
