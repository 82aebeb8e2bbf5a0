#pragma once
// The window has no system frame, so its own edges take the frame's place: a primary press within a
// few pixels of an edge or a corner hands a resize in that direction to the window manager, and the
// cursor shows the direction there. A maximized or full-screen window has no such edges.
#include <optional>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace brindlex::shell {

enum class Edge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

inline constexpr int EDGE_BORDER = 6;   // how far in from an edge a press resizes
inline constexpr int EDGE_CORNER = 16;  // how far along an edge from a corner it resizes both ways

// The edge under a point of a view of the given size, if any.
std::optional<Edge> edge_at(int x, int y, int width, int height, int border = EDGE_BORDER,
                            int corner = EDGE_CORNER);

// The same areas as rectangles (a corner is two, along each of its edges), for input windows of
// their own over the view: their cursors are theirs, whatever cursor the page sets.
struct EdgeZone {
  Edge edge;
  int x, y, width, height;
};
std::vector<EdgeZone> edge_zones(int width, int height, int border = EDGE_BORDER, int corner = EDGE_CORNER);

// The cursor theme's name of the edge's resize cursor ("se-resize").
const char* edge_cursor_name(Edge edge);

// Takes presses and pointer motion at the edges of `view` (which fills `window`) before the page
// does; connect before any other handler of the view's pointer events.
void enable_edge_resize(GtkWindow* window, GtkWidget* view);

}  // namespace brindlex::shell
