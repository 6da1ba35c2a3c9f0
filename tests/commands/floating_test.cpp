// Moving between the strip and the floating windows of the active space, and choosing which lies
// on top. The strip is the command-test world's
//   [ w1 | Stack[ w2, Tabs(w3, w4), w5 ] | Tabs(w6, w7) | w8 ]
// on a 1920x1080 display; floating windows A, B and C (ids 21 to 23) lie on it, D (id 24) on
// the space but beside the display, E (id 25) on the display but on another space.

#include "commands/floating.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/focus_fixture.h"

namespace drovik::commands::testing::floating_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Return;

// Adds five floating windows placed so that each command has both candidates and non-candidates: D
// starts at x = 2000, past the display's right edge at 1920, and E's id 25 is absent from the list
// the window manager gives for kSpace. Tests set the remembered windows, run an operation for a
// frame and compare the recorded focus requests and raises, in order, with the expected ones.
struct FloatingWorld : MoveWorld {
  FloatingWorld() {
    a = floating(21, {100, 100}, {300, 300});
    b = floating(22, {500, 100}, {300, 300});
    c = floating(23, {900, 100}, {300, 300});
    d = floating(24, {2000, 100}, {300, 300});
    e = floating(25, {100, 500}, {300, 300});
    // The base class filled the record with the eight strip windows before these existed. Unless
    // they are appended, their requests would be recorded under the bare entity instead of a
    // window number.
    auto& record = w.get_resource_mut<Triggered>()->get_mut();
    record.numbered.insert(record.numbered.end(), {a, b, c, d, e});
    // A default action, not an expectation: a test can replace it with a later ON_CALL, which
    // gmock prefers over an earlier one.
    ON_CALL(*window_manager, windows_in_workspace(kSpace))
        .WillByDefault(Return(std::vector<manager::WindowId>{1, 2, 3, 4, 5, 6, 7, 8, 21, 22, 23, 24}));
  }
  // Overwrites the whole entry for the space, so passing nullopt also forgets what was remembered
  // before.
  void remember(std::optional<world::Entity> managed, std::optional<world::Entity> floating_window) {
    w.get_resource_mut<ecs::focus::FocusHistory>()->get_mut().spaces[kSpace] = {managed, floating_window};
  }
  // The floating layers with their space and flag.
  std::vector<std::pair<std::uint64_t, bool>> layers() {
    std::vector<std::pair<std::uint64_t, bool>> found;
    // The query needs both components, so a layer without a parent is left out of the result.
    for (const auto& [layer, parent] : w.query<world::Ref<ecs::display::FloatingLayer>, world::Ref<world::Parent>>()) {
      found.emplace_back(layer->space_id, layer->front);
      EXPECT_EQ(parent->get(), display);
    }
    return found;
  }
  world::Entity a, b, c, d, e;
};

// The fixture's floating windows print as w9 (A) to w13 (E).
TEST(FloatingCommands, FocusTheStripOrTheFloatingWindows) {
  struct Case {
    const char* name;
    Operation operation;
    // The remembered managed and floating windows, by their record names' number (0: none).
    int managed;
    int floating;
    std::vector<std::string> order;
    // The window expected to carry ReshuffleAroundMarker; empty for the floating commands, which
    // leave the strip where it is.
    std::optional<int> reshuffled;
  };
  const std::vector<Case> cases = {
      {"managed: the first column without a memory", Operation::FocusManaged{}, 0, 0, {"focus w1 raise"}, 1},
      {"managed: the remembered strip window", Operation::FocusManaged{}, 6, 0, {"focus w6 raise"}, 6},
      {"managed: a remembered window out of the strip", Operation::FocusManaged{}, 10, 0, {"focus w1 raise"}, 1},
      {"unmanaged: the first visible without a memory",
       Operation::FocusUnmanaged{},
       0,
       0,
       {"focus w9 raise"},
       std::nullopt},
      {"unmanaged: the remembered one", Operation::FocusUnmanaged{}, 0, 11, {"focus w11 raise"}, std::nullopt},
      {"unmanaged: a remembered one beside the display",
       Operation::FocusUnmanaged{},
       0,
       12,
       {"focus w9 raise"},
       std::nullopt},
      {"unmanaged: a remembered one on another space",
       Operation::FocusUnmanaged{},
       0,
       13,
       {"focus w9 raise"},
       std::nullopt},
      {"raise: the others first, the remembered one last and focused",
       Operation::RaiseFloating{},
       0,
       10,
       {"raise w9", "raise w11", "focus w10 raise"},
       std::nullopt},
      {"raise: without a memory the first ends on top",
       Operation::RaiseFloating{},
       0,
       0,
       {"raise w10", "raise w11", "focus w9 raise"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FloatingWorld world;
    const auto& numbered = world.triggered().numbered;
    // Turns a case's number into an entity: 0 gives nullopt, 6 gives index 5, and 10 gives index
    // 9, which is B.
    auto numbered_window = [&](int n) -> std::optional<world::Entity> {
      if (n == 0) return std::nullopt;
      return numbered.at(static_cast<std::size_t>(n - 1));
    };
    world.remember(numbered_window(c.managed), numbered_window(c.floating));
    world.run(c.operation);
    EXPECT_EQ(world.order(), c.order);
    // Goes through all thirteen windows, so a marker on a wrong window fails the case as well as a
    // missing one.
    for (const world::Entity window : numbered) {
      const bool expected = c.reshuffled && window == *numbered_window(*c.reshuffled);
      EXPECT_EQ(world.w.has<ecs::ReshuffleAroundMarker>(window), expected) << world.triggered().name(window);
    }
    EXPECT_FALSE(world.verified()) << "no verification is armed";
  }
}

// Two ways to have no candidate: a strip without columns, and a window list that cannot be read.
// In both the command ends without a request.
TEST(FloatingCommands, NothingToFocus) {
  {
    FloatingWorld world;
    world.set_columns({});
    world.run(Operation::FocusManaged{});
    EXPECT_TRUE(world.order().empty());
  }
  // Both elements are wrapped in Operation because a braced list in a range-for needs a single
  // element type.
  for (const Operation operation : {Operation(Operation::FocusUnmanaged{}), Operation(Operation::RaiseFloating{})}) {
    FloatingWorld world;
    // Takes the place of the list set up by the constructor, so the floating windows exist but the
    // lookup fails.
    ON_CALL(*world.window_manager, windows_in_workspace(kSpace)).WillByDefault([] {
      return Result<std::vector<manager::WindowId>>(fail(Error::generic("no connection")));
    });
    world.run(operation);
    EXPECT_TRUE(world.order().empty());
  }
}

// The remembered w6 differs from the focused w1, which shows that sending the floating windows
// back raises the remembered strip window and moves no focus.
TEST(FloatingCommands, ToggleAlternatesWhichLayerLiesOnTop) {
  FloatingWorld world;
  world.remember(world.win(6), std::nullopt);
  struct Step {
    bool front;
    std::vector<std::string> order;
  };
  // Without a layer the floating windows count as in front: the first toggle sends them back.
  const std::vector<Step> steps = {
      {false, {"raise w6 others"}},
      {true, {"raise w9", "raise w10", "raise w11"}},
      {false, {"raise w6 others"}},
  };
  // One world serves all steps, since each toggle starts from the flag the previous one left; only
  // the record is cleared.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    world.clear();
    log::Capture capture(*log::Filter::parse("debug"));
    world.run(Operation::ToggleFloatingLayer{});
    EXPECT_EQ(world.order(), steps[i].order);
    EXPECT_THAT(capture.text(), HasSubstr(fmt::format("floating layer -> front: {}", steps[i].front)));
    // A single entry after every step means that later toggles flip the first layer instead of
    // adding more.
    EXPECT_EQ(world.layers(), (std::vector<std::pair<std::uint64_t, bool>>{{kSpace, steps[i].front}}));
    EXPECT_TRUE(world.w.has<ecs::FocusedMarker>(world.win(1))) << "the focus stays";
  }
}

TEST(FloatingCommands, ToggleOnAnEmptyStripFlipsTheLayerAlone) {
  FloatingWorld world;
  world.set_columns({});
  // A layer of another space, without a parent, stands beside the right one so that the lookup has
  // to go by space.
  world.w.spawn(ecs::display::FloatingLayer{kSpace + 1, true});
  const world::Entity layer = world.w.spawn(ecs::display::FloatingLayer{kSpace, true});
  world.w.set_parent(layer, world.display);
  world.run(Operation::ToggleFloatingLayer{});
  EXPECT_TRUE(world.order().empty());
  EXPECT_FALSE(world.w.get<ecs::display::FloatingLayer>(layer)->front);
  // Still two: the existing layer was flipped and no third one was spawned.
  EXPECT_EQ(world.w.query<world::Ref<ecs::display::FloatingLayer>>().count(), 2u);
}

}  // namespace
}  // namespace drovik::commands::testing::floating_test
