// The page tells the core what it shows: the active account and the open folder and message.
#include "commands/command.h"
#include "commands/common_args.h"

namespace brindlex {

namespace {

Answer set_active_account_command(CommandCall& c, AccountArgs& a) {
  set_active_account(*c.state, std::move(a.account));
  return answer_null();
}

struct UiContextArgs {
  std::optional<std::string> folder;
  std::optional<uint32_t> uid;
};
constexpr ArgField<UiContextArgs> UI_CONTEXT_ARGS[] = {arg<&UiContextArgs::folder>("folder"),
                                                       arg<&UiContextArgs::uid>("uid")};

Answer set_ui_context_command(CommandCall& c, UiContextArgs& a) {
  set_ui_context(*c.state, UiContext{std::move(a.folder), a.uid});
  return answer_null();
}

}  // namespace

void register_ui_state_commands(CommandTable& t) {
  t.sync<AccountArgs>("set_active_account", ACCOUNT_ARGS, set_active_account_command);
  t.sync<UiContextArgs>("set_ui_context", UI_CONTEXT_ARGS, set_ui_context_command);
}

}  // namespace brindlex
