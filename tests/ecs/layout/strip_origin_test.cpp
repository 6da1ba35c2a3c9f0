// Strip origins in the padded usable area: rows created at their display's corner below the menu
// bar are placed at the usable area's corner, parked rows by the place they return to, and every
// row follows when the configuration or the display moves the usable area, keeping its scroll.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/stacking.h"
#include "ecs/layout/strip_origin.h"
#include "ecs/workspace/markers.h"
#include "manager/display/display.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::layout::strip_origin_test {
namespace {

using workspace::PreviousStripPosition;

config::Config padded_by(std::uint16_t top, std::uint16_t left) {
  config::InnerConfig inner;
  inner.options.padding_top = top;
  inner.options.padding_left = left;
  inner.options.padding_bottom = 8;
  inner.options.padding_right = 8;
  return config::Config(std::move(inner));
}

// A 1920 x 1080 display with a 24 px menu bar, its rows placed by place_strip_origins alone.
struct OriginWorld {
  explicit OriginWorld(config::Config config = padded_by(8, 8)) : w(app.world()) {
    app.insert_resource(std::move(config));
    app.add_systems(world::Schedule::Update, place_strip_origins);
    manager::display::Display info;
    info.bounds = manager::IRect{{0, 0}, {1920, 1080}};
    info.menubar_height = 24;
    display = w.spawn(std::move(info));
  }
  world::Entity strip(IVec2 at, std::optional<IVec2> parked_from = std::nullopt) {
    const world::Entity e = w.spawn(LayoutStrip(1, 0), Position{at});
    if (parked_from) w.insert(e, PreviousStripPosition{*parked_from, std::nullopt});
    w.set_parent(e, display);
    return e;
  }
  IVec2 at(world::Entity e) const { return *w.get<Position>(e); }
  IVec2 returns_to(world::Entity e) const { return w.get<PreviousStripPosition>(e)->position; }
  void move_display(IVec2 by) {
    manager::display::Display& info = w.get_mut<manager::display::Display>(display)->get_mut();
    info.bounds.min = {info.bounds.min.x + by.x, info.bounds.min.y + by.y};
    info.bounds.max = {info.bounds.max.x + by.x, info.bounds.max.y + by.y};
  }

  world::App app;
  world::World& w;
  world::Entity display;
};

TEST(StripOrigin, NewRowsStandAtTheUsableCornerAndKeepADeliberateScroll) {
  OriginWorld world;
  const world::Entity at_corner = world.strip({0, 24});
  const world::Entity scrolled = world.strip({-300, 24});
  const world::Entity in_area = world.strip({8, 32});
  const world::Entity parked = world.strip({1910, 1070}, IVec2{0, 24});
  world.app.update();
  EXPECT_EQ(world.at(at_corner), (IVec2{8, 32}));
  EXPECT_EQ(world.at(scrolled), (IVec2{-300, 32}));
  EXPECT_EQ(world.at(in_area), (IVec2{8, 32}));
  // A parked row stays parked; it returns to the usable corner.
  EXPECT_EQ(world.at(parked), (IVec2{1910, 1070}));
  EXPECT_EQ(world.returns_to(parked), (IVec2{8, 32}));
}

TEST(StripOrigin, ANewPaddingMovesEveryRowAndKeepsItsScroll) {
  OriginWorld world;
  const world::Entity shown = world.strip({-300, 24});
  const world::Entity parked = world.strip({1910, 1070}, IVec2{-50, 24});
  const world::Entity sliding = world.strip({400, 32});
  world.app.update();
  world.w.insert(sliding, RepositionMarker{{600, 32}});

  world.w.insert_resource(padded_by(100, 20));
  world.app.update();
  EXPECT_EQ(world.at(shown), (IVec2{-288, 124}));
  EXPECT_EQ(world.at(parked), (IVec2{1910, 1070}));
  EXPECT_EQ(world.returns_to(parked), (IVec2{-38, 124}));
  EXPECT_EQ(static_cast<IVec2>(*world.w.get<RepositionMarker>(sliding)), (IVec2{612, 124}));

  // Nothing moves while nothing changes.
  world.w.insert(shown, Position{{-700, 124}});
  world.app.update();
  EXPECT_EQ(world.at(shown), (IVec2{-700, 124}));
}

TEST(StripOrigin, DisplayChangesAreFollowedOnce) {
  OriginWorld world;
  const world::Entity shown = world.strip({-300, 24});
  world.app.update();
  ASSERT_EQ(world.at(shown), (IVec2{-300, 32}));

  // A display moved with its rows: they stay where the move put them.
  world.move_display({1920, 0});
  world.w.insert(shown, Position{{1620, 32}});
  world.app.update();
  EXPECT_EQ(world.at(shown), (IVec2{1620, 32}));

  // A taller menu bar moves the usable area down; the row follows.
  world.w.get_mut<manager::display::Display>(world.display)->get_mut().menubar_height = 40;
  world.app.update();
  EXPECT_EQ(world.at(shown), (IVec2{1620, 48}));

  // A row put back at the display's corner below the menu bar returns to the usable corner.
  world.w.insert(shown, Position{{1920, 40}});
  world.app.update();
  EXPECT_EQ(world.at(shown), (IVec2{1928, 48}));

  // A Dock on the left narrows the area from the left: the row keeps its place in it.
  world.w.insert(world.display, DockPosition::left(70));
  world.app.update();
  EXPECT_EQ(world.at(shown), (IVec2{1998, 48}));
}

// A change of the usable area brings the focused window of a shown row back into view at once
// where the change took it out of view: it showed whole and does not now. A focus the user's swipe
// left cut at an edge stays cut, when a Dock comes up or when the display moves; one cut with half
// or more of it showing that the display, made smaller, leaves showing less than half passes on as
// where a glide rests (the row marked with it), the row staying where the user slid it, or comes
// back into view where the row shows no other window whole. A row placed for the first time, a
// parked row and a row without the focus are only placed.
TEST(StripOrigin, AChangedAreaBringsTheFocusedWindowBackIntoViewWhereItTookItOut) {
  enum class Change { DockOnTheRight, DisplayMovedRight, DisplayMadeSmaller };
  enum class Focus { Stays, BroughtIntoView, PassesOn };
  const struct {
    const char* what;
    bool parked, focused, placed_before;
    // Where the focus stands in its row, which stands at the area's left edge; none: not laid out.
    std::optional<std::int32_t> focus_x;
    Change change;
    Focus focus;
    // Where another window of the row stands; none: the row holds only the focus.
    std::optional<std::int32_t> other_x = std::nullopt;
  } cases[] = {
      {"a focus whole, now under the Dock", false, true, true, 1200, Change::DockOnTheRight, Focus::BroughtIntoView},
      {"a focus whole, clear of the Dock", false, true, true, 0, Change::DockOnTheRight, Focus::Stays},
      {"a focus cut at the right edge", false, true, true, 1400, Change::DockOnTheRight, Focus::Stays},
      {"a focus cut at the right edge, the Dock leaving less than half of it", false, true, true, 1500,
       Change::DockOnTheRight, Focus::PassesOn, 0},
      {"a focus cut at the left edge", false, true, true, -300, Change::DockOnTheRight, Focus::Stays},
      {"a focus cut at the right edge, the display moved", false, true, true, 1500, Change::DisplayMovedRight,
       Focus::Stays},
      {"a focus whole, the display moved", false, true, true, 1200, Change::DisplayMovedRight, Focus::Stays},
      {"a focus not laid out yet", false, true, true, std::nullopt, Change::DockOnTheRight, Focus::BroughtIntoView},
      {"parked row holding the focus", true, true, true, 1200, Change::DockOnTheRight, Focus::Stays},
      {"shown row without the focus", false, false, true, 1200, Change::DockOnTheRight, Focus::Stays},
      {"row placed for the first time", false, true, false, 1200, Change::DockOnTheRight, Focus::Stays},
      {"a focus half shown at the right edge, now past it, another window whole", false, true, true, 1500,
       Change::DisplayMadeSmaller, Focus::PassesOn, 0},
      {"a focus half shown at the right edge, now past it, none other whole", false, true, true, 1500,
       Change::DisplayMadeSmaller, Focus::BroughtIntoView, 700},
      {"a focus less than half shown before", false, true, true, 1700, Change::DisplayMadeSmaller, Focus::Stays, 0},
      {"a focus whole, now past the edge", false, true, true, 1000, Change::DisplayMadeSmaller,
       Focus::BroughtIntoView, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OriginWorld world;
    const world::Entity row = c.parked ? world.strip({1910, 1070}, IVec2{8, 32}) : world.strip({8, 32});
    if (c.other_x) {
      const world::Entity other = world.w.spawn(Position{}, LayoutPosition{{*c.other_x, 0}}, Bounds{{600, 700}});
      world.w.get_mut<LayoutStrip>(row)->get_mut().append(other);
    }
    const world::Entity window = world.w.spawn(Position{});
    if (c.focus_x) world.w.insert(window, LayoutPosition{{*c.focus_x, 0}}, Bounds{{700, 700}});
    if (c.focused) world.w.insert(window, FocusedMarker{});
    world.w.get_mut<LayoutStrip>(row)->get_mut().append(window);
    if (c.placed_before) world.app.update();
    if (c.change == Change::DockOnTheRight) {
      world.w.insert(world.display, DockPosition::right(80));
    } else if (c.change == Change::DisplayMovedRight) {
      // The display's rows move with it.
      world.move_display({1920, 0});
      world.w.insert(row, Position{{8 + 1920, 32}});
    } else {
      world.w.get_mut<manager::display::Display>(world.display)->get_mut().bounds.max = {1280, 800};
    }
    world.app.update();
    EXPECT_EQ(world.w.has<EnsureVisibleMarker>(window), c.focus == Focus::BroughtIntoView);
    const GlideRest* rest = world.w.get<GlideRest>(row);
    EXPECT_EQ(rest != nullptr && rest->focus == window, c.focus == Focus::PassesOn);
    // A shown row stays where the user slid it.
    if (!c.parked) {
      EXPECT_EQ(world.at(row).x, c.change == Change::DisplayMovedRight ? 8 + 1920 : 8);
    }
  }
}

TEST(StripOrigin, SwipedAndFullScreenStripsAreLeftAlone) {
  OriginWorld world;
  const world::Entity swiped = world.strip({0, 24});
  world.w.insert(swiped, Scrolling{});
  const world::Entity fullscreen = world.strip({0, 24});
  world.w.insert(fullscreen, NativeFullscreenMarker{swiped, 1, 0});
  world.app.update();
  EXPECT_EQ(world.at(swiped), (IVec2{0, 24}));
  EXPECT_EQ(world.at(fullscreen), (IVec2{0, 24}));

  // Once the swipe has ended, the row is placed.
  world.w.remove<Scrolling>(swiped);
  world.app.update();
  EXPECT_EQ(world.at(swiped), (IVec2{8, 32}));
}

}  // namespace
}  // namespace drovik::ecs::layout::strip_origin_test
