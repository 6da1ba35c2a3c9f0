// The layout stage in a world: strips laid out when they or their windows change, windows put
// on screen, and a settled layout that writes nothing more.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/strip_origin.h"
#include "ecs/layout/systems.h"
#include "ecs/workspace/markers.h"
#include "log/filter.h"
#include "log/setup.h"
#include "manager/display/display.h"
#include "support/os_fakes.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::layout {
namespace {

// How many entities of each kind changed since the probe's last run; it runs after the layout.
struct Changes {
  std::size_t layout_positions = 0;
  std::size_t bounds = 0;
  std::size_t positions = 0;
  std::size_t strips = 0;
  std::size_t reposition_markers = 0;
  std::size_t total() const { return layout_positions + bounds + positions + strips + reposition_markers; }
};

void probe(world::Query<world::Entity, world::Changed<LayoutPosition>> layout_positions,
           world::Query<world::Entity, world::Changed<Bounds>> bounds,
           world::Query<world::Entity, world::Changed<Position>> positions,
           world::Query<world::Entity, world::Changed<LayoutStrip>> strips,
           world::Query<world::Entity, world::Changed<RepositionMarker>> markers, world::ResMut<Changes> changes) {
  changes.get_mut() =
      Changes{layout_positions.count(), bounds.count(), positions.count(), strips.count(), markers.count()};
}

config::Config with_options(double sliver_height, bool animate_rows) {
  config::InnerConfig inner;
  inner.options.sliver_height = sliver_height;
  inner.options.virtual_workspace_animations = animate_rows;
  return config::Config(std::move(inner));
}

// One display 1440 x 1000 (no menu bar) with one strip at its origin.
class LayoutWorld {
 public:
  explicit LayoutWorld(config::Config config = config::Config()) : w(app.world()) {
    app.insert_resource(std::move(config));
    app.insert_resource(Changes{});
    app.add_plugin(LayoutEventsPlugin{});
    app.add_systems(world::Schedule::PostUpdate, probe);
    manager::display::Display info;
    info.bounds = manager::IRect{{0, 0}, {1440, 1000}};
    display = w.spawn(std::move(info));
    strip = spawn_strip({0, 0});
  }

  world::Entity spawn_strip(IVec2 origin, std::optional<world::Entity> parent = std::nullopt) {
    const world::Entity e = w.spawn(LayoutStrip(1, 0), Position{origin});
    w.set_parent(e, parent.value_or(display));
    return e;
  }

  // A window of that size, not yet in any strip.
  world::Entity window(IVec2 size, std::int32_t horizontal_padding = 0) {
    manager::windows::Window os = test_support::FakeWindow::make(next_id_++);
    os->set_padding(manager::windows::PaddingSide::Horizontal, horizontal_padding);
    return w.spawn(std::move(os), Position{}, Bounds{size}, LayoutPosition{});
  }

  // The same with a width ratio, as the requests to bring a window into view want.
  world::Entity tiled_window(IVec2 size) {
    const world::Entity e = window(size);
    w.insert(e, WidthRatio{0.7});
    return e;
  }

  // Four windows 1000 x 800 as tiled_window makes them, in the order made.
  std::array<world::Entity, 4> four_tiled_windows() {
    return {tiled_window({1000, 800}), tiled_window({1000, 800}), tiled_window({1000, 800}), tiled_window({1000, 800})};
  }

  // Three of them side by side in the strip, at x 0, 1000 and 2000 of it, and one alone in a
  // second strip, laid out.
  void three_and_one(world::Entity left, world::Entity middle, world::Entity right, world::Entity alone) {
    edit(strip).columns = {Single{left}, Single{middle}, Single{right}};
    edit(spawn_strip({0, 0})).columns = {Single{alone}};
    frame();
  }

  LayoutStrip& edit(world::Entity e) { return w.get_mut<LayoutStrip>(e)->get_mut(); }
  IVec2 layout_position(world::Entity e) const { return *w.get<LayoutPosition>(e); }
  IVec2 bounds(world::Entity e) const { return *w.get<Bounds>(e); }
  IVec2 position(world::Entity e) const { return *w.get<Position>(e); }
  std::optional<IVec2> target(world::Entity e) const {
    const auto* marker = w.get<RepositionMarker>(e);
    return marker ? std::optional<IVec2>(*marker) : std::nullopt;
  }
  Changes frame() {
    app.update();
    return *w.get_resource<Changes>();
  }

  world::App app;
  world::World& w;
  world::Entity display;
  world::Entity strip;

 private:
  manager::WindowId next_id_ = 1;
};

TEST(LayoutSystems, AColumnOfMixedWidthsSettlesInTwoFrames) {
  LayoutWorld lw;
  const world::Entity a = lw.window({500, 400});
  const world::Entity b = lw.window({700, 400});
  const world::Entity c = lw.window({300, 400});
  // The stack is built apart: a nested brace list of variants trips a false -Wmaybe-uninitialized
  // of GCC 12 once optimised.
  Stack stack;
  stack.rows = {Single{a}, Single{b}};
  lw.edit(lw.strip).columns = {std::move(stack), Single{c}};

  // The widest member sets the room; every member takes the top window's width.
  lw.frame();
  EXPECT_EQ(lw.bounds(b), (IVec2{500, 600}));
  EXPECT_EQ(lw.layout_position(b), (IVec2{0, 400}));
  EXPECT_EQ(lw.layout_position(c), (IVec2{700, 0}));

  // The next pass sees the new width.
  const Changes second = lw.frame();
  EXPECT_EQ(lw.layout_position(c), (IVec2{500, 0}));
  EXPECT_EQ(second.layout_positions, 1u);
  EXPECT_EQ(second.bounds, 0u);
  EXPECT_EQ(lw.target(c), (IVec2{500, 0}));

  const Changes third = lw.frame();
  EXPECT_EQ(third.total(), 0u);
  EXPECT_EQ(lw.frame().total(), 0u);
}

TEST(LayoutSystems, SizeChangesLayTheStripOutAgain) {
  LayoutWorld lw;
  const world::Entity a = lw.window({600, 1000});
  const world::Entity b = lw.window({400, 1000});
  lw.edit(lw.strip).columns = {Single{a}, Single{b}};
  lw.frame();
  lw.frame();
  ASSERT_EQ(lw.layout_position(b), (IVec2{600, 0}));

  // A pending size counts in place of Bounds, which the resize animation owns.
  lw.w.insert(a, ResizeMarker{{900, 1000}});
  lw.frame();
  EXPECT_EQ(lw.layout_position(b), (IVec2{900, 0}));
  EXPECT_EQ(lw.bounds(a), (IVec2{600, 1000}));

  lw.w.remove<ResizeMarker>(a);
  lw.w.get_mut<Bounds>(a)->get_mut() = Bounds{{700, 1000}};
  lw.frame();
  EXPECT_EQ(lw.layout_position(b), (IVec2{700, 0}));

  // Bounds written by hand in the wrong height come back to the row's.
  lw.w.get_mut<Bounds>(b)->get_mut() = Bounds{{400, 300}};
  lw.frame();
  EXPECT_EQ(lw.bounds(b), (IVec2{400, 1000}));
}

config::Config with_padding(std::uint16_t top, std::uint16_t bottom, double sliver_height = 1.0) {
  config::InnerConfig inner;
  inner.options.padding_top = top;
  inner.options.padding_bottom = bottom;
  inner.options.sliver_height = sliver_height;
  return config::Config(std::move(inner));
}

// A configuration swapped in while running (a reload, a script) changes the usable height: the
// rows take the new height without waiting for an edit of the strip.
TEST(LayoutSystems, ANewConfigurationLaysTheRowsOutForItsUsableHeight) {
  struct Case {
    const char* what;
    config::Config next;
    std::int32_t single;  // the height of the lone column
    std::int32_t last;    // the stack's last row; its first keeps its 300
    std::size_t resized;
  };
  const Case cases[] = {
      {"top raised", with_padding(50, 10), 940, 640, 2},
      {"both lowered", with_padding(0, 0), 1000, 700, 2},
      {"bottom raised, top lowered by as much", with_padding(0, 20), 980, 680, 0},
      {"padding kept, another option changed", with_padding(10, 10, 0.5), 980, 680, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutWorld lw(with_padding(10, 10));
    const world::Entity a = lw.window({600, 1000});
    const world::Entity b = lw.window({500, 300});
    const world::Entity e = lw.window({500, 300});
    Stack stack;
    stack.rows = {Single{b}, Single{e}};
    lw.edit(lw.strip).columns = {Single{a}, std::move(stack)};
    lw.frame();
    lw.frame();
    ASSERT_EQ(lw.bounds(a).y, 980);
    ASSERT_EQ(lw.bounds(e).y, 680);
    ASSERT_EQ(lw.frame().total(), 0u);

    lw.w.get_resource_mut<config::Config>()->get_mut().replace_inner_from(c.next);
    const Changes changes = lw.frame();
    EXPECT_EQ(lw.bounds(a).y, c.single);
    EXPECT_EQ(lw.bounds(b).y, 300);
    EXPECT_EQ(lw.bounds(e).y, c.last);
    EXPECT_EQ(changes.bounds, c.resized);
    // The new sizes lay the strip out once more, which writes nothing; then all is settled.
    const Changes after = lw.frame();
    EXPECT_EQ(after.bounds + after.layout_positions + after.positions, 0u);
    EXPECT_EQ(lw.frame().total(), 0u);
  }
}

// The Dock moving on any side changes the usable area without always moving its top-left
// corner: the rows take the new height, and a window parked past the right edge its new place.
TEST(LayoutSystems, EveryDockChangeLaysTheRowsOutForTheNewArea) {
  LayoutWorld lw(with_padding(10, 10));
  lw.app.add_systems(world::Schedule::Update, place_strip_origins);
  const world::Entity a = lw.window({800, 980});
  const world::Entity b = lw.window({800, 980});
  const world::Entity parked = lw.window({400, 980});
  lw.edit(lw.strip).columns = {Single{a}, Single{b}, Single{parked}};
  const auto settle = [&] {
    for (int i = 0; i < 3; ++i) lw.frame();
  };
  settle();
  ASSERT_EQ(lw.position(parked).x, 1440 - 5);
  const struct {
    const char* what;
    DockPosition dock;
    std::int32_t height;
    std::int32_t parked_x;
  } steps[] = {
      {"added at the bottom", DockPosition::bottom(70), 980 - 70, 1440 - 5},
      {"grown at the bottom", DockPosition::bottom(120), 980 - 120, 1440 - 5},
      {"moved to the right", DockPosition::right(80), 980, 1440 - 80 - 5},
      {"hidden", DockPosition::hidden(), 980, 1440 - 5},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    lw.w.insert(lw.display, DockPosition(step.dock));
    settle();
    for (const world::Entity e : {a, b, parked}) EXPECT_EQ(lw.bounds(e).y, step.height);
    EXPECT_EQ(lw.position(a), (IVec2{0, 10}));
    EXPECT_EQ(lw.position(parked).x, step.parked_x);
  }
}

TEST(LayoutSystems, OnlyStripsOnADisplayAreLaidOutAndPlaced) {
  LayoutWorld lw;
  const world::Entity not_a_display = lw.w.spawn(Position{});
  const world::Entity orphan = lw.w.spawn(LayoutStrip(1, 1), Position{{0, 0}});
  const world::Entity odd = lw.spawn_strip({0, 0}, not_a_display);
  const world::Entity in_orphan = lw.window({300, 300});
  const world::Entity in_odd = lw.window({300, 300});
  const world::Entity floating = lw.window({300, 300});
  lw.edit(orphan).append(in_orphan);
  lw.edit(odd).append(in_odd);
  lw.w.get_mut<Position>(floating)->get_mut() = Position{{50, 60}};
  lw.frame();

  for (world::Entity e : {in_orphan, in_odd}) {
    EXPECT_EQ(lw.bounds(e), (IVec2{300, 300}));
    EXPECT_EQ(lw.position(e), (IVec2{0, 0}));
  }
  // A floating window's own LayoutPosition change moves nothing.
  lw.w.get_mut<LayoutPosition>(floating)->get_mut() = LayoutPosition{{-3000, 0}};
  lw.w.get_mut<LayoutPosition>(in_orphan)->get_mut() = LayoutPosition{{-3000, 0}};
  lw.frame();
  EXPECT_EQ(lw.position(floating), (IVec2{50, 60}));
  EXPECT_EQ(lw.target(floating), std::nullopt);
  EXPECT_EQ(lw.position(in_orphan), (IVec2{0, 0}));
  EXPECT_EQ(lw.target(in_orphan), std::nullopt);
}

TEST(LayoutSystems, WindowsFollowTheirStripDirectlyOrAnimated) {
  LayoutWorld lw(with_options(0.5, false));
  const world::Entity a = lw.window({800, 500});
  const world::Entity b = lw.window({800, 500}, 4);
  lw.edit(lw.strip).columns = {Single{a}, Single{b}};
  lw.frame();
  lw.frame();
  ASSERT_EQ(lw.target(b), (IVec2{800, 0}));

  // A strip aimed elsewhere: windows aim at their place relative to the strip's target.
  lw.w.insert(lw.strip, RepositionMarker{{-1000, 0}});
  lw.frame();
  // a lies wholly left: a sliver, 5 points of its body, moved down by a quarter of the height.
  EXPECT_EQ(lw.target(a), (IVec2{-795, 250}));
  EXPECT_EQ(lw.target(b), (IVec2{-200, 0}));

  // Swiping: written at once, whole height, and any animation target dropped.
  lw.w.remove<RepositionMarker>(lw.strip);
  lw.w.insert(lw.strip, Scrolling{});
  lw.w.get_mut<Position>(lw.strip)->get_mut() = Position{{-1050, 0}};
  lw.frame();
  EXPECT_EQ(lw.position(a), (IVec2{-795, 0}));
  EXPECT_EQ(lw.position(b), (IVec2{-250, 0}));
  EXPECT_EQ(lw.target(a), std::nullopt);
  EXPECT_EQ(lw.target(b), std::nullopt);

  // A snapped strip also places at once.
  lw.w.remove<Scrolling>(lw.strip);
  lw.w.spawn(workspace::SnapStripMarker{lw.strip});
  lw.w.get_mut<Position>(lw.strip)->get_mut() = Position{{0, 0}};
  lw.frame();
  EXPECT_EQ(lw.position(a), (IVec2{0, 0}));
  EXPECT_EQ(lw.position(b), (IVec2{800, 0}));
  EXPECT_EQ(lw.target(b), std::nullopt);
}

}  // namespace
}  // namespace drovik::ecs::layout

namespace drovik::ecs::layout {
namespace {

// A parked row is never scrolled onto the screen, whatever asks for it: a window of it moved
// away or put back, a focus that wants it in view.
TEST(LayoutSystems, NothingScrollsAParkedRow) {
  struct Case {
    const char* name;
    bool activated;  // just made the active row, not yet brought back
    bool ensure_visible;
  };
  const Case cases[] = {
      {"reshuffled behind the shown row", false, false},
      {"kept in view behind the shown row", false, true},
      {"reshuffled as it is activated", true, false},
      {"kept in view as it is activated", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutWorld lw;
    const IVec2 parked{1430, 990};
    const world::Entity row = lw.spawn_strip(parked);
    const world::Entity a = lw.window({1000, 800});
    const world::Entity b = lw.window({1000, 800});
    lw.edit(row).columns = {Single{a}, Single{b}};
    lw.w.insert(row, workspace::PreviousStripPosition{{0, 0}, std::nullopt});
    lw.frame();
    const auto request = [&] {
      if (c.ensure_visible) {
        lw.w.insert(b, EnsureVisibleMarker{false});
      } else {
        lw.w.insert(b, ReshuffleAroundMarker{});
      }
    };
    if (c.activated) lw.w.insert(row, ActiveWorkspaceMarker{});
    request();
    const log::Capture capture(*log::Filter::parse("drovik::ecs::layout=trace"));
    lw.frame();
    EXPECT_EQ(lw.position(row), parked);
    EXPECT_EQ(lw.target(row), std::nullopt);
    EXPECT_THAT(capture.text(), ::testing::HasSubstr("skipping parked workspace"));
  }
}

// A request to bring a window into view is made for the window focused then; when the focus has
// moved on to another window of the same strip by the time it is carried out, that one is shown
// instead.
TEST(LayoutSystems, AKeepInViewRequestShowsTheWindowFocusedBeforeItRuns) {
  enum class Focus { Requested, SameStrip, OtherStrip };
  struct Case {
    const char* name;
    Focus focus;
    std::optional<IVec2> target;
  };
  const Case cases[] = {
      // c stands at x 2000 of the strip; wholly in view once its right edge meets the display's.
      {"the window asked for keeps the focus", Focus::Requested, IVec2{-1560, 0}},
      {"a window of the strip in view took the focus", Focus::SameStrip, std::nullopt},
      {"a window of another strip took the focus", Focus::OtherStrip, IVec2{-1560, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutWorld lw;
    const auto [a, b, requested, elsewhere] = lw.four_tiled_windows();
    lw.three_and_one(a, b, requested, elsewhere);
    lw.w.insert(c.focus == Focus::Requested ? requested : c.focus == Focus::SameStrip ? a : elsewhere, FocusedMarker{});
    lw.w.insert(requested, EnsureVisibleMarker{false});
    lw.frame();
    EXPECT_EQ(lw.target(lw.strip), c.target);
  }
}

// Requests to lay a strip out around a window slide the whole strip. When the focused window and
// another of its strip both ask in one frame, the focused one is shown, whichever is carried out
// last; a request made to keep the focus in view, for the window focused before the focus moved
// on within the strip, shows the one focused now. Other requests are carried out as asked.
TEST(LayoutSystems, AReshuffleInTheFocusedWindowsStripShowsTheFocus) {
  struct Case {
    const char* name;
    bool focus_here;    // the focused window b is of the strip; else of another strip
    bool focused_asks;  // the focused window asks as well
    bool keep_focus;    // the request for the window after b was made to keep the focus in view
    std::optional<IVec2> target;
  };
  const Case cases[] = {
      // b stands at x 1000 of the strip and the window after it at x 2000.
      {"the focused window and one after it ask", true, true, false, IVec2{-560, 0}},
      {"the focused window asks in another strip", false, true, false, IVec2{-1560, 0}},
      {"a request to keep the focus made before it moved on", true, false, true, IVec2{-560, 0}},
      {"a request for another window of the strip", true, false, false, IVec2{-1560, 0}},
      {"a request to keep the focus, the focus in another strip", false, false, true, IVec2{-1560, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutWorld lw;
    const world::Entity elsewhere = lw.tiled_window({1000, 800});
    const world::Entity a = lw.tiled_window({1000, 800});
    const world::Entity b = lw.tiled_window({1000, 800});
    const world::Entity after = lw.tiled_window({1000, 800});
    lw.edit(lw.strip).columns = {Single{a}, Single{b}, Single{after}};
    lw.edit(lw.spawn_strip({0, 0})).columns = {Single{elsewhere}};
    lw.frame();
    const world::Entity focused = c.focus_here ? b : elsewhere;
    lw.w.insert(focused, FocusedMarker{});
    if (c.focused_asks) lw.w.insert(focused, ReshuffleAroundMarker{});
    lw.w.insert(after, ReshuffleAroundMarker{c.keep_focus});
    lw.frame();
    EXPECT_EQ(lw.target(lw.strip), c.target);
  }
}

// A request that scrolls a strip coasting after a swipe stops the coast there, which would
// otherwise carry the strip on past where the request put it; a strip still under the fingers
// keeps moving with them.
TEST(LayoutSystems, AScrollRequestStopsACoastButNotTheFingers) {
  struct Case {
    const char* name;
    bool ensure_visible;
    bool fingers_down;
  };
  const Case cases[] = {
      {"reshuffle on a coasting strip", false, false},
      {"keep in view on a coasting strip", true, false},
      {"reshuffle under the fingers", false, true},
      {"keep in view under the fingers", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutWorld lw;
    const world::Entity a = lw.tiled_window({1000, 800});
    const world::Entity b = lw.tiled_window({1000, 800});
    lw.edit(lw.strip).columns = {Single{a}, Single{b}};
    lw.frame();
    lw.w.insert(lw.strip, Scrolling{platform::Instant{}, 0.5, 0.0, c.fingers_down});
    if (c.ensure_visible) {
      lw.w.insert(b, EnsureVisibleMarker{false});
    } else {
      lw.w.insert(b, ReshuffleAroundMarker{});
    }
    lw.frame();
    // b stands at x 1000 of the strip, past the display's right edge: the strip is to slide.
    EXPECT_EQ(lw.target(lw.strip), (IVec2{-560, 0}));
    EXPECT_EQ(lw.w.has<Scrolling>(lw.strip), c.fingers_down);
  }
}

}  // namespace
}  // namespace drovik::ecs::layout
