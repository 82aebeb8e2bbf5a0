#pragma once
// The shell's own areas that the page's title bar and bindings use: window control, the
// application's identity queries, and event listener registration.
#include <functional>
#include <string>
#include <string_view>

#include "shell/plugins/plugin.h"

typedef struct _GtkWidget GtkWidget;

namespace brindlex::shell {

// The event the page receives after the window's size has changed; payload {"width","height"}.
inline constexpr std::string_view WINDOW_RESIZED_EVENT = "window:resized";

// The event of a file dropped on the window, which is never loaded as a page; payload {"paths": [...]}.
inline constexpr std::string_view FILE_DROP_EVENT = "window:file-drop";

using EmitFn = std::function<void(std::string_view event, std::string payload_json)>;

// Keeps what the window operations need from the window (the press that starts a drag), emits
// WINDOW_RESIZED_EVENT on every change of size, and turns loads of local files (a dropped file)
// into FILE_DROP_EVENT.
void watch_window(GtkWindow* window, GtkWidget* view, EmitFn emit);

Plugin window_plugin();
Plugin app_plugin();
Plugin event_plugin();

}  // namespace brindlex::shell
