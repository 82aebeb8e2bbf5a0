#pragma once
// A page-facing plugin: the operations of one group ("dialog", "window", ...) the page calls as
// "plugin:GROUP|OP".
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "shell/page/event_listeners.h"
#include "shell/shell_context.h"

typedef struct _GtkWindow GtkWindow;

namespace brindlex::shell {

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

}  // namespace brindlex::shell
