// Reading command arguments by key from the call's arguments object.
#include "commands/command.h"
#include "cache/cache.h"
#include "model/record_readers.h"

namespace brindlex {

using nlohmann::json;

// Key `uid`, command `move` and reason `bad` give "invalid args `uid` for command `move`: bad".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return s;
}

// The handle is checked before it is dereferenced, so a call without one ends in an error text.
// The folder result goes to cache_db_path as it came, failure included.
Result<std::filesystem::path> cache_path_of(const CommandCall& c) {
  if (!c.app) return fail(std::string(DATA_DIR_ERROR) + NO_APP_HANDLE);
  return cache_db_path(c.app->app_data_dir());
}

namespace {

// Finds the key; nullptr when absent. A raw byte payload is refused for every key.
Result<const json*> lookup(const CommandCall& c, std::string_view key) {
  if (!c.args) {
    return fail(invalid_args_text(key, c.name,
                                  "command " + c.name + " expected a value for key " + std::string(key) +
                                      " but the IPC call used a bytes payload"));
  }
  // Arguments that are not an object hold no keys, so this counts as absent, not as an error:
  // required() then reports a missing key and optional() gives nullopt.
  if (!c.args->is_object()) return static_cast<const json*>(nullptr);
  auto it = c.args->find(key);
  if (it == c.args->end()) return static_cast<const json*>(nullptr);
  // Points into c.args, so it holds only while the call lives and its arguments stay unchanged.
  return &*it;
}

// A JSON null counts as present here and goes to the reader, whose error text becomes the reason;
// only an absent key gives the "missing required key" text.
template <class T, class Reader>
Result<T> required(const CommandCall& c, std::string_view key, Reader read) {
  auto v = lookup(c, key);
  if (!v) return fail(std::move(v.error()));
  if (!*v) return fail(invalid_args_text(key, c.name, "command " + c.name + " missing required key " + std::string(key)));
  auto r = read(**v);
  if (!r) return fail(invalid_args_text(key, c.name, r.error()));
  return std::move(*r);
}

// An absent key and a JSON null both give nullopt, but a present value that the reader refuses is
// still an error, not nullopt.
template <class T, class Reader>
Result<std::optional<T>> optional(const CommandCall& c, std::string_view key, Reader read) {
  auto v = lookup(c, key);
  // A byte payload fails even for an optional argument, since lookup refuses it before looking for
  // the key.
  if (!v) return fail(std::move(v.error()));
  if (!*v || (*v)->is_null()) return std::optional<T>{};
  auto r = read(**v);
  if (!r) return fail(invalid_args_text(key, c.name, r.error()));
  return std::optional<T>{std::move(*r)};
}

}  // namespace

Result<std::string> arg_text(const CommandCall& c, std::string_view key) {
  return required<std::string>(c, key, read_text);
}
Result<uint32_t> arg_u32(const CommandCall& c, std::string_view key) { return required<uint32_t>(c, key, read_u32); }
Result<uint64_t> arg_usize(const CommandCall& c, std::string_view key) {
  // The lambda fits the two-argument read_u64 to the one-argument reader that required() calls.
  return required<uint64_t>(c, key, [](const json& v) { return read_u64(v, "usize"); });
}
Result<bool> arg_bool(const CommandCall& c, std::string_view key) { return required<bool>(c, key, read_bool); }
Result<std::optional<std::string>> arg_optional_text(const CommandCall& c, std::string_view key) {
  return optional<std::string>(c, key, read_text);
}
Result<std::optional<uint32_t>> arg_optional_u32(const CommandCall& c, std::string_view key) {
  return optional<uint32_t>(c, key, read_u32);
}
Result<std::optional<uint16_t>> arg_optional_u16(const CommandCall& c, std::string_view key) {
  return optional<uint16_t>(c, key, read_u16);
}
Result<AccountConfig> arg_account(const CommandCall& c, std::string_view key) {
  return required<AccountConfig>(c, key, account_config_from_value);
}
Result<DraftInput> arg_draft(const CommandCall& c, std::string_view key) {
  return required<DraftInput>(c, key, draft_input_from_value);
}
Result<SearchCriteria> arg_criteria(const CommandCall& c, std::string_view key) {
  return required<SearchCriteria>(c, key, search_criteria_from_value);
}

}  // namespace brindlex
