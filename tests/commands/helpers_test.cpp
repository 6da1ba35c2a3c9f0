// The helpers the window commands share, on the command-test world's strip
//   [ w1 | Stack[ w2, Tabs(w3, w4), w5 ] | Tabs(w6, w7) | w8 ].

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/fixture.h"
#include "commands/helpers.h"
#include "config/config.h"
#include "ecs/timeout.h"
#include "world/system.h"

namespace drovik::commands::testing {
namespace {

using types::commands::Direction;

TEST(Helpers, WindowInDirection) {
  CommandWorld world;
  struct Case {
    Direction direction;
    int from;
    std::optional<int> expected;
  };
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
  layout::LayoutStrip empty_top(kSpace, 0);
  empty_top.columns = {layout::Column(layout::Stack{{layout::StackItem(layout::Tabs{}),
                                                     layout::StackItem(layout::Single{world.win(1)})}})};
  EXPECT_EQ(get_window_in_direction(Direction::First, world.win(1), empty_top), std::nullopt);
}

struct Candidates {
  std::vector<std::optional<world::Entity>> found;
};

TEST(Helpers, FocusCandidate) {
  CommandWorld world;
  std::shared_ptr<test_support::FakeWindowState> state;
  const world::Entity full = world.w.spawn(test_support::FakeWindow::make(20, {{0, 0}, {1920, 1080}}, &state));
  const world::Entity floating = world.w.spawn();
  struct Case {
    Direction direction;
    world::Entity from;
    bool fullscreen_space;
    std::optional<world::Entity> expected;
  };
  const std::vector<Case> cases = {
      {Direction::East, world.win(8), true, full},       {Direction::East, world.win(8), false, std::nullopt},
      {Direction::West, world.win(8), true, world.win(7 - 1)}, {Direction::West, floating, false, world.win(8)},
      {Direction::North, floating, false, std::nullopt}, {Direction::East, floating, false, world.win(1)},
      {Direction::nth(1), floating, false, world.win(2)}, {Direction::nth(9), floating, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(util::debug_string(c.direction));
    world::World w;
    if (c.fullscreen_space) {
      w.spawn(layout::LayoutStrip::fullscreen(kSpace, full));  // the same space: never taken
      w.spawn(layout::LayoutStrip::fullscreen(kSpace + 1, full), ecs::NativeFullscreenMarker{});
    }
    w.insert_resource(Candidates{});
    const layout::LayoutStrip strip = world.row();
    const world::SystemId id = w.register_system([&](StripsQuery strips, world::ResMut<Candidates> out) {
      out.get_mut().found.push_back(active_focus_candidate(c.direction, c.from, strip, strips));
    });
    ASSERT_TRUE(w.run_system(id));
    EXPECT_EQ(w.get_resource<Candidates>()->found.at(0), c.expected);
  }
}

}  // namespace
}  // namespace drovik::commands::testing
