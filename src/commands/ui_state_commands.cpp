// The page tells the core what it shows (the active account and the open folder and message), and
// learns whether the data folder, where its settings and scheduled sends are kept, takes a write.
#include <utility>  // before asio

#include "cache/cache.h"
#include "commands/command.h"
#include "commands/common_args.h"
#include "platform/paths.h"
#include "runtime/runtime.h"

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

constexpr const char* TEXT_DATA_FOLDER_UNWRITABLE = "データフォルダに書き込めません: ";

// What the page stores lives in the data folder: a removal that cannot be kept there must not be
// acted on (a scheduled send would go out again after a restart).
asio::awaitable<Answer> check_data_folder(CommandCall& c, NoArgs&) {
  if (!c.app) co_return fail(std::string(DATA_DIR_ERROR) + NO_APP_HANDLE);
  auto dir = c.app->app_data_dir();
  if (!dir) co_return fail(std::string(DATA_DIR_ERROR) + dir.error());
  const std::filesystem::path& folder = *dir;
  Status writable = co_await on_blocking_pool([&] { return platform_check_writable(folder); });
  if (!writable) co_return fail(TEXT_DATA_FOLDER_UNWRITABLE + writable.error());
  co_return answer_null();
}

}  // namespace

void register_ui_state_commands(CommandTable& t) {
  t.sync<AccountArgs>("set_active_account", ACCOUNT_ARGS, set_active_account_command);
  t.sync<UiContextArgs>("set_ui_context", UI_CONTEXT_ARGS, set_ui_context_command);
  t.async<NoArgs>("check_data_folder", {}, check_data_folder);
}

}  // namespace brindlex
