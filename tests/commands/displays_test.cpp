// Sending the focused window and the pointer to another display. The active display is
// 1920x1080 with a 25-point menu bar and shows the command-test world's strip
//   [ w1 | Stack[ w2, Tabs(w3, w4), w5 ] | Tabs(w6, w7) | w8 ];
// the other display, when there is one, shows a row of space 20.

#include "commands/displays.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "commands/focus_fixture.h"
#include "config/document.h"
#include "ecs/timeout.h"
#include "ecs/workspace/markers.h"
#include "util/debug.h"

namespace drovik::commands::testing::displays_test {
namespace {

using ::testing::_;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Return;
using types::commands::MouseMove;
using types::commands::MoveFocus;

constexpr std::uint64_t kOtherSpace = 20;

struct DisplayWorld : MoveWorld {
  // `other`: the second display's frame; none for a single display.
  explicit DisplayWorld(std::optional<manager::IRect> other = manager::IRect{{1920, 0}, {4480, 1440}})
      : MoveWorld(Options{true, other.has_value()}) {
    ON_CALL(*window_manager, active_display_space(1)).WillByDefault(Return(Result<manager::SpaceId>(kSpace)));
    if (!other) return;
    w.insert(other_display, manager::display::Display{2, *other, 25, std::nullopt, 0});
    other_row = w.spawn(layout::LayoutStrip(kOtherSpace, 0), ecs::Position{}, ecs::SelectedVirtualMarker{});
    w.set_parent(other_row, other_display);
    ON_CALL(*window_manager, active_display_space(2)).WillByDefault(Return(Result<manager::SpaceId>(kOtherSpace)));
  }
  const layout::LayoutStrip& other() const { return *w.get<layout::LayoutStrip>(other_row); }
  std::optional<ecs::IVec2> moved_to(world::Entity e) const {
    const auto* marker = w.get<ecs::RepositionMarker>(e);
    return marker ? std::optional<ecs::IVec2>(*marker) : std::nullopt;
  }
  std::optional<ecs::IVec2> resized(world::Entity e) const {
    const auto* marker = w.get<ecs::ResizeMarker>(e);
    return marker ? std::optional<ecs::IVec2>(*marker) : std::nullopt;
  }
  // The timeouts that wait to run a system, with it.
  std::vector<const ecs::Timeout*> callbacks() {
    std::vector<const ecs::Timeout*> found;
    for (const auto& [timeout] : w.query<world::Ref<ecs::Timeout>>())
      if (timeout->callback_id) found.push_back(&timeout.get());
    return found;
  }
  void pointer_at(double x, double y) {
    ON_CALL(*window_manager, cursor_position()).WillByDefault(Return(macos::cg::Point{x, y}));
  }
  void mouse() {
    send(Command(Command::Mouse{MouseMove::ToNextDisplay}));
    frame();
  }
  world::Entity other_row;
};

TEST(ToNextDisplay, FollowCentresTheWindowThenGivesItItsShareOfTheNewWidth) {
  DisplayWorld world;
  world.w.insert(world.win(8), ecs::Bounds{{960, 600}});
  world.focus(8);
  // The pointer goes to the middle of the new display below its menu bar.
  EXPECT_CALL(*world.window_manager, warp_mouse(Eq(ecs::IVec2{3200, 732})));
  log::Capture capture(*log::Filter::parse("debug"));
  world.run(Operation::ToNextDisplay{MoveFocus::Follow});
  EXPECT_THAT(capture.text(), HasSubstr(fmt::format("moving window (id 8, {}) to display 2: 1280.", world.win(8))));
  EXPECT_EQ(world.moved_to(world.win(8)), (ecs::IVec2{2720, 25}));
  EXPECT_FALSE(world.row().contains(world.win(8)));
  EXPECT_EQ(world.other().all_windows(), std::vector<world::Entity>{world.win(8)});
  EXPECT_TRUE(world.w.has<ecs::ReshuffleAroundMarker>(world.win(8)));
  // Its left neighbour, the tab group's visible tab, keeps the strip in place; the focus stays.
  EXPECT_TRUE(world.w.has<ecs::ReshuffleAroundMarker>(world.win(6)));
  EXPECT_TRUE(world.order().empty());
  EXPECT_EQ(world.resized(world.win(8)), std::nullopt);
  // The focus went along: the next command starts from the other display's row.
  EXPECT_TRUE(world.w.has<ecs::ActiveWorkspaceMarker>(world.other_row));
  EXPECT_TRUE(world.w.has<ecs::ActiveDisplayMarker>(world.other_display));

  const auto waiting = world.callbacks();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]->timer.duration(), std::chrono::milliseconds(150));
  world.w.remove<ecs::ReshuffleAroundMarker>(world.win(8));
  ASSERT_TRUE(world.w.run_system(*waiting[0]->callback_id));
  // 960 of 1920 is half: half of 2560, and the height below the menu bar.
  EXPECT_EQ(world.resized(world.win(8)), (ecs::IVec2{1280, 1415}));
  EXPECT_TRUE(world.w.has<ecs::ReshuffleAroundMarker>(world.win(8)));
  EXPECT_THAT(capture.text(), HasSubstr(fmt::format("Refreshing size of window {}", world.win(8))));
}

// The user swipes the row the window joined before its resize comes: the resize waits for the
// fingers to lift, as a wider window placed by the swipe alone may reach onto the next display.
TEST(ToNextDisplay, TheResizeWaitsWhileTheUserSwipesTheRowThatTookTheWindow) {
  DisplayWorld world;
  world.w.insert(world.win(8), ecs::Bounds{{960, 600}});
  world.focus(8);
  world.run(Operation::ToNextDisplay{MoveFocus::Follow});
  world.w.insert(world.other_row, ecs::Scrolling{{}, 0, 0, true});
  // The callback put in place last: each run that waits puts a new one.
  std::vector<world::SystemId> ran;
  const auto run_newest = [&] {
    for (const ecs::Timeout* timeout : world.callbacks())
      if (std::find(ran.begin(), ran.end(), *timeout->callback_id) == ran.end()) {
        ran.push_back(*timeout->callback_id);
        return world.w.run_system(ran.back()).has_value();
      }
    return false;
  };
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(run_newest()) << frame;
    EXPECT_EQ(world.resized(world.win(8)), std::nullopt) << frame;
  }
  world.w.get_mut<ecs::Scrolling>(world.other_row)->get_mut().user_swiping = false;
  ASSERT_TRUE(run_newest());
  EXPECT_EQ(world.resized(world.win(8)), (ecs::IVec2{1280, 1415}));
}

TEST(ToNextDisplay, StayHandsTheFocusToTheNeighbour) {
  DisplayWorld world;
  world.set_columns({world.single(1), world.single(2), world.single(3)});
  EXPECT_CALL(*world.window_manager, warp_mouse(_)).Times(0);
  world.run(Operation::ToNextDisplay{MoveFocus::Stay});
  EXPECT_EQ(world.order(), std::vector<std::string>{"focus w2"});
  EXPECT_TRUE(world.w.has<ecs::ReshuffleAroundMarker>(world.win(2)));
  EXPECT_EQ(world.columns(), (std::vector<layout::Column>{world.single(2), world.single(3)}));
  EXPECT_EQ(world.other().all_windows(), std::vector<world::Entity>{world.win(1)});
  EXPECT_FALSE(world.w.has<ecs::ActiveWorkspaceMarker>(world.other_row));
  EXPECT_FALSE(world.w.has<ecs::ActiveDisplayMarker>(world.other_display));
}

TEST(ToNextDisplay, TheLastWindowLeavesNoNeighbourBehind) {
  DisplayWorld world;
  world.set_columns({world.single(1)});
  world.run(Operation::ToNextDisplay{MoveFocus::Stay});
  EXPECT_TRUE(world.row().columns.empty());
  EXPECT_TRUE(world.order().empty());
  EXPECT_EQ(world.other().all_windows(), std::vector<world::Entity>{world.win(1)});
  // The window keeps the focus, and the focus its row and display.
  EXPECT_TRUE(world.w.has<ecs::ActiveWorkspaceMarker>(world.other_row));
  EXPECT_TRUE(world.w.has<ecs::ActiveDisplayMarker>(world.other_display));
}

// The shown row is empty and the focus stayed on w8, parked with row 1 of the same space: w8
// leaves that row, not the shown one, and the focus goes along with it.
TEST(ToNextDisplay, AFocusedWindowOfAParkedRowLeavesThatRow) {
  DisplayWorld world;
  world.set_columns({});
  layout::LayoutStrip parked_row(kSpace, 1);
  parked_row.columns = {world.single(7), world.single(8)};
  const world::Entity parked = world.w.spawn(std::move(parked_row), ecs::Position{{1910, 1070}},
                                             ecs::workspace::PreviousStripPosition{{0, 25}, world.win(8)});
  world.w.set_parent(parked, world.display);
  world.focus(8);
  world.run(Operation::ToNextDisplay{MoveFocus::Stay});
  EXPECT_EQ(world.w.get<layout::LayoutStrip>(parked)->all_windows(), std::vector<world::Entity>{world.win(7)});
  EXPECT_TRUE(world.row().columns.empty());
  EXPECT_EQ(world.other().all_windows(), std::vector<world::Entity>{world.win(8)});
  // Nothing in the parked row takes the focus or moves.
  EXPECT_TRUE(world.order().empty());
  EXPECT_FALSE(world.w.has<ecs::ReshuffleAroundMarker>(world.win(7)));
  EXPECT_TRUE(world.w.has<ecs::ActiveWorkspaceMarker>(world.other_row));
  EXPECT_TRUE(world.w.has<ecs::ActiveDisplayMarker>(world.other_display));
}

TEST(ToNextDisplay, WindowsThatCannotMoveStayWhereTheyAre) {
  struct Case {
    const char* name;
    bool other_display;
    bool floating;
    // How the other display's row is missing: no space answer, or no row of that space.
    bool space_fails;
    bool row_missing;
    // Which row is a full-screen space's: the window's own, or the other display's.
    bool own_full_screen = false;
    bool other_full_screen = false;
    std::optional<std::string> line = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"one display", false, false, false, false, false, false, "no other display to move window to."},
      {"a floating window", true, true, false, false},
      {"the other display's space is unknown", true, false, true, false, false, false, "no row shown on display 2"},
      {"no row shown for the other display's space", true, false, false, true, false, false,
       "no row shown on display 2"},
      {"a window in full screen", true, false, false, false, true, false, "is in full screen; it stays on its space"},
      {"the other display in full screen", true, false, false, false, false, true,
       "display 2 shows a window in full screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayWorld world(c.other_display ? std::optional(manager::IRect{{1920, 0}, {3840, 1080}}) : std::nullopt);
    if (c.floating) world.w.insert(world.win(1), ecs::Unmanaged::Floating);
    if (c.space_fails)
      ON_CALL(*world.window_manager, active_display_space(2))
          .WillByDefault(Return(Result<manager::SpaceId>(fail(Error::generic("no space")))));
    if (c.row_missing) world.w.remove<ecs::SelectedVirtualMarker>(world.other_row);
    if (c.own_full_screen) world.w.insert(world.strip, ecs::NativeFullscreenMarker{world.strip, kSpace, 0});
    if (c.other_full_screen) world.w.insert(world.other_row, ecs::NativeFullscreenMarker{world.other_row, kOtherSpace, 0});
    const std::vector<layout::Column> before = world.columns();
    EXPECT_CALL(*world.window_manager, warp_mouse(_)).Times(0);
    log::Capture capture(*log::Filter::parse("debug"));
    world.run(Operation::ToNextDisplay{MoveFocus::Stay});
    EXPECT_EQ(world.columns(), before);
    EXPECT_EQ(world.moved_to(world.win(1)), std::nullopt);
    EXPECT_FALSE(world.w.has<ecs::ReshuffleAroundMarker>(world.win(2)));
    EXPECT_TRUE(world.order().empty());
    EXPECT_TRUE(world.callbacks().empty());
    if (c.line) {
      EXPECT_THAT(capture.text(), HasSubstr(*c.line));
    }
    if (c.other_display) {
      EXPECT_TRUE(world.other().columns.empty());
    }
  }
}

TEST(ToNextDisplay, AMovedWindowKeepsItsWidthWhenTheUsableWidthWasNotPositive) {
  DisplayWorld world;
  // Padding wider than the display leaves no usable width to take a share of.
  config::InnerConfig inner;
  inner.options.padding_left = 1000;
  inner.options.padding_right = 1000;
  world.w.insert_resource(config::Config(std::move(inner)));
  world.run(Operation::ToNextDisplay{MoveFocus::Stay});
  const auto waiting = world.callbacks();
  ASSERT_EQ(waiting.size(), 1u);
  // The new display is 2560 wide less the same padding: the window keeps its 400 points.
  world.w.insert_resource(*config::Config::defaults());
  ASSERT_TRUE(world.w.run_system(*waiting[0]->callback_id));
  EXPECT_EQ(world.resized(world.win(1)), (ecs::IVec2{400, 1415}));
}

TEST(MouseToNextDisplay, LandsOnTheWindowOverlappingTheOtherDisplayMost) {
  struct Case {
    const char* name;
    ecs::IVec2 pointer;
    // Row windows 1 and 2 of the other display, as (x, width); none: an empty row.
    std::vector<std::pair<std::int32_t, std::int32_t>> row;
    std::optional<int> focused;
    ecs::IVec2 warp;
  };
  const std::vector<Case> cases = {
      // Window 2 shows 1000 points on the display, window 1 only 100.
      {"the larger overlap", {960, 540}, {{1820, 200}, {2000, 1000}}, 2, {2500, 732}},
      {"the first on equal overlaps", {960, 540}, {{2000, 500}, {3000, 500}}, 1, {2250, 732}},
      // Neither overlaps: the first is chosen, and its clipped rectangle collapses onto its
      // right edge.
      {"no overlap at all", {960, 540}, {{100, 200}, {300, 200}}, 1, {300, 732}},
      {"an empty row: the display's middle", {960, 540}, {}, std::nullopt, {3200, 732}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayWorld world;
    world.pointer_at(c.pointer.x, c.pointer.y);
    auto& row = world.w.get_mut<layout::LayoutStrip>(world.other_row)->get_mut();
    for (std::size_t i = 0; i < c.row.size(); ++i) {
      const world::Entity e = world.win(static_cast<int>(i) + 1);
      world.w.insert(e, ecs::Position{{c.row[i].first, 25}}, ecs::Bounds{{c.row[i].second, 1415}});
      row.append(e);
    }
    EXPECT_CALL(*world.window_manager, warp_mouse(Eq(c.warp)));
    log::Capture capture(*log::Filter::parse("debug"));
    world.mouse();
    if (c.focused) {
      EXPECT_EQ(world.order(), std::vector<std::string>{"focus w" + std::to_string(*c.focused) + " raise"});
      EXPECT_THAT(capture.text(), HasSubstr("warping mouse to IRect"));
    } else {
      EXPECT_TRUE(world.order().empty());
      EXPECT_THAT(capture.text(), HasSubstr("no suitable windows on the other display to move the mouse."));
    }
  }
}

TEST(MouseToNextDisplay, PicksTheDisplayThePointerIsNotOn) {
  {
    // One display, the pointer below its menu bar.
    DisplayWorld world(std::nullopt);
    world.pointer_at(960, 540);
    EXPECT_CALL(*world.window_manager, warp_mouse(_)).Times(0);
    log::Capture capture(*log::Filter::parse("debug"));
    world.mouse();
    EXPECT_THAT(capture.text(), HasSubstr("no other display to move mouse to."));
    EXPECT_TRUE(world.order().empty());
  }
  {
    // On the only display's menu bar: that display is the other one, and its row's window is
    // found (w1 overlaps it most: 400 points, then w2 and so on up to w5 tie).
    DisplayWorld world(std::nullopt);
    world.pointer_at(960, 10);
    EXPECT_CALL(*world.window_manager, warp_mouse(Eq(ecs::IVec2{200, 325})));
    world.mouse();
    EXPECT_EQ(world.order(), std::vector<std::string>{"focus w1 raise"});
  }
  {
    // On the second display: the pointer goes back to the first; its lowest row when none is
    // selected.
    DisplayWorld world;
    world.pointer_at(3000.4, 500);
    world.w.remove<ecs::SelectedVirtualMarker>(world.strip);
    const world::Entity upper = world.w.spawn(layout::LayoutStrip(kSpace, 1), ecs::Position{});
    world.w.set_parent(upper, world.display);
    EXPECT_CALL(*world.window_manager, warp_mouse(Eq(ecs::IVec2{200, 325})));
    world.mouse();
    EXPECT_EQ(world.order(), std::vector<std::string>{"focus w1 raise"});
  }
  {
    // No pointer position, or no space for the display: nothing, silently.
    DisplayWorld world;
    EXPECT_CALL(*world.window_manager, warp_mouse(_)).Times(0);
    ON_CALL(*world.window_manager, cursor_position()).WillByDefault(Return(std::nullopt));
    world.mouse();
    world.pointer_at(960, 540);
    ON_CALL(*world.window_manager, active_display_space(2))
        .WillByDefault(Return(Result<manager::SpaceId>(fail(Error::generic("no space")))));
    world.mouse();
    EXPECT_TRUE(world.order().empty());
  }
}

}  // namespace
}  // namespace drovik::commands::testing::displays_test
