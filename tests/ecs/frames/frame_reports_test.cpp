// Frames the user or an application changed, taken back from the OS's moved and resized
// reports, and the exit clean-up that puts every window back on a display.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "ecs/systems/exit_cleanup.h"
#include "events/event.h"
#include "ecs/frame_world.h"
#include "log/setup.h"
#include "support/os_mocks.h"

namespace drovik::ecs::systems::frame_reports_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeFrameWindow;
using testing::FrameWorld;
using manager::IRect;

void os_frame(const FakeFrameWindow& win, IRect frame) {
  std::lock_guard lock(win.state->mutex);
  win.state->os_frame = frame;
}

TEST(FrameReports, ResizedReports) {
  struct Case {
    const char* name;
    IRect world;
    IRect real;
    IVec2 bounds;
    std::int32_t strip_x;
  };
  for (const Case c : {
           Case{"left edge out by 100", {{500, 0}, {1300, 600}}, {{400, 0}, {1300, 600}}, {900, 600}, -100},
           Case{"right edge out by 100", {{500, 0}, {1300, 600}}, {{500, 0}, {1400, 600}}, {900, 600}, 0},
           Case{"moved left, same size", {{500, 0}, {1300, 600}}, {{450, 0}, {1250, 600}}, {800, 600}, 0},
       }) {
    FrameWorld fw;
    const auto win = fw.window(c.world);
    fw.edit_strip().columns = {layout::Single{win.entity}};
    fw.frame();
    os_frame(win, c.real);
    fw.w.write_message(events::Event(events::Event::WindowResized{win.state->id}));
    const world::Tick before = fw.w.change_tick();
    fw.frame(16ms);
    EXPECT_EQ(fw.bounds(win.entity), c.bounds) << c.name;
    EXPECT_EQ(fw.position(fw.strip).x, c.strip_x) << c.name;
    // The window's own Position is never taken from a resize report.
    EXPECT_EQ(fw.position(win.entity), c.world.min) << c.name;
    if (c.real.min.x != c.world.min.x) {
      // Marked changed even when the shift is 0, so that the layout places the strip again.
      world::Query<world::Entity, world::Changed<Position>, world::With<layout::LayoutStrip>> changed(
          fw.w.entities(), fw.w.stores(), before, fw.w.change_tick());
      EXPECT_EQ(changed.count(), 1u) << c.name;
    }
  }
}

// A window of the row made wider or narrower by its application moves the columns after it (or,
// by its left edge, those before it): the row's focused window, when another one, is to be kept in
// view. A new height alone moves no column, and the focus stays where the user's swipe left it.
TEST(FrameReports, AResizedWindowAsksToKeepItsRowsFocusedWindowInView) {
  struct Case {
    const char* name;
    bool resized_focused;  // the resized window holds the focus itself
    bool focus_in_row;     // the focused window is in the resized window's row
    IRect real;            // the resized window's frame, from {{8, 32}, {608, 1072}}
    bool keeps_focus_in_view;
  };
  const IRect wider{{8, 32}, {1008, 1072}};
  for (const Case c : {
           Case{"another window of the row grew", false, true, wider, true},
           Case{"the focused window grew", true, true, wider, false},
           Case{"the focus is in no row", false, false, wider, false},
           Case{"only moved, same size", false, true, {{20, 32}, {620, 1072}}, false},
           Case{"another window of the row made lower", false, true, {{8, 32}, {608, 900}}, false},
       }) {
    FrameWorld fw;
    const auto resized = fw.window({{8, 32}, {608, 1072}});
    const auto focused = fw.window({{616, 32}, {1316, 1072}});
    fw.edit_strip().columns = {layout::Single{resized.entity}};
    if (c.focus_in_row) fw.edit_strip().columns.push_back(layout::Single{focused.entity});
    fw.w.insert(c.resized_focused ? resized.entity : focused.entity, FocusedMarker{});
    fw.frame();
    os_frame(resized, c.real);
    fw.w.write_message(events::Event(events::Event::WindowResized{resized.state->id}));
    fw.frame(16ms);
    const auto* marker = fw.w.get<ReshuffleAroundMarker>(focused.entity);
    EXPECT_EQ(marker != nullptr && marker->keep_focus, c.keeps_focus_in_view) << c.name;
    EXPECT_FALSE(fw.w.has<ReshuffleAroundMarker>(resized.entity)) << c.name;
  }
}

TEST(FrameReports, AMovedTopEdgeInAStackResizesTheRowAbove) {
  struct Case {
    std::int32_t above_height;
    std::int32_t top_edge;
    std::int32_t expected;
  };
  for (const Case c : {Case{300, 250, 250}, Case{240, 190, 240}, Case{300, 330, 330}}) {
    FrameWorld fw;
    const auto above = fw.window({{0, 0}, {800, c.above_height}});
    const auto below = fw.window({{0, c.above_height}, {800, 900}});
    layout::Stack stack;  // row by row: GCC 12 at -O3 warns falsely on a braced list of rows
    stack.rows.emplace_back(layout::Single{above.entity});
    stack.rows.emplace_back(layout::Single{below.entity});
    fw.edit_strip().columns.assign(1, std::move(stack));
    fw.frame();
    os_frame(below, {{0, c.top_edge}, {800, 900}});
    fw.w.write_message(events::Event(events::Event::WindowResized{below.state->id}));
    fw.frame(16ms);
    EXPECT_EQ(fw.bounds(above.entity).y, c.expected) << c.above_height << " " << c.top_edge;
  }
}

TEST(FrameReports, ReportsThatAreLeftAlone) {
  FrameWorld fw;
  const auto tab = fw.window({{0, 0}, {960, 600}});
  const auto other_tab = fw.window({{0, 0}, {960, 600}});
  const auto resizing = fw.window({{1000, 0}, {1800, 600}});
  const auto moving = fw.window({{1000, 0}, {1800, 600}});
  const auto minimised = fw.window({{0, 0}, {800, 600}});
  fw.edit_strip().columns = {layout::Tabs{{tab.entity, other_tab.entity}}, layout::Single{resizing.entity},
                             layout::Single{moving.entity}};
  fw.w.insert(minimised.entity, Unmanaged::Minimized);
  fw.frame();
  ASSERT_DOUBLE_EQ(fw.w.get<WidthRatio>(tab.entity)->value, 0.5);

  os_frame(tab, {{0, 0}, {1200, 600}});
  os_frame(resizing, {{1000, 0}, {2000, 700}});
  os_frame(moving, {{1300, 50}, {2100, 650}});
  os_frame(minimised, {{70, 70}, {870, 670}});
  fw.w.insert(resizing.entity, ResizeMarker{{900, 600}});
  fw.w.insert(moving.entity, RepositionMarker{{1100, 0}});
  for (const auto* win : {&tab, &resizing, &minimised}) {
    fw.w.write_message(events::Event(events::Event::WindowResized{win->state->id}));
  }
  for (const auto* win : {&moving, &minimised}) {
    fw.w.write_message(events::Event(events::Event::WindowMoved{win->state->id}));
  }
  fw.frame(16ms);
  // A tab takes its size silently: no commit, so no new ratio.
  EXPECT_EQ(fw.bounds(tab.entity), (IVec2{1200, 600}));
  EXPECT_DOUBLE_EQ(fw.w.get<WidthRatio>(tab.entity)->value, 0.5);
  // Windows the world is resizing or moving keep what the world drives.
  EXPECT_EQ(fw.bounds(resizing.entity), (IVec2{900, 600}));
  EXPECT_EQ(fw.position(moving.entity), (IVec2{1100, 0}));
  EXPECT_EQ(fw.position(minimised.entity), (IVec2{0, 0}));
  EXPECT_EQ(fw.bounds(minimised.entity), (IVec2{800, 600}));
}

// The application moves a window while the world is moving it: the report, passed over then, is
// looked at again once the world's move has ended, although the world's last commit found the
// window where its cache said and moved nothing. The world then knows where the window stands.
TEST(FrameReports, AMoveReportedWhileTheWorldMovedTheWindowIsTakenOnceTheMoveEnds) {
  for (const bool floating : {false, true}) {
    SCOPED_TRACE(floating ? "floating" : "in the row");
    FrameWorld fw;
    const auto win = fw.window({{100, 32}, {900, 632}});
    if (floating) {
      fw.w.insert(win.entity, Unmanaged::Floating);
    } else {
      fw.edit_strip().columns = {layout::Single{win.entity}};
    }
    fw.frame();
    const IVec2 placed = fw.position(win.entity);
    fw.w.insert(win.entity, RepositionMarker{placed});
    os_frame(win, {{300, 150}, {1100, 750}});
    fw.w.write_message(events::Event(events::Event::WindowMoved{win.state->id}));
    fw.frame(16ms);
    EXPECT_FALSE(fw.w.has<RepositionMarker>(win.entity));
    fw.frame(16ms);
    EXPECT_EQ(fw.position(win.entity), (IVec2{300, 150}));
    EXPECT_TRUE(win.state->moves.empty());
  }
}

// macOS gives a window entering full screen the whole display and reports the move and the resize
// before its space is announced: the row it leaves keeps the window's place and its own offset.
TEST(FrameReports, AWindowInFullScreenLeavesItsRowAsItWas) {
  FrameWorld fw;
  const auto left = fw.window({{8, 32}, {608, 1072}});
  const auto full = fw.window({{608, 32}, {1208, 1072}});
  fw.edit_strip().columns = {layout::Single{left.entity}, layout::Single{full.entity}};
  fw.frame();
  {
    std::lock_guard lock(full.state->mutex);
    full.state->full_screen = true;
    full.state->os_frame = {{0, 0}, {1920, 1080}};
  }
  fw.w.write_message(events::Event(events::Event::WindowMoved{full.state->id}));
  fw.w.write_message(events::Event(events::Event::WindowResized{full.state->id}));
  fw.frame(16ms);
  EXPECT_EQ(fw.position(full.entity), (IVec2{608, 32}));
  EXPECT_EQ(fw.bounds(full.entity), (IVec2{600, 1040}));
  EXPECT_EQ(fw.position(fw.strip).x, 0);
  EXPECT_TRUE(full.state->moves.empty());
  EXPECT_TRUE(full.state->resizes.empty());
}

// While the user swipes the active strip no report is followed. A floating window dragged
// meanwhile is taken in once the swipe ends, without a report of its own then; a window of the
// swiped strip stands where the swipe's own moves put it.
TEST(FrameReports, AMoveDuringASwipeIsTakenInOnceTheSwipeEndsUnlessTheSwipeMadeIt) {
  FrameWorld fw;
  const auto floating = fw.window({{100, 100}, {900, 700}});
  fw.w.insert(floating.entity, Unmanaged::Floating);
  const auto swiped = fw.window({{8, 32}, {608, 1072}});
  fw.edit_strip().columns = {layout::Single{swiped.entity}};
  fw.w.insert(fw.strip, Scrolling{{}, 0, 0, true});
  fw.frame();
  os_frame(floating, {{300, 200}, {1100, 800}});
  os_frame(swiped, {{-200, 32}, {400, 1072}});
  for (const auto& win : {floating, swiped})
    fw.w.write_message(events::Event(events::Event::WindowMoved{win.state->id}));
  for (int i = 0; i < 3; ++i) fw.frame(16ms);
  EXPECT_EQ(fw.position(floating.entity), (IVec2{100, 100}));

  fw.w.get_mut<Scrolling>(fw.strip)->get_mut().user_swiping = false;
  for (int i = 0; i < 3; ++i) fw.frame(16ms);
  EXPECT_EQ(fw.position(floating.entity), (IVec2{300, 200}));
  EXPECT_EQ(fw.position(swiped.entity), (IVec2{8, 32}));
  // Committed back without moving the floating window again.
  EXPECT_TRUE(floating.state->moves.empty());
}

// ---- Exit clean-up

TEST(ExitCleanup, Placement) {
  const std::vector<IRect> one{{{0, 25}, {1920, 1080}}};
  const std::vector<IRect> two{{{0, 25}, {1920, 1080}}, {{1920, 25}, {3840, 1080}}};
  // The second display's right, a third below the first.
  const std::vector<IRect> three{{{0, 25}, {1920, 1080}}, {{1920, 25}, {3840, 1080}}, {{0, 1080}, {1920, 2160}}};
  struct Case {
    const char* name;
    const std::vector<IRect>* displays;
    IRect frame;
    IVec2 origin;
    IVec2 size;
    bool resized;
    // The index of the window's row's display, when it has a row.
    std::optional<std::size_t> row_display = std::nullopt;
  };
  for (const Case& c : {
           Case{"too large both ways", &one, {{0, 0}, {3000, 2000}}, {96, 78}, {1728, 949}, true},
           Case{"too tall", &one, {{100, 0}, {1100, 2000}}, {460, 78}, {1000, 949}, true},
           Case{"fits", &one, {{10, 30}, {810, 630}}, {560, 252}, {800, 600}, false},
           Case{"on the second display", &two, {{2000, 100}, {2800, 700}}, {2480, 252}, {800, 600}, false},
           Case{"centre past the second display, most of it on it",
                &two,
                {{3400, 100}, {4400, 700}},
                {2380, 252},
                {1000, 600},
                false},
           Case{"parked in the second display's corner",
                &two,
                {{3830, 1070}, {4230, 1570}},
                {2680, 302},
                {400, 500},
                false},
           Case{"past every display: the nearest", &two, {{5000, 0}, {5800, 600}}, {2480, 252}, {800, 600}, false},
           Case{"below every display: the nearest, not the first",
                &three,
                {{100, 2500}, {900, 3100}},
                {560, 1320},
                {800, 600},
                false},
           Case{"the row's display, wherever the window stands",
                &two,
                {{100, 100}, {900, 700}},
                {2480, 252},
                {800, 600},
                false,
                1},
           Case{"too large for its row's display", &three, {{0, 0}, {3000, 2000}}, {96, 1134}, {1728, 972}, true, 2},
       }) {
    const std::optional<ExitPlacement> p = exit_placement(c.frame, *c.displays, c.row_display);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->origin, c.origin) << c.name;
    EXPECT_EQ(p->size, c.size) << c.name;
    EXPECT_EQ(p->resized, c.resized) << c.name;
  }
  EXPECT_FALSE(exit_placement({{0, 0}, {10, 10}}, {}));

  manager::display::Display notched;
  notched.bounds = {{0, 0}, {1512, 982}};
  notched.menubar_height = 24;
  notched.notch_height = 32;
  EXPECT_EQ(exit_display_rect(notched), (IRect{{0, 32}, {1512, 982}}));
  notched.menubar_height_override = 40;
  EXPECT_EQ(exit_display_rect(notched), (IRect{{0, 40}, {1512, 982}}));
}

struct ExitWorld {
  explicit ExitWorld(bool with_display) {
    fw.w.insert_resource(testing::recording_window_manager(dims));
    if (!with_display) fw.w.despawn(fw.display);
    big = fw.window({{0, 0}, {3000, 2000}});
    small = fw.window({{100, 0}, {900, 600}});
    fw.w.insert(small.entity, Unmanaged::Hidden);
    fw.frame();
    {
      std::lock_guard lock(big.state->mutex);
      big.state->moves.clear();
      big.state->resizes.clear();
    }
  }
  void exit(int times) {
    for (int i = 0; i < times; ++i) fw.w.write_message(world::AppExit::success());
    fw.frame(16ms);
  }

  FrameWorld fw;
  testing::DimCalls dims;
  FakeFrameWindow big;
  FakeFrameWindow small;
};

TEST(ExitCleanup, UndimsAndCentresEveryWindowWithoutTouchingTheWorld) {
  ExitWorld ew(true);
  {
    auto& display = ew.fw.w.get_mut<manager::display::Display>(ew.fw.display)->get_mut();
    display.menubar_height = 25;
  }
  log::Capture capture(log::Filter::parse("drovik::ecs::systems=info").value());
  ew.exit(1);
  ASSERT_EQ(ew.dims.size(), 1u);
  EXPECT_EQ(ew.dims[0].first, (std::vector<manager::WindowId>{1, 2}));
  EXPECT_EQ(ew.dims[0].second, 0.0f);
  EXPECT_EQ(ew.big.state->os_frame, (IRect{{96, 78}, {96 + 1728, 78 + 949}}));
  // Hidden windows too.
  EXPECT_EQ(ew.small.state->os_frame.min, (IVec2{560, 252}));
  EXPECT_EQ(ew.fw.bounds(ew.big.entity), (IVec2{3000, 2000}));
  EXPECT_EQ(ew.fw.position(ew.small.entity), (IVec2{100, 0}));
  EXPECT_THAT(capture.text(), ::testing::HasSubstr("exit cleanup: restoring 2 window(s)"));
  EXPECT_THAT(capture.text(),
              ::testing::HasSubstr("exit cleanup: window 1 -> origin IVec2(96, 78), size IVec2(1728, 949)"));
}

TEST(ExitCleanup, WithoutADisplayOnlyUndims) {
  ExitWorld ew(false);
  ew.exit(1);
  ASSERT_EQ(ew.dims.size(), 1u);
  EXPECT_TRUE(ew.big.state->moves.empty());
  EXPECT_TRUE(ew.big.state->resizes.empty());
}

TEST(ExitCleanup, EveryExitRequestRunsTheWholeCleanUp) {
  ExitWorld ew(true);
  ew.exit(2);
  EXPECT_EQ(ew.dims.size(), 2u);
  EXPECT_EQ(ew.big.state->resizes.size(), 1u);
  ew.fw.frame(16ms);
  EXPECT_EQ(ew.dims.size(), 2u);
}

}  // namespace
}  // namespace drovik::ecs::systems::frame_reports_test
