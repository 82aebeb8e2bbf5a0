/*
 * Keeps the commands by name and runs a call against them. The shared table is built on first use
 * from the register functions, and dispatch_in looks the name up in whichever table it is given. A
 * sync body runs and is answered before dispatch_in returns, while an async one is spawned as a
 * detached task that answers later. In both cases an exception from the body becomes an error
 * answer.
 */
#include <algorithm>

#include "commands/command.h"
#include "runtime/runtime.h"

namespace brindlex {

void CommandTable::add_sync(std::string name, SyncBody body) { defs_.push_back({std::move(name), std::move(body), {}}); }

void CommandTable::add_async(std::string name, AsyncBody body) {
  defs_.push_back({std::move(name), {}, std::move(body)});
}

// Names are not checked for duplicates when added, so the first one registered wins. The pointer
// goes into defs_, so adding another command can invalidate it.
const CommandDef* CommandTable::find(std::string_view name) const {
  auto it = std::find_if(defs_.begin(), defs_.end(), [&](const CommandDef& d) { return d.name == name; });
  return it == defs_.end() ? nullptr : &*it;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& d : defs_) out.push_back(d.name);
  return out;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

CommandTable build_table() {
  CommandTable t;
  register_assistant_commands(t);
  register_approval_commands(t);
  register_ui_state_commands(t);
  register_secret_commands(t);
  register_sign_in_commands(t);
  register_message_list_commands(t);
  register_message_read_commands(t);
  register_folder_commands(t);
  register_message_action_commands(t);
  register_compose_commands(t);
  return t;
}

const CommandTable& table() {
  // A function-local static is initialised once, even when several threads make the first call.
  static const CommandTable t = build_table();
  return t;
}

}  // namespace

const CommandTable& command_table() { return table(); }

bool dispatch_command(CommandCall call) { return dispatch_in(table(), std::move(call)); }

bool dispatch_in(const CommandTable& commands, CommandCall call) {
  const CommandDef* def = commands.find(call.name);
  // Returns without calling respond, which leaves the not-found answer to the caller; answering
  // here too would answer twice.
  if (!def) return false;
  if (def->sync) {
    // Nothing a body throws may leave the dispatcher: in the window it would unwind through GTK.
    std::optional<Answer> answer;
    try {
      answer.emplace(def->sync(call));
    } catch (const std::exception& e) {
      answer.emplace(fail(internal_error_text(e.what())));
    } catch (...) {
      answer.emplace(fail(internal_error_text("unknown exception")));
    }
    // Each path above has filled answer, so the dereference is valid.
    call.respond(std::move(*answer));
    return true;
  }
  // The task owns the whole call; nothing waits for it or cancels it.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  // Copied out of the table, so the task does not depend on def, which points into a table the
  // caller owns.
  AsyncBody body = def->async;
  spawn_detached([owned, body]() -> asio::awaitable<void> {
    std::optional<Answer> answer;
    try {
      // The await sits inside the try, so an exception thrown after the body has suspended and
      // resumed is caught as well.
      Answer a = co_await body(*owned);
      answer.emplace(std::move(a));
    } catch (const std::exception& e) {
      answer.emplace(fail(internal_error_text(e.what())));
    } catch (...) {
      answer.emplace(fail(internal_error_text("unknown exception")));
    }
    owned->respond(std::move(*answer));
  });
  return true;
}

}  // namespace brindlex
