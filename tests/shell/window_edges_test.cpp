// Where a press resizes the frameless window: the edges and corners of a 1200 x 800 view.
#include "shell/window/window_edges.h"

#include <gtest/gtest.h>

namespace brindlex::shell {
namespace {

struct EdgeCase {
  const char* name;
  int x, y;
  std::optional<Edge> want;
};

TEST(WindowEdges, PointsOfAViewAndTheEdgeUnderThem) {
  const EdgeCase cases[] = {
      {"middle of the page", 600, 400, std::nullopt},
      {"just inside the border", EDGE_BORDER, 400, std::nullopt},
      {"just inside the right border", 1200 - EDGE_BORDER - 1, 400, std::nullopt},
      {"left edge", 0, 400, Edge::West},
      {"left edge, last pixel of the border", EDGE_BORDER - 1, 400, Edge::West},
      {"right edge", 1199, 400, Edge::East},
      {"top edge", 600, 0, Edge::North},
      {"bottom edge", 600, 799, Edge::South},
      {"top-left corner", 0, 0, Edge::NorthWest},
      {"top-right corner", 1199, 0, Edge::NorthEast},
      {"bottom-left corner", 0, 799, Edge::SouthWest},
      {"bottom-right corner", 1199, 799, Edge::SouthEast},
      // A corner reaches along both of its edges.
      {"bottom edge near the right end", 1200 - EDGE_CORNER, 799, Edge::SouthEast},
      {"bottom edge before the corner", 1200 - EDGE_CORNER - 1, 799, Edge::South},
      {"right edge near the bottom", 1199, 800 - EDGE_CORNER, Edge::SouthEast},
      {"right edge near the top", 1199, EDGE_CORNER - 1, Edge::NorthEast},
      {"left edge near the top", 2, EDGE_CORNER - 1, Edge::NorthWest},
      {"top edge near the left end", EDGE_CORNER - 1, 2, Edge::NorthWest},
      // Near a corner but off every edge: the page's.
      {"inside the corner square", EDGE_CORNER - 2, EDGE_CORNER - 2, std::nullopt},
      {"outside the view", -1, 400, std::nullopt},
      {"past the right end", 1200, 400, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edge_at(c.x, c.y, 1200, 800), c.want) << c.name;
  }
}

// The input windows over the view cover exactly the points edge_at names, each once, with its edge.
TEST(WindowEdges, TheZonesCoverEachEdgePointOnceWithItsEdge) {
  for (const auto& [w, h] : {std::pair{1200, 800}, std::pair{940, 600}, std::pair{120, 90}}) {
    const auto zones = edge_zones(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int covering = 0;
        std::optional<Edge> edge;
        for (const auto& z : zones) {
          if (x >= z.x && x < z.x + z.width && y >= z.y && y < z.y + z.height) {
            ++covering;
            edge = z.edge;
          }
        }
        const auto want = edge_at(x, y, w, h);
        ASSERT_EQ(covering, want ? 1 : 0) << x << "," << y << " of " << w << "x" << h;
        ASSERT_EQ(edge, want) << x << "," << y << " of " << w << "x" << h;
      }
    }
  }
}

}  // namespace
}  // namespace brindlex::shell
