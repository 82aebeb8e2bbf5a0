#pragma once
// The desktop shell: one GTK window with a WebKit web view showing the embedded page, the command
// bridge to the core's dispatcher, and the page-facing plugins. Built from a Builder, then run.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command_handler.h"
#include "shell/plugins/plugin.h"
#include "shell/shell_context.h"
#include "model/result.h"
#include "state/app_state.h"

typedef struct _GtkWindow GtkWindow;

namespace brindlex::shell {

class App {
 public:
  virtual ~App() = default;
  // Runs the main loop until the last window closes.
  virtual void run() = 0;
};

class Builder {
 public:
  // A plugin of a name already registered replaces the earlier one.
  Builder& plugin(Plugin p);
  // One value per type: a second AppState is refused.
  Status manage(SharedAppState state);
  Builder& invoke_handler(CommandHandler handler);
  // Creates the window "main" and its web view; fails without a display or a data folder.
  Result<std::unique_ptr<App>> build(AppContext context);

 private:
  std::vector<Plugin> plugins_;
  SharedAppState state_;
  CommandHandler handler_ = nullptr;
};

}  // namespace brindlex::shell
