// The helpers the window commands share, on the command-test world's strip
//   [ w1 | Stack[ w2, Tabs(w3, w4), w5 ] | Tabs(w6, w7) | w8 ].

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/fixture.h"
#include "commands/helpers.h"
#include "config/config.h"
#include "log/setup.h"
#include "world/system.h"

namespace drovik::commands::testing {
namespace {

using types::commands::Direction;

// A case names windows by number and expects the number of the window reached, or nothing when the
// strip holds none that way. Failing lookups answer std::nullopt and not the starting window.
TEST(Helpers, WindowInDirection) {
  CommandWorld world;
  struct Case {
    Direction direction;
    int from;
    std::optional<int> expected;
  };
  // A tab group counts as one row of its stack: South from w2 reaches w3, its first tab, while
  // North from w4 gives w2 and South from w3 gives w5. A sideways move lands on the top row of the
  // next column, so West from w6 gives w2. The nth index counts columns from zero: nth(2) is
  // Tabs(w6, w7) and gives w6, and nth(4) is past the four columns.
  const std::vector<Case> cases = {
      {Direction::North, 2, std::nullopt}, {Direction::South, 2, 3},   {Direction::North, 4, 2},
      {Direction::South, 3, 5},            {Direction::South, 5, std::nullopt}, {Direction::North, 1, std::nullopt},
      {Direction::South, 6, std::nullopt}, {Direction::West, 5, 1},   {Direction::East, 1, 2},
      {Direction::East, 4, 6},             {Direction::West, 6, 2},   {Direction::East, 8, std::nullopt},
      {Direction::West, 1, std::nullopt},  {Direction::First, 8, 1},  {Direction::Last, 1, 8},
      {Direction::nth(2), 1, 6},           {Direction::nth(4), 1, std::nullopt}, {Direction::nth(0), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} from w{}", util::debug_string(c.direction), c.from));
    const auto found = get_window_in_direction(c.direction, world.win(c.from), world.row());
    EXPECT_EQ(found, c.expected ? std::optional(world.win(*c.expected)) : std::nullopt);
  }
  // A window in no column, and a first column whose top row is an empty tab group.
  EXPECT_EQ(get_window_in_direction(Direction::First, world.w.spawn(), world.row()), std::nullopt);
  // The stack's top row is a tab group without tabs, and window 1 sits in the row below it. The
  // lookup looks at the top row and does not fall through to window 1.
  layout::LayoutStrip empty_top(kSpace, 0);
  empty_top.columns = {layout::Column(layout::Stack{{layout::StackItem(layout::Tabs{}),
                                                     layout::StackItem(layout::Single{world.win(1)})}})};
  EXPECT_EQ(get_window_in_direction(Direction::First, world.win(1), empty_top), std::nullopt);
}

// A system returns nothing to the test, so it leaves its result in this resource. An entry holding
// std::nullopt means the system ran and found no window, while an empty vector means it did not
// run.
struct Candidates {
  std::vector<std::optional<world::Entity>> found;
};

// Two worlds take part: the fixture supplies the entities and the row, and a small world per case
// holds the fullscreen strips that the query can find.
TEST(Helpers, FocusCandidate) {
  CommandWorld world;
  std::shared_ptr<test_support::FakeWindowState> state;
  const world::Entity full = world.w.spawn(test_support::FakeWindow::make(20, {{0, 0}, {1920, 1080}}, &state));
  // A bare entity that is in no column, so moves from it cannot start at a neighbour.
  const world::Entity floating = world.w.spawn();
  struct Case {
    Direction direction;
    world::Entity from;
    bool fullscreen_space;
    std::optional<world::Entity> expected;
  };
  // East of w8, the last column, there is nothing but the fullscreen window, if there is one;
  // going West a neighbour in the row wins even with fullscreen strips around. From the floating
  // window East enters the row at w1 and West at w8, and North finds nothing. The index counts
  // from zero here too, so nth(1) is the stack and gives w2.
  const std::vector<Case> cases = {
      {Direction::East, world.win(8), true, full},       {Direction::East, world.win(8), false, std::nullopt},
      {Direction::West, world.win(8), true, world.win(7 - 1)}, {Direction::West, floating, false, world.win(8)},
      {Direction::North, floating, false, std::nullopt}, {Direction::East, floating, false, world.win(1)},
      {Direction::nth(1), floating, false, world.win(2)}, {Direction::nth(9), floating, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(util::debug_string(c.direction));
    // A fresh world for each case, so strips spawned for one case are not found by the next.
    world::World w;
    if (c.fullscreen_space) {
      w.spawn(layout::LayoutStrip::fullscreen(kSpace, full));  // the same space: never taken
      w.spawn(layout::LayoutStrip::fullscreen(kSpace + 1, full), ecs::NativeFullscreenMarker{});
    }
    w.insert_resource(Candidates{});
    const layout::LayoutStrip strip = world.row();
    // The lambda refers to c and strip by reference, so it has to run before this iteration ends.
    const world::SystemId id = w.register_system([&](StripsQuery strips, world::ResMut<Candidates> out) {
      out.get_mut().found.push_back(active_focus_candidate(c.direction, c.from, strip, strips));
    });
    ASSERT_TRUE(w.run_system(id));
    EXPECT_EQ(w.get_resource<Candidates>()->found.at(0), c.expected);
  }
}

}  // namespace
}  // namespace drovik::commands::testing

namespace drovik::commands::testing {
namespace {

// Shared by the two tests below, each of which fills one field.
struct Out {
  std::optional<ecs::IVec2> offset;
  std::vector<world::Entity> visible;
};

TEST(Helpers, SnapStripPosition) {
  // Display 0..1920 wide, no padding; the window's LayoutPosition is its place in the strip.
  struct Case {
    std::string name;
    ecs::IVec2 position;
    ecs::IVec2 bounds;
    std::optional<ecs::IVec2> reposition;
    // The x the window's corner should have on screen after the snap, which is not yet the strip
    // offset.
    std::int32_t expected_x;
  };
  // A 600-wide window may sit from 0 to 1920 - 600 = 1320, so 1700 is pulled back to 1320 and 300
  // stays. A pending move counts in place of the current position: -200 becomes 0. A 2500-wide
  // window may sit from 1920 - 2500 = -580 to 0, so that it leaves no gap at either edge.
  const std::vector<Case> cases = {
      {"past the right edge", {1700, 25}, {600, 600}, std::nullopt, 1320},
      {"inside", {300, 25}, {600, 600}, std::nullopt, 300},
      {"pending move past the left edge", {300, 25}, {600, 600}, ecs::IVec2{-200, 25}, 0},
      {"wider than the viewport, left of it", {-3000, 25}, {2500, 600}, std::nullopt, -580},
      {"wider than the viewport, right of it", {100, 25}, {2500, 600}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandWorld world;
    const world::Entity window = world.win(1);
    world.w.insert(window, ecs::Position{c.position}, ecs::Bounds{c.bounds}, ecs::LayoutPosition{{100, 0}});
    if (c.reposition) world.w.insert(window, ecs::RepositionMarker{*c.reposition});
    world.w.insert_resource(Out{});
    world.w.insert_resource(*config::Config::defaults());
    const world::SystemId id = world.w.register_system(
        [window](ecs::params::Windows windows, world::Res<config::Config> config, world::ResMut<Out> out,
                 world::Query<world::Ref<manager::display::Display>> displays) {
          for (const auto& [display] : displays)
            out.get_mut().offset = snap_strip_position(window, windows, display.get(), std::nullopt, config.get());
        });
    ASSERT_TRUE(world.w.run_system(id));
    // The strip offset that puts the window's corner there: corner minus LayoutPosition.
    EXPECT_EQ(world.w.get_resource<Out>()->offset, (ecs::IVec2{c.expected_x - 100, 25}));
  }
}

TEST(Helpers, VisibleFloatingWindows) {
  CommandWorld world;
  // Windows 1, 2 and 3 float at x = 0, 400 and 800; 2 is on another space, 3 only touches the
  // area's right edge; 4 is minimised.
  for (int n : {1, 2, 3}) world.w.insert(world.win(n), ecs::Unmanaged::Floating);
  world.w.insert(world.win(4), ecs::Unmanaged::Minimized);
  // The first run gets a list that leaves out window 2 but has the minimised window 4, so window 4
  // must be dropped for its marker. The second run gets an error.
  EXPECT_CALL(*world.window_manager, windows_in_workspace(kSpace))
      .WillOnce(::testing::Return(std::vector<manager::WindowId>{1, 3, 4}))
      .WillOnce([] { return Result<std::vector<manager::WindowId>>(fail(Error::generic("no connection"))); });
  world.w.insert_resource(Out{});
  const world::SystemId id = world.w.register_system(
      [](ecs::params::Windows windows, world::Res<manager::WindowManager> manager, world::ResMut<Out> out) {
        out.get_mut().visible = visible_floating_entities(windows, *manager.get().operator->(), kSpace,
                                                          manager::IRect{{-1000, 0}, {800, 1080}});
      });
  ASSERT_TRUE(world.w.run_system(id));
  // Window 1 spans x 0 to 400, inside the area; window 3 starts at 800, where the area ends, and a
  // shared edge is no overlap.
  EXPECT_EQ(world.w.get_resource<Out>()->visible, std::vector<world::Entity>{world.win(1)});
  // Opened after the first run, at the lowest level, so that a message of the second run at any
  // level would show.
  log::Capture capture(*log::Filter::parse("trace"));
  ASSERT_TRUE(world.w.run_system(id));
  // The list still held window 1 from the first run, so the failed call has replaced it with an
  // empty one.
  EXPECT_TRUE(world.w.get_resource<Out>()->visible.empty());
  EXPECT_EQ(capture.text().find("no connection"), std::string::npos);
}

}  // namespace
}  // namespace drovik::commands::testing
