/*
 * Lets the page delay the closing of its window. The "hold" operation stores a Hold on the
 * GtkWindow under HOLD_KEY, and on_delete reads it back at each close request to choose between
 * closing and telling the page.
 */
#include "shell/plugins/close_request.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace brindlex::shell {

namespace {

constexpr const char* HOLD_KEY = "brindlex-close-hold";
constexpr std::string_view CLOSE_REQUESTED_EVENT = "window:close-requested";

struct Hold {
  bool held = false;
  SharedAppHandle app;  // the page hears of the request through its listeners
};

// FALSE lets GTK go on and destroy the window; TRUE stops the close.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  auto* hold = static_cast<Hold*>(g_object_get_data(G_OBJECT(window), HOLD_KEY));
  if (!hold || !hold->held) return FALSE;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  // Without its page nothing could release the hold: the window closes.
  if (!child || !WEBKIT_IS_WEB_VIEW(child) || !hold->app) return FALSE;
  hold->app->emit(CLOSE_REQUESTED_EVENT, "null");
  return TRUE;
}

}  // namespace

Plugin close_request_plugin() {
  return Plugin{"close_request", [](PluginCall& call) {
                  if (call.op != "hold") return call.respond(fail("Command plugin:close_request|" + call.op + " not found"));
                  auto it = call.args.find("hold");
                  if (it == call.args.end() || !it->is_boolean()) return call.respond(fail("hold must be true or false"));
                  GObject* window = G_OBJECT(call.window);
                  auto* hold = static_cast<Hold*>(g_object_get_data(window, HOLD_KEY));
                  // The first call creates the Hold and connects the handler together, so repeated
                  // calls do not connect it twice. The window owns the Hold and frees it at its
                  // end.
                  if (!hold) {
                    hold = new Hold;
                    g_object_set_data_full(window, HOLD_KEY, hold, [](gpointer p) { delete static_cast<Hold*>(p); });
                    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
                  }
                  // Releasing only clears the flag; the handler stays connected and lets closes
                  // pass.
                  hold->held = it->get<bool>();
                  hold->app = call.app;
                  call.respond(answer_null());
                }};
}

}  // namespace brindlex::shell
