/*
 * Lets a page hold its window open when the user tries to close it. The plugin's "hold" call
 * stores a flag on the window, and on_delete reads it at each close attempt: while it is set, the
 * window stays and the page is sent an event instead. The page lets go by calling "hold" with
 * false, after which the next attempt goes through.
 */
#include "shell/close_request.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace brindlex::shell {

namespace {

constexpr const char* HOLD_KEY = "brindlex-close-hold";
// The "&&" makes this do nothing on a page that has not defined the function.
constexpr const char* TELL_PAGE =
    "window.__brindlex_event&&window.__brindlex_event(\"window:close-requested\",null);";

struct Hold {
  bool held = false;
};

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  auto* hold = static_cast<Hold*>(g_object_get_data(G_OBJECT(window), HOLD_KEY));
  // FALSE lets GTK go on and destroy the window; TRUE below stops it.
  if (!hold || !hold->held) return FALSE;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  // Without its page nothing could release the hold: the window closes.
  if (!child || !WEBKIT_IS_WEB_VIEW(child)) return FALSE;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(child), TELL_PAGE, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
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
                  // The first call on a window creates the flag and connects the handler; later
                  // calls only change the flag, so the handler is connected once. The window owns
                  // the Hold and deletes it when it is finalized.
                  if (!hold) {
                    hold = new Hold;
                    g_object_set_data_full(window, HOLD_KEY, hold, [](gpointer p) { delete static_cast<Hold*>(p); });
                    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
                  }
                  hold->held = it->get<bool>();
                  call.respond(answer_null());
                }};
}

}  // namespace brindlex::shell
