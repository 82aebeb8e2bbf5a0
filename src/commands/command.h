#pragma once
// The frame every command shares: the call the shell hands over, the injected `app`, the argument
// readers with the bridge's refusal texts, and the command table.
#include <utility>  // before asio

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "model/records.h"
#include "model/result.h"
#include "state/app_state.h"

namespace brindlex {

// The application handle injected as `app`: emits events to every page and resolves folders.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // payload_json is JSON text ("null" for no payload). Events reach the page in emit order.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual Result<std::filesystem::path> download_dir() = 0;
};
using SharedAppHandle = std::shared_ptr<AppHandle>;

// Success carries the JSON text of the value; failure the plain error text (sent as a JSON string).
using Answer = Result<std::string>;

// Answers a call exactly once; may be called from any thread (the shell hops to its main thread).
using Responder = std::function<void(Answer)>;

struct CommandCall {
  std::string name;
  // The arguments object; nullopt when the bridge delivered a raw byte payload.
  std::optional<nlohmann::json> args;
  Responder respond;
  SharedAppHandle app;
  SharedAppState state;
};

// Argument readers (the same rules for sync and async commands). Errors are the finished
// "invalid args `key` for command `name`: reason" texts.
Result<std::string> arg_text(const CommandCall& c, std::string_view key);
Result<uint32_t> arg_u32(const CommandCall& c, std::string_view key);
Result<uint64_t> arg_usize(const CommandCall& c, std::string_view key);
Result<bool> arg_bool(const CommandCall& c, std::string_view key);
Result<std::optional<std::string>> arg_optional_text(const CommandCall& c, std::string_view key);
Result<std::optional<uint32_t>> arg_optional_u32(const CommandCall& c, std::string_view key);
Result<std::optional<uint16_t>> arg_optional_u16(const CommandCall& c, std::string_view key);
Result<AccountConfig> arg_account(const CommandCall& c, std::string_view key = "account");
Result<DraftInput> arg_draft(const CommandCall& c, std::string_view key = "draft");
Result<SearchCriteria> arg_criteria(const CommandCall& c, std::string_view key = "criteria");

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The text after a folder error when no application handle was injected.
inline constexpr const char* NO_APP_HANDLE = "no application handle";

// The message cache's file in the application data directory of the injected `app`.
Result<std::filesystem::path> cache_path_of(const CommandCall& c);

// ---- a command's arguments: one struct, read through one field table in the table's order ----

template <class A>
struct ArgField {
  std::string_view key;
  Status (*read)(const CommandCall& c, std::string_view key, A& out);
};

namespace detail {

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Record = C;
  using Type = T;
};

// The reader of an argument kind, chosen by the member's type.
template <class T>
Result<T> read_arg(const CommandCall& c, std::string_view key) {
  if constexpr (std::is_same_v<T, std::string>) return arg_text(c, key);
  else if constexpr (std::is_same_v<T, uint32_t>) return arg_u32(c, key);
  else if constexpr (std::is_same_v<T, uint64_t>) return arg_usize(c, key);
  else if constexpr (std::is_same_v<T, bool>) return arg_bool(c, key);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return arg_optional_text(c, key);
  else if constexpr (std::is_same_v<T, std::optional<uint32_t>>) return arg_optional_u32(c, key);
  else if constexpr (std::is_same_v<T, std::optional<uint16_t>>) return arg_optional_u16(c, key);
  else if constexpr (std::is_same_v<T, AccountConfig>) return arg_account(c, key);
  else if constexpr (std::is_same_v<T, DraftInput>) return arg_draft(c, key);
  else if constexpr (std::is_same_v<T, SearchCriteria>) return arg_criteria(c, key);
  else static_assert(sizeof(T) == 0, "not an argument kind");
}

template <auto Member>
Status read_member(const CommandCall& c, std::string_view key, typename MemberOf<decltype(Member)>::Record& out) {
  auto r = read_arg<typename MemberOf<decltype(Member)>::Type>(c, key);
  if (!r) return fail(std::move(r.error()));
  out.*Member = std::move(*r);
  return {};
}

}  // namespace detail

// One row of a field table: the key and the member it fills, e.g. arg<&FolderArgs::folder>("folder").
template <auto Member>
constexpr ArgField<typename detail::MemberOf<decltype(Member)>::Record> arg(std::string_view key) {
  return {key, &detail::read_member<Member>};
}

// Reads every field in order; the first failure ends the reading.
template <class A>
Result<A> read_args(const CommandCall& c, std::span<const ArgField<A>> fields) {
  A out{};
  for (const auto& f : fields) {
    if (auto r = f.read(c, f.key, out); !r) return fail(std::move(r.error()));
  }
  return out;
}

// Commands without arguments.
struct NoArgs {};

// A synchronous body answers before it returns; it gets the call and gives the answer.
using SyncBody = std::function<Answer(CommandCall&)>;
// An asynchronous body runs as a coroutine on the runtime.
using AsyncBody = std::function<boost::asio::awaitable<Answer>(CommandCall&)>;

// Bodies with their arguments read (the async arguments live in the task until the body is done).
template <class A>
using SyncArgsBody = Answer (*)(CommandCall& c, A& args);
template <class A>
using AsyncArgsBody = boost::asio::awaitable<Answer> (*)(CommandCall& c, A& args);

namespace detail {

template <class A>
boost::asio::awaitable<Answer> read_then_run(CommandCall& c, std::span<const ArgField<A>> fields,
                                             AsyncArgsBody<A> body) {
  Result<A> args = read_args(c, fields);
  if (!args) co_return fail(std::move(args.error()));
  Answer answer = co_await body(c, *args);
  co_return std::move(answer);
}

}  // namespace detail

struct CommandDef {
  std::string name;
  SyncBody sync;    // set for synchronous commands
  AsyncBody async;  // set for asynchronous commands
};

class CommandTable {
 public:
  void add_sync(std::string name, SyncBody body);
  void add_async(std::string name, AsyncBody body);

  // A command declared once: its name, its argument fields and its body.
  template <class A>
  void sync(std::string name, std::span<const ArgField<A>> fields, SyncArgsBody<A> body) {
    add_sync(std::move(name), [fields, body](CommandCall& c) -> Answer {
      Result<A> args = read_args(c, fields);
      if (!args) return fail(std::move(args.error()));
      return body(c, *args);
    });
  }
  template <class A>
  void async(std::string name, std::span<const ArgField<A>> fields, AsyncArgsBody<A> body) {
    // Arguments are read in the task, on its first run.
    add_async(std::move(name), [fields, body](CommandCall& c) { return detail::read_then_run(c, fields, body); });
  }
  const CommandDef* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<CommandDef> defs_;
};

// Each group of commands adds its commands here (one function per file, called by the dispatcher).
void register_assistant_commands(CommandTable& t);    // assistant_commands.cpp: mcp_status, mcp_start, mcp_stop
void register_approval_commands(CommandTable& t);     // approval_commands.cpp: the queue and the activity log
void register_ui_state_commands(CommandTable& t);     // ui_state_commands.cpp: active account, UI context, data folder
void register_secret_commands(CommandTable& t);       // secret_commands.cpp: keychain entries
void register_sign_in_commands(CommandTable& t);      // sign_in_commands.cpp: oauth_authorize, test_connection
void register_message_list_commands(CommandTable& t); // message_list_commands.cpp: lists and searches
void register_message_read_commands(CommandTable& t); // message_read_commands.cpp: get_message, save_*
void register_folder_commands(CommandTable& t);       // folder_commands.cpp: the folder tree
void register_message_action_commands(CommandTable& t);  // message_action_commands.cpp: flags, moves
void register_compose_commands(CommandTable& t);      // compose_commands.cpp: save_draft, send_email

// The one command handler. Returns false when no command has the name; the shell then answers
// not_found_text(name).
bool dispatch_command(CommandCall call);
// The same over any table (tests give their own).
bool dispatch_in(const CommandTable& commands, CommandCall call);
const CommandTable& command_table();
std::string not_found_text(std::string_view name);

// Helpers for bodies: the JSON text "null"; null or the operation's error text; true or false.
inline Answer answer_null() { return std::string("null"); }
inline Answer null_or_error(Status r) {
  if (!r) return fail(std::move(r.error()));
  return answer_null();
}
inline Answer answer_bool(bool v) { return std::string(v ? "true" : "false"); }

}  // namespace brindlex
