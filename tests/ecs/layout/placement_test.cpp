// Window placement: slivers at the display edges, the bottom guard, and whether a move is
// written at once or animated.

#include "ecs/layout/placement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/debug.h"

namespace drovik::ecs::layout::placement_test {
namespace {

using Move = Placement::Move;

// A usable area 1440 wide and 1000 high: the jump limit is 800 and the guard line y = 990.
constexpr IRect kUsable{{0, 0}, {1440, 1000}};

struct Expect {
  Move move;
  IVec2 position;
  std::optional<IVec2> bounds = std::nullopt;
};

// A window 800 x 600 at strip x `x` on a strip at the origin, already sized.
PlacementInput window_at(std::int32_t x) {
  PlacementInput in;
  in.usable = kUsable;
  in.layout_position = {x, 0};
  in.size = {800, 600};
  in.bounds = {800, 600};
  return in;
}

TEST(PlaceWindow, ParksWindowsWhollyBeyondAnEdgeAsSlivers) {
  PlacementOptions options;  // sliver width 5, no padding
  PlacementOptions padded;
  padded.sliver_width = 7;
  padded.padding = config::EdgePadding{.top = 0, .right = 30, .bottom = 0, .left = 20};
  struct Case {
    const char* name;
    PlacementInput in;
    PlacementOptions options;
    std::int32_t x;
  };
  auto with_padding = [](PlacementInput in, std::int32_t hp) {
    in.horizontal_padding = hp;
    return in;
  };
  const Case cases[] = {
      {"right edge on the usable left edge", window_at(-800), options, -795},
      {"one point inside keeps its place", window_at(-799), options, -799},
      {"left edge on the usable right edge", window_at(1440), options, 1435},
      {"one point inside on the right", window_at(1439), options, 1439},
      {"far beyond the left edge", window_at(-5000), options, -795},
      // The horizontal padding moves both the edge test and the sliver.
      {"padded window on the left", with_padding(window_at(-797), 3), options, -792},
      {"padded window just inside on the left", with_padding(window_at(-796), 3), options, -796},
      {"padded window on the right", with_padding(window_at(1437), 3), options, 1432},
      // The sliver stays visible past the display edge the edge padding leaves empty.
      {"edge padding, left", window_at(-900), padded, -20 + 7 - 800},
      {"edge padding, right", window_at(1500), padded, 1440 + 30 - 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placed = place_window(c.in, c.options);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->position.x, c.x);
  }
}

// The OS draws a window on the display that holds the larger part of it. A window keeps its place
// while most of it is on its own display; otherwise it is parked as one wholly past the edge.
TEST(PlaceWindow, TheDisplayHoldingTheLargerPartDecides) {
  constexpr IRect kLeft{{-1440, 0}, {0, 1000}};
  constexpr IRect kRight{{1440, 0}, {2880, 1000}};
  constexpr IRect kShortRight{{1440, 0}, {2880, 300}};
  const IRect right_only[] = {kUsable, kRight};
  const IRect left_only[] = {kLeft, kUsable};
  const IRect both[] = {kLeft, kUsable, kRight};
  const IRect short_right[] = {kUsable, kShortRight};
  auto among = [](PlacementInput in, std::span<const IRect> displays) {
    in.display = kUsable;
    in.displays = displays;
    return in;
  };
  struct Case {
    const char* name;
    PlacementInput in;
    IVec2 position;
  };
  const Case cases[] = {
      {"1 px over a shared right edge", among(window_at(641), right_only), {641, 0}},
      {"1 px short of half over on the right", among(window_at(1039), right_only), {1039, 0}},
      {"exactly half over on the right goes to the free left edge", among(window_at(1040), right_only), {-795, 0}},
      {"wholly over on the right", among(window_at(1500), right_only), {-795, 0}},
      {"far past the right neighbour", among(window_at(5000), right_only), {-795, 0}},
      {"1 px over a shared left edge", among(window_at(-1), left_only), {-1, 0}},
      {"1 px short of half over on the left", among(window_at(-399), left_only), {-399, 0}},
      {"exactly half over on the left goes to the free right edge", among(window_at(-400), left_only), {1435, 0}},
      {"wholly over on the left", among(window_at(-800), left_only), {1435, 0}},
      {"a free left edge still parks its own slivers", among(window_at(-900), right_only), {-795, 0}},
      {"between two displays, 1 px over", among(window_at(641), both), {641, 0}},
      {"between two displays, half over on the right hangs below", among(window_at(1040), both), {640, 999}},
      // Area, not width: a neighbour 300 high holds less of a window 600 high half over it.
      {"half over a shorter neighbour", among(window_at(1040), short_right), {1040, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placed = place_window(c.in, PlacementOptions{});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->position, c.position);
    EXPECT_EQ(placed->bounds, std::nullopt);
  }
}

// Whatever sides of a display others adjoin, a parked row's window (its strip at the display's
// bottom-right corner) and a window out of view past the right or left edge wait where no part
// of them lies on another display, showing least: a free bottom corner, a free side edge at their
// height, or hanging below the display. With displays on both sides and below, the window waits
// on its display at the top of the usable area, where the shown row covers it: a parked row's at
// the left edge, where a row starts, a window out of view at the edge it went past.
TEST(PlaceWindow, ParkedWindowsWaitWhereNoOtherDisplayReaches) {
  constexpr IRect kLeft{{-1440, 0}, {0, 1000}};
  constexpr IRect kRight{{1440, 0}, {2880, 1000}};
  constexpr IRect kBelow{{0, 1000}, {1440, 2000}};
  constexpr IRect kAbove{{0, -1000}, {1440, 0}};
  // A display 8 points taller than the usable area: an edge padding of 8 at the bottom.
  constexpr IRect kPadded{{0, 0}, {1440, 1008}};
  struct Case {
    const char* name;
    IRect display;
    std::vector<IRect> others;
    IVec2 parked_row;
    IVec2 past_right;
    IVec2 past_left;
  };
  const Case cases[] = {
      {"alone", kUsable, {}, {1435, 990}, {1435, 0}, {-795, 0}},
      {"a neighbour on the right", kUsable, {kRight}, {-795, 990}, {-795, 0}, {-795, 0}},
      {"a neighbour on the left", kUsable, {kLeft}, {1435, 990}, {1435, 0}, {1435, 0}},
      {"a right neighbour ending on the guard line",
       kUsable,
       {{{1440, 0}, {2880, 990}}},
       {1435, 990},
       {-795, 0},
       {-795, 0}},
      {"a display below, as wide", kUsable, {kBelow}, {1435, 0}, {1435, 0}, {-795, 0}},
      {"a display below, narrower", kUsable, {{{200, 1000}, {1240, 1900}}}, {1435, 990}, {1435, 0}, {-795, 0}},
      {"a display below, offset right", kUsable, {{{720, 1000}, {2160, 2000}}}, {-795, 990}, {1435, 0}, {-795, 0}},
      {"a display below, offset left", kUsable, {{{-720, 1000}, {720, 2000}}}, {1435, 990}, {1435, 0}, {-795, 0}},
      {"a display below, wider on both sides",
       kUsable,
       {{{-200, 1000}, {1640, 2000}}},
       {1435, 0},
       {1435, 0},
       {-795, 0}},
      {"a display above", kUsable, {kAbove}, {1435, 990}, {1435, 0}, {-795, 0}},
      {"the upper of two stacked", kAbove, {kUsable}, {1435, -1000}, {1435, -1000}, {-795, -1000}},
      {"a diagonal neighbour touching the corner",
       kUsable,
       {{{1440, 1000}, {2880, 2000}}},
       {-795, 990},
       {1435, 0},
       {-795, 0}},
      {"diagonal neighbours at both bottom corners",
       kUsable,
       {{{1440, 1000}, {2880, 2000}}, {{-1440, 1000}, {0, 2000}}},
       {1435, 0},
       {1435, 0},
       {-795, 0}},
      {"between two side neighbours", kUsable, {kLeft, kRight}, {640, 999}, {640, 999}, {0, 999}},
      {"between two taller side neighbours, padded",
       kPadded,
       {{{-1440, 0}, {0, 1200}}, {{1440, 0}, {2880, 1200}}},
       {640, 1000},
       {640, 1000},
       {0, 1000}},
      {"a side neighbour and one below", kUsable, {kRight, kBelow}, {-795, 0}, {-795, 0}, {-795, 0}},
      {"neighbours on three sides", kUsable, {kLeft, kRight, kBelow}, {0, 0}, {640, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IRect> displays = c.others;
    displays.push_back(c.display);
    const IRect usable = c.display == kAbove ? IRect{{0, -1000}, {1440, 0}} : kUsable;
    auto place = [&](PlacementInput in) {
      in.usable = usable;
      in.display = c.display;
      in.displays = displays;
      if (!in.parked_row) in.origin.y = usable.min.y;
      const auto placed = place_window(in, PlacementOptions{});
      if (!placed) return IVec2{-1, -1};
      // Wherever it waits, most of the window is on its own display.
      const WideRect rect{placed->position.x, placed->position.y, placed->position.x + 800, placed->position.y + 600};
      EXPECT_FALSE(larger_part_elsewhere(rect, c.display, displays)) << util::debug_string(placed->position);
      return placed->position;
    };
    PlacementInput row = window_at(0);
    row.origin = {usable.max.x - 10, usable.max.y - 10};
    row.parked_row = true;
    EXPECT_EQ(place(row), c.parked_row) << "parked row";
    EXPECT_EQ(place(window_at(1500)), c.past_right) << "past the right edge";
    EXPECT_EQ(place(window_at(-900)), c.past_left) << "past the left edge";
  }
}

// A Dock at the side covers the display's edge: a parked row waits there, under it, as on a
// display without a Dock, while a window out of view shows its sliver beside the Dock.
TEST(PlaceWindow, AParkedRowWaitsUnderADockAtTheSide) {
  constexpr IRect kDisplay{{0, 0}, {1440, 1000}};
  struct Case {
    const char* name;
    IRect usable;
    IVec2 parked_row;
    IVec2 past_right;
    IVec2 past_left;
  };
  const Case cases[] = {
      {"Dock at the right", {{0, 0}, {1370, 1000}}, {1435, 990}, {1365, 0}, {-795, 0}},
      {"Dock at the left", {{70, 0}, {1440, 1000}}, {1435, 990}, {1435, 0}, {-725, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto place = [&](PlacementInput in) {
      in.usable = c.usable;
      in.parking_area = kDisplay;
      in.display = kDisplay;
      const auto placed = place_window(in, PlacementOptions{});
      return placed ? placed->position : IVec2{-1, -1};
    };
    PlacementInput row = window_at(0);
    row.origin = {c.usable.max.x - 10, c.usable.max.y - 10};
    row.parked_row = true;
    EXPECT_EQ(place(row), c.parked_row) << "parked row";
    EXPECT_EQ(place(window_at(1500)), c.past_right) << "past the right edge";
    EXPECT_EQ(place(window_at(-900)), c.past_left) << "past the left edge";
  }
}

// The pointer's dead zone goes where the parked rows wait: the bottom-left corner only where a
// display reaches the bottom-right one and none the bottom-left one.
TEST(PlaceWindow, ParkedRowsWaitAtTheLeftOnlyWhenTheRightCornerIsAdjoined) {
  constexpr IRect kLeft{{-1440, 0}, {0, 1000}};
  constexpr IRect kRight{{1440, 0}, {2880, 1000}};
  constexpr IRect kShortRight{{1440, 0}, {2880, 990}};
  constexpr IRect kLowRight{{1440, 995}, {2880, 1995}};
  struct Case {
    const char* name;
    std::vector<IRect> displays;
    bool left;
  };
  const Case cases[] = {
      {"alone", {kUsable}, false},
      {"a neighbour on the right", {kUsable, kRight}, true},
      {"a right neighbour ending on the guard line", {kUsable, kShortRight}, false},
      {"a right neighbour below the guard line only", {kUsable, kLowRight}, true},
      {"a neighbour on the left", {kLeft, kUsable}, false},
      {"neighbours on both sides", {kLeft, kUsable, kRight}, false},
      {"a display below", {kUsable, {{0, 1000}, {1440, 2000}}}, false},
      {"a diagonal neighbour at the right corner", {kUsable, {{1440, 1000}, {2880, 2000}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parks_at_left(kUsable, kUsable, c.displays), c.left);
  }
}

TEST(PlaceWindow, SliverHeightAndBottomGuard) {
  PlacementOptions half;
  half.sliver_height = 0.5;
  auto shifted = [](PlacementInput in, std::int32_t y, bool stacked, bool scrolling) {
    in.layout_position.y = y;
    in.stacked = stacked;
    in.scrolling = scrolling;
    return in;
  };
  struct Case {
    const char* name;
    PlacementInput in;
    std::int32_t y;
    IVec2 bounds;
  };
  const Case cases[] = {
      {"a parked window moves down by a quarter of the height",
       shifted(window_at(-900), 0, false, false),
       250,
       {800, 600}},
      {"not in a stack", shifted(window_at(-900), 0, true, false), 0, {800, 600}},
      {"not while the strip is swiped", shifted(window_at(-900), 0, false, true), 0, {800, 600}},
      {"not when the window is in view", shifted(window_at(100), 0, false, false), 0, {800, 600}},
      // The shift counts for the bottom guard too.
      {"a shifted window stops at the guard line", shifted(window_at(1500), 800, false, false), 990, {800, 600}},
      {"a window below the guard line", shifted(window_at(100), 995, false, false), 990, {800, 600}},
      {"a window on the guard line", shifted(window_at(100), 990, false, false), 990, {800, 600}},
      {"a window just above it", shifted(window_at(100), 989, false, false), 989, {800, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placed = place_window(c.in, half);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->position.y, c.y);
    EXPECT_EQ(placed->bounds, std::nullopt);
  }
}

TEST(PlaceWindow, BoundsAreNormalisedUnlessAResizeRuns) {
  PlacementInput flipped = window_at(100);
  flipped.layout_position = {900, 700};
  flipped.size = {-800, -600};
  flipped.bounds = flipped.size;
  auto placed = place_window(flipped, {});
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->position, (IVec2{100, 100}));
  EXPECT_EQ(placed->bounds, (IVec2{800, 600}));

  // The pending size places the window; the resize animation owns Bounds.
  PlacementInput resizing = window_at(1440);
  resizing.size = {900, 600};
  resizing.resizing = true;
  placed = place_window(resizing, {});
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->position.x, 1435);
  EXPECT_EQ(placed->bounds, std::nullopt);
}

TEST(PlaceWindow, VerticalTravelDecidesBetweenAnimationAndDirectWrite) {
  struct Case {
    const char* name;
    std::int32_t from_y;
    std::int32_t to_y;
    bool scrolling;
    bool snap;
    bool animate_rows;
    Move move;
  };
  const Case cases[] = {
      {"a move of exactly the jump limit is animated", 0, 800, false, false, false, Move::Animated},
      {"one point more is a row switch, written at once", 0, 801, false, false, false, Move::Direct},
      {"upward alike", 801, 0, false, false, false, Move::Direct},
      {"animated when row switches animate", 0, 801, false, false, true, Move::Animated},
      {"a swiped strip is followed directly", 0, 10, true, false, false, Move::Direct},
      {"so is a snapped strip", 0, 10, false, true, true, Move::Direct},
      {"parking on the guard line", 100, 995, false, false, false, Move::Direct},
      {"parking with row animations", 100, 995, false, false, true, Move::Animated},
      {"coming back from the guard line", 990, 100, false, false, false, Move::Direct},
      {"coming back with row animations", 990, 100, false, false, true, Move::Animated},
      {"coming back to a scrolling strip", 990, 100, true, false, true, Move::Direct},
      {"already in place", 300, 300, false, false, false, Move::Stay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlacementInput in = window_at(100);
    in.layout_position.y = c.to_y;
    in.position = {100, c.from_y};
    in.scrolling = c.scrolling;
    in.snap = c.snap;
    PlacementOptions options;
    options.virtual_workspace_animations = c.animate_rows;
    const auto placed = place_window(in, options);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->move, c.move);
    EXPECT_EQ(placed->position, (IVec2{100, std::min(c.to_y, 990)}));
  }

  // Horizontal travel of any length is animated.
  PlacementInput far = window_at(100);
  far.position = {-30000, 0};
  EXPECT_EQ(place_window(far, {})->move, Move::Animated);
}

TEST(PlaceWindow, NothingOnAnUpsideDownArea) {
  PlacementInput in = window_at(100);
  in.usable = IRect{{0, 500}, {1440, 400}};
  EXPECT_EQ(place_window(in, {}), std::nullopt);
  // A flat area still places (J is 0).
  in.usable = IRect{{0, 500}, {1440, 500}};
  EXPECT_TRUE(place_window(in, {}).has_value());
}

}  // namespace
}  // namespace drovik::ecs::layout::placement_test
