/*
 * Finds the edge under the pointer from the coordinates of the view's events, shows its resize
 * cursor on the view's own window and starts a resize on a primary press. Motion drives
 * show_edge(), which keeps the page's cursor on the way in and puts it back on the way out.
 * Leaving the view, or a window state that forbids resizing, also ends the edge's cursor. The
 * state shared by the handlers is owned by the view.
 */
#include "shell/window_edges.h"

#include <gtk/gtk.h>

namespace brindlex::shell {

// With a view of 400 by 300, border 6 and corner 16, the right border starts at x = 394 and the
// lower corners at y = 284. So (396, 290) is SouthEast, (396, 150) is East, and (388, 288) is
// nothing, as it touches neither border.
std::optional<Edge> edge_at(int x, int y, int width, int height, int border, int corner) {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool left = x < border, right = x >= width - border;
  const bool top = y < border, bottom = y >= height - border;
  if (!left && !right && !top && !bottom) return std::nullopt;
  const bool near_left = x < corner, near_right = x >= width - corner;
  const bool near_top = y < corner, near_bottom = y >= height - corner;
  const bool north = top || ((left || right) && near_top);
  const bool south = bottom || ((left || right) && near_bottom);
  const bool west = left || ((top || bottom) && near_left);
  const bool east = right || ((top || bottom) && near_right);
  // The pairs must be tested before the single sides, or a corner would be taken for North or
  // South.
  if (north && west) return Edge::NorthWest;
  if (north && east) return Edge::NorthEast;
  if (south && west) return Edge::SouthWest;
  if (south && east) return Edge::SouthEast;
  if (north) return Edge::North;
  if (south) return Edge::South;
  if (west) return Edge::West;
  return Edge::East;
}

const char* edge_cursor_name(Edge edge) {
  switch (edge) {
    case Edge::NorthWest: return "nw-resize";
    case Edge::North: return "n-resize";
    case Edge::NorthEast: return "ne-resize";
    case Edge::West: return "w-resize";
    case Edge::East: return "e-resize";
    case Edge::SouthWest: return "sw-resize";
    case Edge::South: return "s-resize";
    case Edge::SouthEast: return "se-resize";
  }
  return "default";
}

namespace {

GdkWindowEdge gdk_edge(Edge edge) {
  switch (edge) {
    case Edge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case Edge::North: return GDK_WINDOW_EDGE_NORTH;
    case Edge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case Edge::West: return GDK_WINDOW_EDGE_WEST;
    case Edge::East: return GDK_WINDOW_EDGE_EAST;
    case Edge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case Edge::South: return GDK_WINDOW_EDGE_SOUTH;
    case Edge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The page sets its own cursors on the view's window, and only when they change: the cursor it had
// when the pointer reached an edge is put back when the pointer leaves the edge.
struct EdgeState {
  GtkWindow* window = nullptr;
  // The edge whose cursor is on the view's window; empty while the page's own cursor is there.
  std::optional<Edge> shown;
  // A reference held while an edge is shown; null also when the page had set no cursor.
  GdkCursor* page_cursor = nullptr;
};

constexpr const char* EDGE_KEY = "brindlex-window-edges";

bool can_resize(GtkWindow* window) {
  if (!gtk_window_get_resizable(window)) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return false;
  constexpr int fixed = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  return (gdk_window_get_state(gdk) & fixed) == 0;
}

// No edge is reported while the window cannot be resized, so presses and motion at the rim then go
// to the page.
std::optional<Edge> edge_of(GtkWidget* view, GtkWindow* window, double x, double y) {
  if (!can_resize(window)) return std::nullopt;
  return edge_at(static_cast<int>(x), static_cast<int>(y), gtk_widget_get_allocated_width(view),
                 gtk_widget_get_allocated_height(view));
}

void show_edge(GtkWidget* view, EdgeState* s, std::optional<Edge> edge) {
  // Motion events come in numbers; the cursor is touched only when the edge changes.
  if (edge == s->shown) return;
  GdkWindow* gdk = gtk_widget_get_window(view);
  if (!gdk) return;
  // Kept only on the way in from the page. Going from North to NorthEast would otherwise store the
  // resize cursor as the page's.
  if (!s->shown) {
    s->page_cursor = gdk_window_get_cursor(gdk);
    if (s->page_cursor) g_object_ref(s->page_cursor);
  }
  if (edge) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(view), edge_cursor_name(*edge));
    gdk_window_set_cursor(gdk, cursor);
    if (cursor) g_object_unref(cursor);
  } else {
    // A null cursor is valid here: the window then uses its parent's.
    gdk_window_set_cursor(gdk, s->page_cursor);
    g_clear_object(&s->page_cursor);
  }
  s->shown = edge;
}

gboolean on_motion(GtkWidget* view, GdkEventMotion* e, gpointer data) {
  auto* s = static_cast<EdgeState*>(data);
  // A held button belongs to whatever it pressed (a selection, a drag in the page).
  const bool held = e->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK);
  // A drag begun in the page can cross the border without the cursor changing or the page losing
  // its motion. If an edge is already shown, it is followed even with a button held.
  const auto edge = held && !s->shown ? std::nullopt : edge_of(view, s->window, e->x, e->y);
  show_edge(view, s, edge);
  return edge ? TRUE : FALSE;
}

gboolean on_leave(GtkWidget* view, GdkEventCrossing*, gpointer data) {
  // No motion follows outside the view, so the page's cursor has to be restored now.
  show_edge(view, static_cast<EdgeState*>(data), std::nullopt);
  return FALSE;
}

gboolean on_press(GtkWidget* view, GdkEventButton* e, gpointer data) {
  auto* s = static_cast<EdgeState*>(data);
  // Worked out anew from the press itself, so it does not depend on an earlier motion event.
  const auto edge = edge_of(view, s->window, e->x, e->y);
  if (!edge) return FALSE;
  // The type check leaves out the extra events of double and triple clicks, so one press starts
  // one drag.
  if (e->type == GDK_BUTTON_PRESS && e->button == GDK_BUTTON_PRIMARY) {
    gtk_window_begin_resize_drag(s->window, gdk_edge(*edge), static_cast<gint>(e->button),
                                 static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
  }
  return TRUE;  // no press at an edge reaches the page
}

gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* s = static_cast<EdgeState*>(data);
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(s->window));
  // A window can be maximized from the keyboard with the pointer resting on an edge; without this
  // the resize cursor would stay until the next motion.
  if (view && !can_resize(s->window)) show_edge(view, s, std::nullopt);
  return FALSE;
}

}  // namespace

void enable_edge_resize(GtkWindow* window, GtkWidget* view) {
  auto* s = new EdgeState{window, std::nullopt, nullptr};
  g_object_set_data_full(G_OBJECT(view), EDGE_KEY, s, [](gpointer p) {
    auto* st = static_cast<EdgeState*>(p);
    // The view may be freed while an edge is shown, with the page's cursor still held.
    g_clear_object(&st->page_cursor);
    delete st;
  });
  // GDK delivers only the events a widget's window asks for, and the three handlers on the view
  // depend on these.
  gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), s);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), s);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), s);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), s);
}

}  // namespace brindlex::shell
