/*
 * Puts invisible input windows along the edges of the view, each with a resize cursor, and turns a
 * primary press on one into a resize by the window manager. edge_zones() computes the rectangles,
 * and place_zones() creates their windows once the view is realized, then moves, shows or hides
 * them as the size or the window's state changes. The event handlers recognise an edge by the
 * window the event came from, not by its coordinates. The state they share belongs to the view and
 * is freed with it.
 */
#include "shell/window/window_edges.h"

#include <algorithm>

#include <gtk/gtk.h>

namespace brindlex::shell {

// In a view of 800 by 600 with border 6 and corner 16, the sides between the corners are 768 and
// 568 long, and a corner's second arm is 10. In a view too small for two corners the lengths stop
// at 0 instead of going negative.
std::vector<EdgeZone> edge_zones(int w, int h, int b, int c) {
  const int mid_w = std::max(0, w - 2 * c), mid_h = std::max(0, h - 2 * c), arm = std::max(0, c - b);
  // The north-west corner is a strip of 16 by 6 along the top and one of 6 by 10 below it, so the
  // two do not overlap. The number and order of the entries are the same for every size;
  // place_zones() matches windows to them by index.
  return {
      {Edge::NorthWest, 0, 0, c, b},           {Edge::NorthWest, 0, b, b, arm},
      {Edge::NorthEast, w - c, 0, c, b},       {Edge::NorthEast, w - b, b, b, arm},
      {Edge::SouthWest, 0, h - b, c, b},       {Edge::SouthWest, 0, h - c, b, arm},
      {Edge::SouthEast, w - c, h - b, c, b},   {Edge::SouthEast, w - b, h - c, b, arm},
      {Edge::North, c, 0, mid_w, b},           {Edge::South, c, h - b, mid_w, b},
      {Edge::West, 0, c, b, mid_h},            {Edge::East, w - b, c, b, mid_h},
  };
}

// A point counts if it lies within the border of some side; the corner length then only decides
// whether it pulls one way or two. At 800 by 600 with 6 and 16, (100, 2) is North, (10, 2) is
// NorthWest, and (10, 10) is no edge, being outside both borders.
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
  // Corners come first, since a corner point also satisfies the single-side tests below. In a view
  // so small that opposite sides overlap, north and west win.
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

// One input-only window over the view per zone, each with its cursor. The page sets its own cursor
// on the view's window, asynchronously from the web process: a cursor of the view's window would be
// overwritten, the zones' windows are never touched by it.
struct EdgeState {
  GtkWindow* window = nullptr;
  GtkWidget* view = nullptr;
  // Kept in the order of edge_zones(); empty while the view is not realized.
  std::vector<std::pair<Edge, GdkWindow*>> zones;
};

constexpr const char* EDGE_KEY = "brindlex-window-edges";

// Before the window is realized it has no GdkWindow and no state to read, so the answer is no.
bool can_resize(GtkWindow* window) {
  if (!gtk_window_get_resizable(window)) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return false;
  constexpr int fixed = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  return (gdk_window_get_state(gdk) & fixed) == 0;
}

// Events on the view's own window match no zone, and the handlers let them through to the page.
std::optional<Edge> zone_of(const EdgeState* s, GdkWindow* window) {
  for (const auto& [edge, zone] : s->zones) {
    if (zone == window) return edge;
  }
  return std::nullopt;
}

// The user data ties a zone to the view as the receiver of its events, so it is cleared before the
// zone goes. With the list emptied, a second call, at unrealize and again when the view is freed,
// does nothing.
void destroy_zones(EdgeState* s) {
  for (auto& [edge, zone] : s->zones) {
    gdk_window_set_user_data(zone, nullptr);
    gdk_window_destroy(zone);
  }
  s->zones.clear();
}

// Lays the zones out for the view's size, shown only while the window can be resized.
void place_zones(EdgeState* s) {
  GdkWindow* parent = gtk_widget_get_window(s->view);
  // An allocation can come before there is a parent window for the zones; on_realize() calls
  // again.
  if (!parent || !gtk_widget_get_realized(s->view)) return;
  const int w = gtk_widget_get_allocated_width(s->view), h = gtk_widget_get_allocated_height(s->view);
  const auto zones = edge_zones(w, h);
  // True on the first call after realizing; later calls keep the windows and only move them.
  if (s->zones.size() != zones.size()) {
    destroy_zones(s);
    for (const auto& z : zones) {
      GdkWindowAttr attr{};
      attr.window_type = GDK_WINDOW_CHILD;
      attr.wclass = GDK_INPUT_ONLY;
      attr.x = z.x;
      attr.y = z.y;
      // A GDK window is at least one pixel in size, while a side's length can be 0: a view 20 wide
      // gives 20 - 32, cut to 0.
      attr.width = std::max(1, z.width);
      attr.height = std::max(1, z.height);
      attr.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK;
      attr.cursor = gdk_cursor_new_from_name(gtk_widget_get_display(s->view), edge_cursor_name(z.edge));
      // If the theme has no such cursor, the zone is made without one and still takes presses.
      GdkWindow* zone = gdk_window_new(parent, &attr, GDK_WA_X | GDK_WA_Y | (attr.cursor ? GDK_WA_CURSOR : 0));
      if (attr.cursor) g_object_unref(attr.cursor);
      gdk_window_set_user_data(zone, s->view);  // its events go to the view's handlers below
      s->zones.emplace_back(z.edge, zone);
    }
  }
  const bool shown = can_resize(s->window);
  for (std::size_t i = 0; i < zones.size(); ++i) {
    GdkWindow* zone = s->zones[i].second;
    gdk_window_move_resize(zone, zones[i].x, zones[i].y, std::max(1, zones[i].width), std::max(1, zones[i].height));
    // While hidden, as in a maximized window, the zones take no events and the page gets the
    // presses at its rim. Raising keeps them above the view's other child windows.
    if (shown) {
      gdk_window_show(zone);
      gdk_window_raise(zone);
    } else {
      gdk_window_hide(zone);
    }
  }
}

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* s = static_cast<EdgeState*>(data);
  const auto edge = zone_of(s, e->window);
  if (!edge) return FALSE;
  // A double click also sends a GDK_2BUTTON_PRESS event, which must not start a second drag. It is
  // still swallowed, as are the other buttons.
  if (e->type == GDK_BUTTON_PRESS && e->button == GDK_BUTTON_PRIMARY && can_resize(s->window)) {
    gtk_window_begin_resize_drag(s->window, gdk_edge(*edge), static_cast<gint>(e->button),
                                 static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
  }
  return TRUE;  // no press at an edge reaches the page
}

// Releases and motion over a zone are swallowed like the presses, so the page sees no release
// without its press.
gboolean on_pointer(GtkWidget*, GdkEvent* e, gpointer data) {
  return zone_of(static_cast<EdgeState*>(data), e->any.window) ? TRUE : FALSE;
}

void on_realize(GtkWidget*, gpointer data) { place_zones(static_cast<EdgeState*>(data)); }
void on_unrealize(GtkWidget*, gpointer data) { destroy_zones(static_cast<EdgeState*>(data)); }
void on_allocate(GtkWidget*, GdkRectangle*, gpointer data) { place_zones(static_cast<EdgeState*>(data)); }

gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  place_zones(static_cast<EdgeState*>(data));
  return FALSE;
}

}  // namespace

void enable_edge_resize(GtkWindow* window, GtkWidget* view) {
  auto* s = new EdgeState{window, view, {}};
  g_object_set_data_full(G_OBJECT(view), EDGE_KEY, s, [](gpointer p) {
    auto* st = static_cast<EdgeState*>(p);
    destroy_zones(st);
    delete st;
  });
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), s);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_pointer), s);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_pointer), s);
  // Run after the view's own handling, when its GdkWindow and new size are in place. Unrealize is
  // connected the plain way, so the zones go before their parent window does.
  g_signal_connect_after(view, "realize", G_CALLBACK(on_realize), s);
  g_signal_connect(view, "unrealize", G_CALLBACK(on_unrealize), s);
  g_signal_connect_after(view, "size-allocate", G_CALLBACK(on_allocate), s);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), s);
}

}  // namespace brindlex::shell
