// Where a reshuffle or an ensure-visible puts a strip, and when a hand-set offset holds.

#include "ecs/layout/scroll_into_view.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/systems.h"
#include "manager/display/display.h"
#include "support/os_fakes.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::layout {
namespace {

using Kind = ReshuffleOutcome::Kind;

// The signature test only compares these entities with each other, so it needs no world to hold
// them.
const world::Entity a(1, 1), b(2, 1), c(3, 1);

TEST(ScrollIntoView, HandSetOffsetSignature) {
  // A signature is an ordered list of window and width. Order, length and the window in each entry
  // must agree exactly, while each width may differ by up to 2 px. So 602 against 600 still
  // matches and 403 against 400 does not.
  const StripSignature recorded{{a, 600}, {b, 400}};
  struct Case {
    const char* name;
    StripSignature current;
    bool matches;
  };
  const Case cases[] = {
      {"unchanged", {{a, 600}, {b, 400}}, true},
      {"a width 2 px off", {{a, 602}, {b, 398}}, true},
      {"a width 3 px off", {{a, 600}, {b, 403}}, false},
      {"a column added", {{a, 600}, {b, 400}, {c, 500}}, false},
      {"a column removed", {{a, 600}}, false},
      {"columns reordered", {{b, 400}, {a, 600}}, false},
      {"another window on top", {{a, 600}, {c, 400}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(signatures_match(recorded, k.current), k.matches);
  }
}

// A viewport from (0, 25) to (1440, 900); the strip at rest at origin (-500, 25).
ReshuffleInput around(std::int32_t layout_x, std::int32_t width) {
  // With the strip at x = -500, a window's left edge on screen is layout_x - 500: layout 600 and
  // width 600 cover 100 to 700. The height 875 fills the viewport from 25 to 900 exactly, so only
  // the horizontal position varies between cases. Target equals position, which stands for a strip
  // at rest.
  ReshuffleInput in;
  in.viewport = manager::IRect{{0, 25}, {1440, 900}};
  in.display_frame = manager::IRect{{0, 25}, {1440, 900}};
  in.position = IVec2{-500, 25};
  in.target = in.position;
  in.layout_position = IVec2{layout_x, 0};
  in.size = IVec2{width, 875};
  return in;
}

TEST(ScrollIntoView, HandSetOffsetHoldsWhileTheWindowIsInView) {
  struct Case {
    const char* name;
    std::int32_t layout_x;
    bool matches, resizing;
    Kind kind;
  };
  // Both edges are inclusive. Layout 1340 ends at -500 + 1340 + 600 = 1440, exactly the viewport's
  // right edge, and the offset holds; 1341 ends at 1441, and 499 starts at -1, so either one moves
  // the strip. A changed signature or a running resize overrides the offset even with the window
  // fully in view.
  const Case cases[] = {
      {"inside and matching", 600, true, false, Kind::KeepManual},
      {"exactly at the right edge", 1340, true, false, Kind::KeepManual},
      {"one pixel past the right edge", 1341, true, false, Kind::Move},
      {"one pixel past the left edge", 499, true, false, Kind::Move},
      {"signature changed", 600, false, false, Kind::Move},
      {"resize in progress", 600, true, true, Kind::Move},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ReshuffleInput in = around(k.layout_x, 600);
    in.manual = true;
    in.manual_matches = k.matches;
    in.resizing = k.resizing;
    // The anchor is set in every case, so the two KeepManual rows also show that an anchor without
    // a running resize does not displace the hand-set offset.
    in.anchor = 400;
    const ReshuffleOutcome out = reshuffle_origin(in);
    EXPECT_EQ(out.kind, k.kind);
    // The offset is dropped exactly when the strip moves; a kept offset must not be reported as
    // dropped, or the next reshuffle would no longer hold the strip.
    EXPECT_EQ(out.drop_manual, k.kind != Kind::KeepManual);
  }
}

TEST(ScrollIntoView, ReshuffleOrigin) {
  struct Case {
    const char* name;
    ReshuffleInput in;
    IVec2 origin;
  };
  // The odd width 601 pins the rounding: half of it counts as 300. The display frame starts at y =
  // 0 and the viewport at 25, so the expected origin y of 25 shows that the vertical position
  // comes from the viewport even when centring.
  auto centred = around(1000, 601);
  centred.auto_center = true;
  centred.display_frame = manager::IRect{{0, 0}, {1440, 900}};
  // At rest this window covers 500 to 1100 and would stay put. The resize alone moves it: the
  // anchor 700 is the window's centre on screen, so its left edge goes to 700 - 300 = 400 and the
  // origin to -600.
  auto resized = around(1000, 600);
  resized.resizing = true;
  resized.anchor = 700;
  // Only the target's y differs from the resting position, as if the strip were headed for y =
  // 300.
  auto upper = around(600, 600);
  upper.target.y = 300;
  // A window of 600 is right-aligned with its left edge at 1440 - 600 = 840. For one of 2000 the
  // limits swap, since it can't fit: its left edge may lie anywhere from 1440 - 2000 = -560 to 0.
  // Layout 200 stands at -300, within that range, and stays; layout -1000 stands at -1500 and is
  // brought to -560.
  const Case cases[] = {
      // 720 - 300 = 420 for the left edge.
      {"auto-centre", centred, {420 - 1000, 25}},
      {"a resize stays centred on its anchor", resized, {400 - 1000, 25}},
      {"in view: stays", around(600, 600), {-500, 25}},
      {"past the right edge: right-aligned", around(2000, 600), {840 - 2000, 25}},
      {"past the left edge: left-aligned", around(100, 600), {-100, 25}},
      {"wider window further left: its left edge at max - w", around(-1000, 2000), {-560 + 1000, 25}},
      {"wider window further right: its left edge at min", around(1000, 2000), {-1000, 25}},
      {"wider window covering the viewport keeps its place", around(200, 2000), {-500, 25}},
      {"the top goes back to the viewport's", upper, {-500, 25}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const ReshuffleOutcome out = reshuffle_origin(k.in);
    EXPECT_EQ(out.kind, Kind::Move);
    // None of these inputs carries a hand-set offset, so a move has nothing to drop.
    EXPECT_FALSE(out.drop_manual);
    EXPECT_EQ(out.origin, k.origin);
  }
}

// Windows taken in at a strip's end, its focus elsewhere in the strip: a focus the strip does not
// show whole stays where the user's swipe left it; one shown whole is laid out around as before.
TEST(ScrollIntoView, TakingWindowsInLeavesAFocusOutOfViewBe) {
  struct Case {
    const char* name;
    std::int32_t layout_x;
    bool taking_in, auto_center;
    Kind kind;
    std::int32_t x;  // the origin moved to
  };
  // On screen the focus starts at layout_x - 500. Layout 1500 covers 1000 to 1600 and 300 covers
  // -200 to 400, so both are cut and count as out of view. Layout 600 covers 100 to 700 and is
  // whole, so taking windows in does not hold back the usual centring.
  const Case cases[] = {
      {"out of view on the right, taking in", 2500, true, false, Kind::LeaveAlone, 0},
      {"cut at the right edge, taking in", 1500, true, false, Kind::LeaveAlone, 0},
      {"cut at the left edge, taking in", 300, true, false, Kind::LeaveAlone, 0},
      {"out of view on the right, any other request", 2500, false, false, Kind::Move, 840 - 2500},
      {"cut at the right edge, any other request", 1500, false, false, Kind::Move, 840 - 1500},
      {"whole, taking in, centred", 600, true, true, Kind::Move, 420 - 600},
      {"whole, taking in", 600, true, false, Kind::Move, -500},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ReshuffleInput in = around(k.layout_x, 600);
    in.keep_out_of_view = k.taking_in;
    in.auto_center = k.auto_center;
    in.display_frame = manager::IRect{{0, 0}, {1440, 900}};
    const ReshuffleOutcome out = reshuffle_origin(in);
    EXPECT_EQ(out.kind, k.kind);
    // LeaveAlone rows list x as 0 only to fill the field; the origin is checked for moves alone.
    if (k.kind == Kind::Move) {
      EXPECT_EQ(out.origin.x, k.x);
    }
  }
}

TEST(ScrollIntoView, StripEndsWithoutContinuousSliding) {
  // A strip 3000 px wide; the last window ends at 3000.
  struct Case {
    const char* name;
    std::int32_t layout_x;
    bool continuous;
    std::int32_t x;
  };
  // Without continuous sliding the origin stays between 1440 - 3000 = -1560 and 0. The last window
  // asks for -2400 and stops at -1560; with continuous sliding it gets the full -2400.
  const Case cases[] = {
      {"no gap past the last column", 2400, false, 1440 - 3000},
      {"no gap before the first column", 0, false, 0},
      {"continuous sliding is not bounded", 2400, true, -2400},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ReshuffleInput in = around(k.layout_x, 600);
    in.position = in.target = IVec2{300, 25};
    in.continuous = k.continuous;
    in.used_width = 3000;
    // Send the window to the left edge of the viewport first: a resize anchored there.
    in.resizing = true;
    // The first window needs a different anchor to push past the other end: 1000 - 300 = 700 asks
    // for origin 700, which is pulled back to 0. For the last window, anchor 300 puts the left
    // edge at 0.
    in.anchor = k.layout_x == 0 ? 1000 : 300;
    EXPECT_EQ(reshuffle_origin(in).origin.x, k.x);
  }
}

TEST(ScrollIntoView, HiddenRatioTolerance) {
  struct Case {
    const char* name;
    std::int32_t layout_x;
    Kind kind;
    // Defaults to false so that only the parked row has to name it.
    bool parked_elsewhere = false;
  };
  // A window 1000 px wide; ratio 0.2 tolerates up to 200 px outside.
  const Case cases[] = {
      {"150 px outside: left alone", 1440 + 500 - 850, Kind::LeaveAlone},
      {"250 px outside: moved", 1440 + 500 - 750, Kind::Move},
      // Parked away because most of it is on another display, it shows nothing.
      {"150 px outside but parked: moved", 1440 + 500 - 850, Kind::Move, true},
  };
  // Layout 1090 covers 590 to 1590, which leaves 150 px past the right edge and within the 200 px
  // allowed; layout 1190 leaves 250 px. Each input is then run again as a resize, where even the
  // tolerated overhang must give a move.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ReshuffleInput in = around(k.layout_x, 1000);
    in.hidden_ratio = 0.2;
    in.parked_elsewhere = k.parked_elsewhere;
    EXPECT_EQ(reshuffle_origin(in).kind, k.kind);
    in.resizing = true;
    in.anchor = 700;
    EXPECT_EQ(reshuffle_origin(in).kind, Kind::Move) << "no tolerance while resizing";
  }
}

TEST(ScrollIntoView, EnsureVisibleMovesTheLeast) {
  const manager::IRect viewport{{0, 25}, {1440, 900}};
  struct Case {
    const char* name;
    IVec2 layout_position, size, origin;
  };
  // Unlike a reshuffle, which puts the strip's top back at the viewport's, this also scrolls
  // vertically by the least amount. The window at layout y 100 covers 125 to 1000, so the origin
  // rises by 100, from 25 to -75.
  const Case cases[] = {
      {"already inside", {600, 0}, {600, 875}, {-500, 25}},
      {"past the right edge", {2000, 0}, {600, 875}, {840 - 2000, 25}},
      {"past the left edge", {100, 0}, {600, 875}, {-100, 25}},
      {"below", {600, 100}, {600, 875}, {-500, -75}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ensure_visible_origin(viewport, {-500, 25}, k.layout_position, k.size), k.origin);
  }
}

}  // namespace
}  // namespace drovik::ecs::layout

// ---- In a world, through the layout stage

namespace drovik::ecs::layout::world_tests {
namespace {

// A display 1440 x 900 with one strip of four windows, laid out once.
class ViewWorld {
 public:
  ViewWorld() : w(app.world()) {
    app.insert_resource(config::Config());
    app.add_plugin(LayoutEventsPlugin{});
    manager::display::Display info;
    info.bounds = manager::IRect{{0, 0}, {1440, 900}};
    const world::Entity display = w.spawn(std::move(info));
    LayoutStrip row(1, 0);
    for (manager::WindowId id = 1; id <= 4; ++id) {
      // Spawned 700 wide, the four windows ask for 2800 px on a display of 1440. At strip x = 0
      // the tests rely on windows[0] being in view and windows[3] lying past the right edge.
      const world::Entity e = w.spawn(test_support::FakeWindow::make(id), Position{}, Bounds{{700, 900}},
                                      LayoutPosition{}, WidthRatio{0.5});
      windows.push_back(e);
      row.append(e);
    }
    strip = w.spawn(std::move(row), Position{{0, 0}});
    w.set_parent(strip, display);
    // This first pass fills in the layout positions before a test adds its markers, so the next
    // update shows the effect of those markers alone.
    app.update();
  }
  // Right edge on screen of a window when the strip stands at x.
  std::int32_t right_at(std::int32_t x, std::size_t i) const {
    // Position and width are read back from the world rather than assumed, so the checks hold for
    // whatever widths the layout settled on.
    return x + w.get<LayoutPosition>(windows[i])->x + w.get<Bounds>(windows[i])->x;
  }
  // The pending destination of the strip, or nullopt when no move is queued; x() gives where it
  // stands now. Comparing the two tells an animated move from one made at once.
  std::optional<IVec2> target() const {
    const auto* m = w.get<RepositionMarker>(strip);
    return m ? std::optional<IVec2>(*m) : std::nullopt;
  }
  std::int32_t x() const { return w.get<Position>(strip)->x; }

  // The app must stay declared before w: members are initialised in declaration order, and w binds
  // to the app's world.
  world::App app;
  world::World& w;
  world::Entity strip;
  std::vector<world::Entity> windows;
};

TEST(ScrollIntoViewWorld, EnsureVisibleSnapsOrAnimates) {
  {
    ViewWorld world;
    // The strip starts with both a running animation and a hand-set offset, so that one update has
    // to clear the two of them as well as the request itself.
    world.w.insert(world.strip, RepositionMarker{{-5, 0}}, ManualStripOffset{});
    world.w.insert(world.windows[3], EnsureVisibleMarker{true});
    world.app.update();
    EXPECT_EQ(world.right_at(world.x(), 3), 1440) << "moved at once, right-aligned";
    EXPECT_EQ(world.target(), std::nullopt) << "the running animation is cancelled";
    EXPECT_EQ(world.w.get<ManualStripOffset>(world.strip), nullptr);
    EXPECT_EQ(world.w.get<EnsureVisibleMarker>(world.windows[3]), nullptr);
  }
  {
    ViewWorld world;
    world.w.insert(world.windows[3], EnsureVisibleMarker{false});
    world.app.update();
    EXPECT_EQ(world.x(), 0) << "not moved yet";
    ASSERT_TRUE(world.target());
    EXPECT_EQ(world.right_at(world.target()->x, 3), 1440);
  }
  // The first window is already in view at x = 0, so with or without snapping the request is used
  // up but the strip and its hand-set offset stay as they are.
  for (const bool snap : {false, true}) {
    ViewWorld world;
    world.w.insert(world.strip, ManualStripOffset{});
    world.w.insert(world.windows[0], EnsureVisibleMarker{snap});
    world.app.update();
    EXPECT_EQ(world.x(), 0);
    EXPECT_EQ(world.target(), std::nullopt);
    EXPECT_NE(world.w.get<ManualStripOffset>(world.strip), nullptr) << "nothing to scroll, nothing dropped";
    EXPECT_EQ(world.w.get<EnsureVisibleMarker>(world.windows[0]), nullptr);
  }
}

// A window that joins a row asks for it to be slid to it, and the window to focus there asks to be
// shown at once, in the same frame: the slide asked for first counts, and the window to focus ends
// in view, on screen as where the row is headed.
TEST(ScrollIntoViewWorld, AWindowShownAtOnceStaysInViewOfASlideAskedInTheSameFrame) {
  ViewWorld world;
  // Alone, this slide would bring the last window in and could carry the first one off the left
  // side, which is why the checks below look at the first window's left edge.
  world.w.insert(world.windows[3], ReshuffleAroundMarker{});
  world.w.insert(world.windows[0], EnsureVisibleMarker{true});
  world.app.update();
  // Without a queued move the strip is headed for where it already stands.
  const std::int32_t headed = world.target() ? world.target()->x : world.x();
  EXPECT_GE(headed + world.w.get<LayoutPosition>(world.windows[0])->x, 0);
  EXPECT_GE(world.x() + world.w.get<LayoutPosition>(world.windows[0])->x, 0);
}

TEST(ScrollIntoViewWorld, ReshuffleKeepsAMatchingHandSetOffset) {
  struct Case {
    const char* name;
    std::int32_t width_change;
    bool kept;
  };
  const Case cases[] = {{"unchanged", 0, true}, {"2 px", 2, true}, {"3 px", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewWorld world;
    ManualStripOffset manual;
    for (const world::Entity e : world.windows) {
      // The change goes into the recorded widths, not the windows, so the live row is the same in
      // each case. Entries follow the strip's order, one for each window, because a reordered
      // signature would never match.
      manual.columns.emplace_back(e, world.w.get<Bounds>(e)->x + c.width_change);
    }
    world.w.insert(world.strip, std::move(manual));
    // The first window is in view at x = 0, so whether the offset survives depends on the
    // signature alone.
    world.w.insert(world.windows[0], ReshuffleAroundMarker{});
    world.app.update();
    EXPECT_EQ(world.w.get<ReshuffleAroundMarker>(world.windows[0]), nullptr);
    EXPECT_EQ(world.w.get<ManualStripOffset>(world.strip) != nullptr, c.kept);
    // Dropped: the reshuffle queues a move even where the strip already stands.
    EXPECT_EQ(world.target().has_value(), !c.kept);
  }
}

}  // namespace
}  // namespace drovik::ecs::layout::world_tests
