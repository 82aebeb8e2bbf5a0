#pragma once
// The desktop shell: one GTK window with a WebKit web view showing the embedded page, the command
// bridge to the core's dispatcher, and the page-facing plugins. Built from a Builder, then run.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell_context.h"
#include "shell/event_listeners.h"
#include "commands/command.h"
#include "model/result.h"
#include "state/app_state.h"

typedef struct _GtkWindow GtkWindow;

namespace brindlex::shell {

// The process's arguments as main received them: restart re-executes with them.
void set_launch_args(int argc, char** argv);
const std::vector<std::string>& launch_args();

// One call of a plugin's operation from the page ("plugin:dialog|confirm" -> op "confirm").
struct PluginCall {
  std::string op;
  nlohmann::json args;  // always an object
  Responder respond;    // exactly once, any thread
  GtkWindow* window;
  const AppContext& context;
  SharedAppHandle app;  // events to the page
  EventListeners* listeners = nullptr;  // the page's registrations
};

struct Plugin {
  std::string name;
  std::function<void(PluginCall&)> handle;
};

class App {
 public:
  virtual ~App() = default;
  // Runs the main loop until the last window closes.
  virtual void run() = 0;
};

using CommandHandler = bool (*)(CommandCall);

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
