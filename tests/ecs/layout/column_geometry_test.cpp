// Column geometry: row heights of stacks and the places of windows relative to their strip.

#include "ecs/layout/column_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ecs/layout/layout_strip.h"
#include "strip_text.h"
#include "util/debug.h"

namespace drovik::ecs::layout::column_geometry_test {
namespace {

using testing::parse_strip;
using testing::w;

// Checks column geometry at two levels: the split of a column's height among its rows, as plain
// numbers, and the rectangles that a whole strip hands out. In the second part strips are parsed
// from text, `Sizes` answers the strip's question for each window's size, and `places_of` records
// every rectangle in the order the strip reports it. Columns lie side by side from x = 0, so the
// width of one decides where the next begins. The last test takes that running sum past the range
// of 32 bits.
TEST(RowHeights, KeepOwnHeightsWhileTheRestFits) {
  struct Case {
    std::vector<std::int32_t> heights;
    std::int32_t available;
    std::optional<std::vector<std::int32_t>> expected;
  };
  // In {600, 300, 300} with 1000 available, row 0 keeps 600 and leaves 400. Row 1 at 300 would
  // leave only 100 for the last row, under the minimum of 200, so both share the 400 at 200 each.
  // When all rows share, the division rounds down: 1000 / 3 gives 333 per row, and one pixel stays
  // unused.
  const Case cases[] = {
      {{300, 300}, 1000, {{300, 700}}},
      {{600, 300, 300}, 1000, {{600, 200, 200}}},
      // Only the first row could keep its height, and then too little is left: all share.
      {{700, 300, 300}, 1000, {{333, 333, 333}}},
      // A last row that fits takes the rest, even below the minimum.
      {{850, 100}, 1000, {{850, 150}}},
      {{1200, 300}, 1000, {{500, 500}}},
      {{1200}, 1000, {{1000}}},
      {{100}, 150, {{150}}},
      // The share would fall below 200: the column keeps its geometry.
      {{600, 300, 300, 300}, 700, std::nullopt},
      // Nothing fits.
      {{300}, 150, std::nullopt},
      {{100, 100}, -50, std::nullopt},
      {{}, 1000, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} in {}", util::debug(c.heights), c.available));
    // The stale 99 shows that a successful call replaces the content of `out` and does not append
    // to it; the case without rows would otherwise end with {99}.
    std::vector<std::int32_t> out{99};
    const bool placed = distribute_row_heights(c.heights, c.available, out);
    // After a refusal `out` is not looked at, so callers may not rely on what it then holds.
    EXPECT_EQ(placed ? std::optional(out) : std::nullopt, c.expected);
  }
}

// Sizes by window index; a window without one is not live.
struct Sizes {
  std::map<std::uint32_t, IVec2> by_window;
  std::optional<IVec2> operator()(world::Entity e) const {
    // Only the index is looked up; the generation of the entity plays no part here.
    auto it = by_window.find(e.index());
    if (it == by_window.end()) return std::nullopt;
    return it->second;
  }
};

using Places = std::vector<std::pair<std::uint32_t, IRect>>;

// Rectangles stay in callback order, so a comparison also fails when the right places come in the
// wrong order: columns from the left, rows from the top, tabs in group order.
Places places_of(const LayoutStrip& strip, const Sizes& sizes, std::int32_t height) {
  Places out;
  strip.relative_positions(sizes, height,
                           [&](world::Entity e, const IRect& rect) { out.emplace_back(e.index(), rect); });
  return out;
}

// Takes two corners, not a corner and a size: a window 600 wide that starts at x = 800 is written
// with x1 = 1400.
IRect rect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) { return IRect{{x0, y0}, {x1, y1}}; }

TEST(RelativePositions, PlaceEveryWindowOfTheStrip) {
  struct Case {
    const char* name;
    const char* strip;
    // Windows entered in the strip's tabbed set. One member is enough to make its whole stack
    // tabbed: the case that names only window 4 lays all the rows over each other.
    std::vector<std::uint32_t> tabbed;
    Sizes sizes;
    std::int32_t height;
    Places expected;
  };
  // Room and placed width can differ. In the stack of windows 500 and 700 wide, both are placed
  // 500 wide after the top one, yet the next column starts at 700. A column that places nothing
  // can still hold its room: four rows in 700 would get 175 each, so they stay unplaced, but
  // window 5 starts at x = 100, behind their width.
  const Case cases[] = {
      {"singles take the whole height whatever theirs",
       "[Single(1v1), Single(2v1)]",
       {},
       {{{1, {800, 300}}, {2, {600, 1200}}}},
       1000,
       {{1, rect(0, 0, 800, 1000)}, {2, rect(800, 0, 1400, 1000)}}},
      {"stack rows share the height",
       "[Single(1v1), Stack([Single(2v1), Single(3v1), Single(4v1)])]",
       {},
       {{{1, {100, 50}}, {2, {300, 700}}, {3, {300, 300}}, {4, {300, 300}}}},
       1000,
       {{1, rect(0, 0, 100, 1000)},
        {2, rect(100, 0, 400, 333)},
        {3, rect(100, 333, 400, 666)},
        {4, rect(100, 666, 400, 999)}}},
      {"a tabbed stack lays its rows on top of each other",
       "[Stack([Single(1v1), Tabs([2v1, 3v1]), Single(4v1)])]",
       {4},
       {{{1, {500, 100}}, {2, {500, 200}}, {3, {500, 300}}, {4, {500, 300}}}},
       900,
       {{1, rect(0, 0, 500, 900)}, {2, rect(0, 0, 500, 900)}, {3, rect(0, 0, 500, 900)}, {4, rect(0, 0, 500, 900)}}},
      {"every window takes the top window's width; the widest sets the room",
       "[Stack([Single(1v1), Single(2v1)]), Tabs([3v1, 4v1])]",
       {},
       {{{1, {500, 400}}, {2, {700, 400}}, {3, {200, 10}}, {4, {900, 10}}}},
       1000,
       {{1, rect(0, 0, 500, 400)},
        {2, rect(0, 400, 500, 1000)},
        {3, rect(700, 0, 900, 1000)},
        {4, rect(700, 0, 900, 1000)}}},
      {"sizes count without their sign",
       "[Single(1v1), Single(2v1)]",
       {},
       {{{1, {-800, -300}}, {2, {600, 100}}}},
       1000,
       {{1, rect(0, 0, 800, 1000)}, {2, rect(800, 0, 1400, 1000)}}},
      {"a column without a live window takes no room",
       "[Single(1v1), Single(2v1), Single(3v1)]",
       {},
       {{{1, {100, 10}}, {3, {300, 10}}}},
       500,
       {{1, rect(0, 0, 100, 500)}, {3, rect(100, 0, 400, 500)}}},
      {"a gone top window keeps the column's room but places nothing",
       "[Stack([Single(1v1), Single(2v1)]), Single(3v1)]",
       {},
       {{{2, {400, 300}}, {3, {100, 10}}}},
       1000,
       {{3, rect(400, 0, 500, 1000)}}},
      {"an empty first row places nothing either",
       "[Stack([Tabs([]), Single(2v1)]), Single(3v1)]",
       {},
       {{{2, {400, 300}}, {3, {100, 10}}}},
       1000,
       {{3, rect(400, 0, 500, 1000)}}},
      // The heights go to the live rows: the gone row in the middle shifts nobody's height.
      {"a gone row gets no height and no room",
       "[Stack([Single(1v1), Single(2v1), Single(3v1)])]",
       {},
       {{{1, {400, 300}}, {3, {400, 250}}}},
       1000,
       {{1, rect(0, 0, 400, 300)}, {3, rect(0, 300, 400, 1000)}}},
      {"every tab of a row gets the row's place, live or not",
       "[Stack([Single(1v1), Tabs([2v1, 3v1])])]",
       {},
       {{{1, {400, 300}}, {2, {400, 250}}}},
       1000,
       {{1, rect(0, 0, 400, 300)}, {2, rect(0, 300, 400, 1000)}, {3, rect(0, 300, 400, 1000)}}},
      {"rows that do not fit leave the column unplaced, not its neighbours",
       "[Stack([Single(1v1), Single(2v1), Single(3v1), Single(4v1)]), Single(5v1)]",
       {},
       {{{1, {100, 600}}, {2, {100, 300}}, {3, {100, 300}}, {4, {100, 300}}, {5, {50, 10}}}},
       700,
       {{5, rect(100, 0, 150, 700)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LayoutStrip strip = parse_strip(c.strip, c.tabbed);
    EXPECT_EQ(util::debug_string(places_of(strip, c.sizes, c.height)), util::debug_string(c.expected));
  }
}

// The second column would end at 4,000,000,000, beyond INT32_MAX (2,147,483,647). Its right edge
// stops at that limit and the third column starts there; a wrapped sum would put it at a negative
// x, left of the others.
TEST(RelativePositions, FarColumnsSaturateInsteadOfWrapping) {
  LayoutStrip strip(1, 0);
  for (std::uint32_t i = 1; i <= 3; ++i) strip.append(w(i));
  const Sizes sizes{{{1, {2'000'000'000, 10}}, {2, {2'000'000'000, 10}}, {3, {10, 10}}}};
  const Places places = places_of(strip, sizes, 100);
  // The count is asserted first because the lines below index into the list.
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[1].second.min.x, 2'000'000'000);
  EXPECT_EQ(places[1].second.max.x, INT32_MAX);
  EXPECT_EQ(places[2].second.min.x, INT32_MAX);
}

}  // namespace
}  // namespace drovik::ecs::layout::column_geometry_test
