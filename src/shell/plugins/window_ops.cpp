/*
 * Carries out the page's window, app and event operations and reports window changes back to it.
 * watch_window creates a Watch whose pointer the signal handlers share: presses and releases
 * record the button, the start_dragging operation arms a drag, and on_motion starts it. The same
 * Watch holds the emit function through which resizes and dropped files reach the page. In
 * window_operation, queries answer with their value as JSON text, while commands answer null.
 */
#include "shell/plugins/window_ops.h"

#include <atomic>
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/page/grants.h"
#include "shell/window/theme.h"

namespace brindlex::shell {

namespace {

// The last press on the web view: the page asks to start dragging after that press has reached it.
// The move is handed to the window manager only once the pointer has moved past the drag threshold
// with the button still held, so the second press of a double press still reaches the page (which
// toggles maximize on it) instead of being taken by the window manager's move.
struct Watch {
  guint button = 1;
  int x_root = 0, y_root = 0;
  bool held = false;
  // Armed by start_dragging; cleared by a new press, the release or the start of the move.
  bool drag_pending = false;
  // The last size seen, by which on_configure tells a resize from a move.
  int width = 0, height = 0;
  EmitFn emit;
};

constexpr const char* WATCH_KEY = "brindlex-window-watch";

Watch* watch_of(GtkWindow* window) { return static_cast<Watch*>(g_object_get_data(G_OBJECT(window), WATCH_KEY)); }

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  // GDK also sends separate double and triple press events; only plain presses restart the state.
  // Clearing drag_pending means that the page must ask again for each press.
  if (e->type == GDK_BUTTON_PRESS) {
    w->button = e->button;
    w->x_root = static_cast<int>(e->x_root);
    w->y_root = static_cast<int>(e->y_root);
    w->held = true;
    w->drag_pending = false;
  }
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (e->button == w->button) w->held = w->drag_pending = false;
  return FALSE;
}

gboolean on_motion(GtkWidget* view, GdkEventMotion* e, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (!w->drag_pending || !w->held) return FALSE;
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(view), "gtk-dnd-drag-threshold", &threshold, nullptr);
  const int dx = static_cast<int>(e->x_root) - w->x_root;
  const int dy = static_cast<int>(e->y_root) - w->y_root;
  // Compares squared distances. With a threshold of 8, a move of (5, 6) gives 61 < 64 and waits,
  // while (6, 6) gives 72 and starts the drag.
  if (dx * dx + dy * dy < threshold * threshold) return FALSE;
  // Cleared before the handover, as the window manager takes the pointer and the release may then
  // never reach on_release.
  w->drag_pending = w->held = false;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (GTK_IS_WINDOW(top)) {
    // Passes the place of the press, not the current one, so that the window keeps the point where
    // it was grabbed under the pointer.
    gtk_window_begin_move_drag(GTK_WINDOW(top), static_cast<gint>(w->button), w->x_root, w->y_root, e->time);
  }
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  // Configure events also come for plain moves. The stored size starts at 0, so the first event
  // with a real size counts as a resize.
  if (e->width != w->width || e->height != w->height) {
    w->width = e->width;
    w->height = e->height;
    if (w->emit) {
      w->emit(WINDOW_RESIZED_EVENT,
              "{\"width\":" + std::to_string(e->width) + ",\"height\":" + std::to_string(e->height) + "}");
    }
  }
  return FALSE;
}

// A file dropped on the window would make the web view load it in place of the page: the shell
// takes the drop and reports it as an event instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !g_str_has_prefix(uri, "file:")) return FALSE;
  // Done before the path is worked out, so a navigation to a "file:" address is refused even when
  // it yields no path or no event can be sent.
  webkit_policy_decision_ignore(decision);
  auto* w = static_cast<Watch*>(data);
  char* path = g_filename_from_uri(uri, nullptr, nullptr);
  // A file name that is not UTF-8 would make a plain dump throw; its bad bytes become U+FFFD.
  if (path && w->emit) w->emit(FILE_DROP_EVENT, nlohmann::json{{"paths", {path}}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  g_free(path);
  return TRUE;
}

Answer flag(bool b) { return std::string(b ? "true" : "false"); }

GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // There is no GdkWindow until the window is realised; until then no flag is set and the state
  // queries answer false.
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

Answer size_of(int w, int h) { return "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}"; }

Answer window_operation(const std::string& what, GtkWindow* window) {
  if (what == "minimize") {
    gtk_window_iconify(window);
  } else if (what == "maximize") {
    gtk_window_maximize(window);
  } else if (what == "unmaximize") {
    gtk_window_unmaximize(window);
  } else if (what == "toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  } else if (what == "close") {
    // Goes the same way as the window's close button, so a delete-event handler can still refuse
    // it.
    gtk_window_close(window);
  } else if (what == "start_dragging") {
    Watch* w = watch_of(window);
    if (!w) return fail("the window cannot be dragged now");
    // The page's request arrives after the press. If the button is already up by now, held is
    // false and no drag is armed.
    w->drag_pending = w->held;
  } else if (what == "is_maximized") {
    return flag(gtk_window_is_maximized(window));
  } else if (what == "is_minimized") {
    return flag(state_of(window) & GDK_WINDOW_STATE_ICONIFIED);
  } else if (what == "is_fullscreen") {
    return flag(state_of(window) & GDK_WINDOW_STATE_FULLSCREEN);
  } else if (what == "is_focused") {
    return flag(gtk_window_is_active(window));
  } else if (what == "is_visible") {
    return flag(gtk_widget_get_visible(GTK_WIDGET(window)));
  } else if (what == "is_decorated") {
    return flag(gtk_window_get_decorated(window));
  } else if (what == "is_resizable") {
    return flag(gtk_window_get_resizable(window));
  } else if (what == "title") {
    const char* t = gtk_window_get_title(window);
    return nlohmann::json(t ? t : "").dump();
  } else if (what == "inner_size" || what == "outer_size") {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    // GTK counts in logical pixels and the answer is in device pixels: 1200 x 800 at scale 2 gives
    // 2400 x 1600.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return size_of(w * scale, h * scale);
  } else if (what == "scale_factor") {
    return std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  } else if (what == "theme") {
    return nlohmann::json(current_theme()).dump();
  } else {
    return fail(not_available_text("window|" + what));
  }
  // Only the commands get here. The null says that the request was made, not that the window
  // manager has carried it out.
  return std::string("null");
}

}  // namespace

void watch_window(GtkWindow* window, GtkWidget* view, EmitFn emit) {
  auto* w = new Watch{};
  w->emit = std::move(emit);
  // The window owns the Watch, and the handlers below hold it as a bare pointer. A second call for
  // the same window would free the first Watch while its handlers still point to it, so call this
  // once per window.
  g_object_set_data_full(G_OBJECT(window), WATCH_KEY, w, [](gpointer p) { delete static_cast<Watch*>(p); });
  // Motion is asked for only while a button is down, which is all that on_motion needs.
  gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON_MOTION_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), w);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), w);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), w);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
}

Plugin window_plugin() {
  return Plugin{"window", [](PluginCall& call) { call.respond(window_operation(call.op, call.window)); }};
}

Plugin app_plugin() {
  return Plugin{"app", [](PluginCall& call) {
                  const auto& c = call.context;
                  // Dumping through JSON adds the quotes and escapes that a text answer needs.
                  const auto text = [&](const std::string& s) { call.respond(nlohmann::json(s).dump()); };
                  if (call.op == "name") return text(c.config.product_name);
                  if (call.op == "version" || call.op == "shell_version") return text(c.config.version);
                  if (call.op == "identifier") return text(c.config.identifier);
                  // Linux installs and updates come as Debian packages.
                  if (call.op == "installer_type") return text("deb");
                  call.respond(fail(not_available_text("app|" + call.op)));
                }};
}

Plugin event_plugin() {
  return Plugin{"event", [](PluginCall& call) {
                  if (!call.listeners) return call.respond(fail(not_available_text("event|" + call.op)));
                  if (call.op == "listen") {
                    // listen and unlisten each give either a result or an error, and the error's
                    // text reaches the page through fail.
                    auto id = call.listeners->listen(call.args);
                    return call.respond(id ? Answer(std::to_string(*id)) : Answer(fail(id.error())));
                  }
                  if (call.op == "unlisten") {
                    auto st = call.listeners->unlisten(call.args);
                    return call.respond(st ? Answer(std::string("null")) : Answer(fail(st.error())));
                  }
                  call.respond(fail(not_available_text("event|" + call.op)));
                }};
}

}  // namespace brindlex::shell
