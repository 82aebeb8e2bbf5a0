#pragma once
// The frame every command shares: the call the shell hands over, the injected `app`, the argument
// readers with the bridge's refusal texts, and the command table.
#include <utility>  // before asio

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The text after a folder error when no application handle was injected.
inline constexpr const char* NO_APP_HANDLE = "no application handle";

// The message cache's file in the application data directory of the injected `app`.
Result<std::filesystem::path> cache_path_of(const CommandCall& c);

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// A synchronous body answers before it returns; it gets the call and gives the answer.
using SyncBody = std::function<Answer(CommandCall&)>;
// An asynchronous body runs as a coroutine on the runtime; it reads its own arguments.
using AsyncBody = std::function<boost::asio::awaitable<Answer>(CommandCall&)>;

struct CommandDef {
  std::string name;
  SyncBody sync;    // set for synchronous commands
  AsyncBody async;  // set for asynchronous commands
};

class CommandTable {
 public:
  void add_sync(std::string name, SyncBody body);
  void add_async(std::string name, AsyncBody body);
  const CommandDef* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<CommandDef> defs_;
};

// Each command group adds its commands here (one function per group, called by the dispatcher).
void register_state_commands(CommandTable& t);
void register_secret_commands(CommandTable& t);
void register_oauth_commands(CommandTable& t);
void register_list_commands(CommandTable& t);
void register_folder_commands(CommandTable& t);
void register_action_commands(CommandTable& t);
void register_connection_commands(CommandTable& t);
void register_mcp_commands(CommandTable& t);
void register_message_commands(CommandTable& t);
void register_send_commands(CommandTable& t);

// The one command handler. Returns false when no command has the name; the shell then answers
// not_found_text(name).
bool dispatch_command(CommandCall call);
// The same over any table (tests give their own).
bool dispatch_in(const CommandTable& commands, CommandCall call);
const CommandTable& command_table();
std::string not_found_text(std::string_view name);

// Helper for bodies: the JSON text "null".
inline Answer answer_null() { return std::string("null"); }

}  // namespace brindlex
