// The state document and the window set read from the world: whole documents compared, the
// display and visibility of a window, the rows a space lists, and where floating windows go.
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ecs/layout/placement.h"

#include "state_world.h"

namespace drovik::ecs::state::query_test {
namespace {

using ::testing::_;
using ::testing::Return;
using testing::kWallSeconds;
using testing::StateWorld;
using types::state::ActiveState;
using types::state::QueryState;
using types::state::VirtualWorkspaceState;
using types::state::WindowState;
using types::windowset::ColumnKind;
using world::Entity;

// Builds small worlds by hand and compares the two read-only views taken from them: extract()
// gives the state document and window_set() the displays with their rows and columns. Each test
// adds displays first, then windows, then strips that place those windows in a row of a space, and
// sets focus or mock answers before it reads. Many tests read both views, because they should
// agree on visibility and frames but treat focus and rows without a display differently. Row
// indexes start at 0 in the strips and come out as numbers starting at 1.
layout::Column single(Entity e) { return layout::Column(layout::Single{e}); }

// Given as two corners, like the other rectangles here, so max.y is the bottom edge of the display
// and not its height in general.
constexpr manager::IRect kScreen{{0, 0}, {1920, 1080}};

// Builds the expected document with the fixed time of the simulated clock, so a whole document can
// be compared in one step.
QueryState document(ActiveState active, std::vector<VirtualWorkspaceState> rows) {
  QueryState s;
  s.timestamp = kWallSeconds;
  s.active = std::move(active);
  s.virtual_workspaces = std::move(rows);
  return s;
}

TEST(StateExtraction, AnEmptyWorldGivesAnEmptyDocumentStampedByTheDesktopClock) {
  StateWorld sw;
  EXPECT_EQ(sw.extract(), document({}, {}));
}

TEST(StateExtraction, TheTimestampIsTheDesktopsWallClockInWholeSecondsAndZeroBeforeTheEpoch) {
  struct Case {
    std::chrono::nanoseconds wall;
    std::uint64_t expected;
  };
  // Fractions are cut and not rounded: 900 ms past a second still gives that second. Times before
  // the epoch give 0, because the field is unsigned and a negative count would wrap to a huge
  // number.
  const std::vector<Case> cases = {
      {std::chrono::seconds(kWallSeconds) + std::chrono::milliseconds(900), kWallSeconds},
      {std::chrono::seconds(1), 1},
      {std::chrono::seconds(0), 0},
      {std::chrono::seconds(-1), 0},
      {std::chrono::seconds(-2'000'000'000), 0},  // before the layer's own epoch as well
  };
  for (const Case& c : cases) {
    StateWorld sw;
    // The first argument stays at 1000 seconds in all cases, so only the wall clock can change the
    // result.
    sw.desktop->use_manual_clock(std::chrono::seconds(1000), c.wall);
    EXPECT_EQ(sw.extract().timestamp, c.expected) << c.wall.count() << " ns";
  }
}

TEST(StateExtraction, ListsEveryRowOfEverySpaceInOrderWithMissingRowsFilledIn) {
  StateWorld sw;
  const Entity d = sw.display(1, kScreen, true);
  const Entity a = sw.window(1, {{0, 25}, {800, 1080}});
  const Entity b = sw.window(2, {{800, 25}, {1600, 1080}});
  // Met in the order 7/2, 3/1, 7/0 (active), 3/0; space 7 has no row 1.
  sw.strip(7, 2, d);
  // After the display come the columns, then whether the row is active, then whether it is
  // selected. This row is selected on its own space but not active.
  sw.strip(3, 1, d, {single(b)}, false, true);
  sw.strip(7, 0, d, {single(a)}, true, true);
  sw.strip(3, 0, d);
  sw.focus(a);

  // The last argument is the window's column, counted from 0. Focus is not part of the helper and
  // is set by hand.
  WindowState shown_a = StateWorld::shown(1, manager::IRect{{0, 25}, {800, 1080}}, 1, true, 0);
  shown_a.focused = true;
  // Window 2 lies inside the display, but on a space the display does not show.
  const WindowState shown_b = StateWorld::shown(2, manager::IRect{{800, 25}, {1600, 1080}}, 1, false, 0);
  // Display 1, space 7 and row number 1, then the focused window with its application's details.
  ActiveState active{1, 7, 1, 1, "test.Notes", "Notes", ""};
  // Sorted by space and then by number, whatever the order of insertion. Strip index 2 of space 7
  // is listed as number 3, and number 2 is the filler for the row that does not exist.
  EXPECT_EQ(sw.extract(), document(active, {{1, 3, false, {}},
                                            {2, 3, false, {shown_b}},
                                            {1, 7, true, {shown_a}},
                                            {2, 7, false, {}},
                                            {3, 7, false, {}}}));
}

TEST(StateExtraction, AFarAwayRowListsItselfAndOnlyTheLowestMissingRows) {
  StateWorld sw;
  const Entity d = sw.display(1, kScreen, true);
  // Filling every gap up to this row would list a million entries, so the number of fillers per
  // space has a limit.
  sw.strip(5, 999'999, d);
  sw.strip(5, 2, d, {}, true);
  sw.strip(6, std::numeric_limits<std::uint32_t>::max(), d);
  const QueryState s = sw.extract();

  std::vector<std::pair<std::uint64_t, std::uint32_t>> rows;
  for (const auto& row : s.virtual_workspaces) rows.emplace_back(row.native_workspace_id, row.number);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> expected;
  // Numbers 1 to 65 without the real row 3 are the 64 fillers. The row with index 999,999 then
  // follows directly as number 1,000,000.
  for (std::uint32_t n = 1; n <= 65; ++n) expected.emplace_back(5, n);  // 64 fillers around row 3
  expected.emplace_back(5, 1'000'000);
  // Space 6 has only its far row, so its fillers are simply the numbers 1 to 64.
  for (std::uint32_t n = 1; n <= 64; ++n) expected.emplace_back(6, n);
  // The last possible row keeps the largest number instead of becoming row 0.
  expected.emplace_back(6, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(s.active.virtual_workspace_number, 3u);
}

TEST(StateExtraction, DisplayAndVisibilityOfAFrame) {
  StateWorld sw;
  // Two displays side by side; the second has a notch taller than its menu bar.
  sw.display(1, {{0, 0}, {1000, 1000}}, true);
  // The last two numbers are the menu bar of 25 and the notch of 30. The taller one decides where
  // the usable area of this display begins.
  sw.display(2, {{1000, 0}, {2000, 1000}}, false, 25, 30);
  struct Case {
    const char* name;
    manager::IRect frame;
    std::optional<std::pair<std::uint32_t, bool>> expected;
  };
  // The frames sit right on the limits. From -995 to 5 leaves 5 pixels on display 1 and from -994
  // to 6 leaves 6. From 900 to 1100 covers 100 pixels of each display, so the tie rule decides. No
  // value means that the window touches no usable area.
  const std::vector<Case> cases = {
      {"a sliver of 5 pixels is parked, not shown", {{-995, 100}, {5, 500}}, std::pair{1u, false}},
      {"6 pixels are shown", {{-994, 100}, {6, 500}}, std::pair{1u, true}},
      {"equal overlaps go to the later display", {{900, 100}, {1100, 500}}, std::pair{2u, true}},
      {"one pixel below the menu bar is enough height", {{100, 25}, {200, 26}}, std::pair{1u, true}},
      {"only under the menu bar", {{100, 0}, {200, 25}}, std::nullopt},
      {"only beside the notch", {{1100, 0}, {1200, 30}}, std::nullopt},
      {"beyond every display", {{5000, 100}, {5100, 500}}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::pair<std::uint32_t, bool>> got;
    // The 5 is the widest sliver that still counts as parked; a window must show more than that to
    // be visible.
    sw.run([&](const QueryStateParams& p) { got = window_visibility(c.frame.min, c.frame.max, p.displays, 5); });
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Whatever its frame, a window is visible only on the row its display shows: the active row of
// the active display's space, and on another display the selected row of the space the OS shows
// there.
TEST(StateExtraction, OnlyTheRowsTheDisplaysShowHaveVisibleWindows) {
  StateWorld sw;
  const Entity d1 = sw.display(1, kScreen, true);
  const Entity d2 = sw.display(2, {{1920, 0}, {3360, 900}});
  // The mock says that display 2 shows space 3, so its rows on space 4 must stay invisible even
  // when they are selected.
  ON_CALL(*sw.manager, active_display_space(2u)).WillByDefault(Return(Result<std::uint64_t>(3)));
  struct Row {
    std::uint64_t space;
    std::uint32_t index;
    std::optional<Entity> display;
    bool active, selected;
    manager::WindowId window;
    manager::IRect frame;
    bool visible;
    const char* what;
  };
  // These frames lie well inside their display, so where a window using one of them is reported as
  // not visible, the reason is its row and not its position.
  const manager::IRect on_one{{8, 33}, {808, 1072}};
  const manager::IRect on_two{{1928, 33}, {2728, 892}};
  const std::vector<Row> rows = {
      {1, 0, d1, true, true, 1, on_one, true, "the active row"},
      // Parked in the corner, 10 px of it still inside the display.
      {1, 1, d1, false, false, 2, {{1910, 1070}, {2710, 2109}}, false, "a parked row"},
      {2, 0, d1, false, true, 3, on_one, false, "the selected row of a space display 1 does not show"},
      {3, 0, d2, false, true, 4, on_two, true, "the selected row of the space display 2 shows"},
      {3, 1, d2, false, false, 5, on_two, false, "another row of that space"},
      {4, 0, d2, false, true, 6, on_two, false, "the selected row of a space display 2 does not show"},
      {5, 0, std::nullopt, false, true, 7, on_one, false, "a row without a display"},
  };
  // Each row gets exactly one window with its own id, so a result can be traced back to its row by
  // the window id alone.
  for (const Row& r : rows) sw.strip(r.space, r.index, r.display, {single(sw.window(r.window, r.frame))}, r.active, r.selected);

  const QueryState s = sw.extract();
  const auto set = sw.window_set();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Left empty when the window is not listed, so a missing window fails the comparison and does
    // not pass as invisible.
    std::optional<bool> in_document, in_set;
    for (const auto& row : s.virtual_workspaces)
      for (const auto& w : row.windows)
        if (w.window_id == r.window) in_document = w.visible;
    for (const auto& display : set.displays)
      for (const auto& row : display.workspaces)
        for (const auto& column : row.columns)
          for (const auto& w : column.windows)
            if (w.id == r.window) in_set = w.visible;
    EXPECT_EQ(in_document, r.visible);
    // A strip without a display appears in the document but has no place in the window set, so the
    // second view is checked only for rows that have a display.
    if (r.display) {
      EXPECT_EQ(in_set, r.visible);
    }
  }
  std::vector<std::int32_t> on_screen;
  for (const WindowState* w : s.on_screen()) on_screen.push_back(w->window_id);
  // Only windows 1 and 4 remain: the active row of display 1 and the selected row of space 3 on
  // display 2.
  EXPECT_EQ(on_screen, (std::vector<std::int32_t>{1, 4}));
}

// A window in full screen is listed at the frame the OS gave it, menu bar and all, in both
// documents: the layout never places it, so its idea of the window (the area below the menu bar,
// or wherever the window was before) is not where the window is.
TEST(StateExtraction, AWindowInFullScreenIsListedAtTheFrameTheOsHas) {
  StateWorld sw;
  sw.display(1, kScreen, false);
  const Entity d2 = sw.display(2, {{1920, 0}, {3360, 900}}, true);
  const Entity full = sw.window(7, {{1920, 0}, {3360, 900}});
  // The layout's values deliberately disagree with the OS frame: they start below the menu bar and
  // are only 1000 wide. If they were used, the frame would read 1920, 24, 1000, 860.
  sw.w.insert(full, Position{{1920, 24}}, Bounds{{1000, 860}});
  const Entity tiled = sw.window(8, {{1928, 32}, {2728, 892}});
  // The opposite case: here the layout says x = 8 while the OS frame starts at 1928, and the
  // layout's value is the one to be listed.
  sw.w.insert(tiled, Position{{8, 32}}, Bounds{{800, 860}});
  sw.strip(9, 0, d2, {layout::Column(layout::Fullscren{full})}, true, true);
  sw.strip(1, 0, std::nullopt, {single(tiled)});

  const QueryState s = sw.extract();
  std::map<std::int32_t, std::optional<types::state::Frame>> listed;
  for (const auto& row : s.virtual_workspaces)
    for (const auto& w : row.windows) listed[w.window_id] = w.frame;
  // Width and height come from the corners: 3360 - 1920 = 1440 and 900 - 0 = 900.
  EXPECT_EQ(listed[7], (types::state::Frame{1920, 0, 1440, 900}));
  EXPECT_EQ(listed[8], (types::state::Frame{8, 32, 800, 860})) << "a tiled window is where the layout puts it";
  const auto set = sw.window_set();
  // The window set is checked as well, since both views have to make the same exception for full
  // screen.
  std::optional<types::state::Frame> in_set;
  for (const auto& display : set.displays)
    for (const auto& row : display.workspaces)
      for (const auto& column : row.columns)
        for (const auto& w : column.windows)
          if (w.id == 7) in_set = w.frame;
  EXPECT_EQ(in_set, (types::state::Frame{1920, 0, 1440, 900}));
}

// A window of the shown row whose top lies on the display's bottom guard line hangs there out of
// view, however wide: only the few points below the line show.
TEST(StateExtraction, AWindowHungFromTheGuardLineIsNotVisible) {
  StateWorld sw;
  const Entity d = sw.display(1, kScreen, true);
  // Without padding or Dock the usable area ends at the display's bottom.
  const std::int32_t guard = kScreen.max.y - layout::kBottomGuard;
  // Both windows are 800 wide and 1000 high and differ by one point in their top edge, so only the
  // guard line can explain the different results.
  const Entity above = sw.window(1, {{0, guard - 1}, {800, guard + 999}});
  const Entity on = sw.window(2, {{800, guard}, {1600, guard + 1000}});
  sw.strip(1, 0, d, {single(above), single(on)}, true);
  const QueryState s = sw.extract();
  ASSERT_EQ(s.virtual_workspaces.size(), 1u);
  ASSERT_EQ(s.virtual_workspaces[0].windows.size(), 2u);
  EXPECT_TRUE(s.virtual_workspaces[0].windows[0].visible) << "one point above the line";
  EXPECT_FALSE(s.virtual_workspaces[0].windows[1].visible) << "on the line";
}

TEST(StateExtraction, AMinimisedStripWindowKeepsItsDisplayButIsNotVisible) {
  StateWorld sw;
  const Entity d = sw.display(1, kScreen, true);
  // The frame lies fully inside the display and the row is the active one, so being minimised is
  // the only reason left for not being visible.
  const Entity a = sw.window(1, {{0, 25}, {800, 1080}}, Unmanaged::Minimized);
  sw.strip(1, 0, d, {single(a)}, true);
  const QueryState s = sw.extract();
  ASSERT_EQ(s.virtual_workspaces.size(), 1u);
  EXPECT_EQ(s.virtual_workspaces[0].windows,
            std::vector{StateWorld::shown(1, manager::IRect{{0, 25}, {800, 1080}}, 1, false, 0)});
}

TEST(StateExtraction, WithoutFloatingWindowsTheWindowServerIsNotAsked) {
  StateWorld sw;
  const Entity d = sw.display(1, kScreen, true);
  const Entity a = sw.window(1, {{0, 25}, {800, 1080}});
  sw.strip(1, 0, d, {single(a)}, true, true);
  sw.strip(2, 0, d, {}, false, true);
  // The expectation is set before either view is read. A query made for a row without floating
  // windows would fail the test, also for the empty row of space 2.
  EXPECT_CALL(*sw.manager, windows_in_workspace(_)).Times(0);
  sw.extract();
  sw.window_set();
}

TEST(StateExtraction, AFloatingWindowIsListedOnceAtTheEndOfTheShownRow) {
  StateWorld sw;
  const Entity d = sw.display(1, kScreen, true);
  const Entity a = sw.window(1, {{0, 25}, {800, 1080}});
  // The window is in no strip. Its space is known only from the window server's list, which is why
  // that list has to be asked for the shown row.
  const Entity f = sw.window(9, {{100, 100}, {500, 500}}, Unmanaged::Floating);
  sw.strip(4, 0, d, {single(a)}, true, true);
  // The second row of the same space is not shown, so it must not list the floating window again.
  sw.strip(4, 1, d);
  // Only the shown row of the space is asked; the window server also lists a strip window.
  EXPECT_CALL(*sw.manager, windows_in_workspace(4u))
      .Times(2)
      .WillRepeatedly(Return(Result<std::vector<manager::WindowId>>(std::vector<manager::WindowId>{9, 1})));
  (void)f;

  const QueryState s = sw.extract();
  // A floating window has no column, hence the empty last argument where strip windows pass their
  // column.
  WindowState floating = StateWorld::shown(9, manager::IRect{{100, 100}, {500, 500}}, 1, true, std::nullopt);
  floating.floating = true;
  ASSERT_EQ(s.virtual_workspaces.size(), 2u);
  // The server's list also contains window 1. It is skipped there because the strip already holds
  // it, and the floating window follows after the strip windows.
  EXPECT_EQ(s.virtual_workspaces[0].windows,
            (std::vector{StateWorld::shown(1, manager::IRect{{0, 25}, {800, 1080}}, 1, true, 0), floating}));
  // Both rows belong to space 4, and listing the floating window here too would make it appear
  // twice.
  EXPECT_TRUE(s.virtual_workspaces[1].windows.empty());

  const auto set = sw.window_set();
  ASSERT_EQ(set.displays.size(), 1u);
  ASSERT_EQ(set.displays[0].workspaces.size(), 2u);
  const auto& row = set.displays[0].workspaces[0];
  // The window set keeps floating windows in a list of their own next to the columns, while the
  // document puts them behind the strip windows of the row.
  ASSERT_EQ(row.floating.size(), 1u);
  EXPECT_EQ(row.floating[0].id, 9);
  EXPECT_TRUE(row.floating[0].floating);
  EXPECT_FALSE(row.floating[0].managed);
  EXPECT_TRUE(set.displays[0].workspaces[1].floating.empty());
}

TEST(StateExtraction, FocusOnlyCountsForOneFocusedWindowOnTheActiveRow) {
  struct Case {
    const char* name;
    std::vector<int> focused;  // indexes into {a on the active row, b on another space}
    std::optional<std::int32_t> active_focus;
    std::vector<bool> flags;  // a, b
  };
  // The second case separates the two notions of focus: window 2 carries its own focused flag, yet
  // the active state names no window because the active row does not hold it. With two markers
  // neither counts, and both flags stay false.
  const std::vector<Case> cases = {
      {"the active row's window", {0}, 1, {true, false}},
      {"a window on another space", {1}, std::nullopt, {false, true}},
      {"two focused markers", {0, 1}, std::nullopt, {false, false}},
  };
  for (const Case& c : cases) {
    StateWorld sw;
    const Entity d = sw.display(1, kScreen, true);
    const Entity a = sw.window(1, {{0, 25}, {800, 1080}});
    const Entity b = sw.window(2, {{0, 25}, {800, 1080}});
    sw.strip(1, 0, d, {single(a)}, true, true);
    sw.strip(2, 0, d, {single(b)}, false, true);
    for (int i : c.focused) sw.focus(i == 0 ? a : b);
    const QueryState s = sw.extract();
    EXPECT_EQ(s.active.focused_window_id, c.active_focus) << c.name;
    // The application's details must come and go together with the window id, so no bundle id may
    // remain when no window is named.
    EXPECT_EQ(s.active.focused_bundle_id.has_value(), c.active_focus.has_value()) << c.name;
    ASSERT_EQ(s.virtual_workspaces.size(), 2u);
    EXPECT_EQ(s.virtual_workspaces[0].windows.at(0).focused, c.flags[0]) << c.name;
    EXPECT_EQ(s.virtual_workspaces[1].windows.at(0).focused, c.flags[1]) << c.name;
    const auto set = sw.window_set();
    // The window set is less strict: it also names a focused window on another space, so the
    // second case gives 2 here and nothing in the document. Two markers give nothing in either
    // view.
    EXPECT_EQ(set.focused, c.active_focus ? c.active_focus : (c.flags[1] ? std::optional(2) : std::nullopt)) << c.name;
  }
}

// ---- The window set

TEST(WindowSetExtraction, DisplaysListTheirRowsByNumberAndKeepEmptyOnes) {
  StateWorld sw;
  // A notch of 32 is taller than the menu bar of 25, so the usable frame begins at 32 and is 1080
  // - 32 = 1048 high.
  const Entity d1 = sw.display(1, kScreen, true, 25, 32);
  sw.display(2, {{1920, 0}, {3840, 1080}});
  // Two spaces on display 1, met as 8/1, 3/1, 8/0, 3/0.
  sw.strip(8, 1, d1);
  sw.strip(3, 1, d1);
  sw.strip(8, 0, d1, {}, true);
  sw.strip(3, 0, d1);
  // A strip without a display is left out.
  sw.strip(9, 0, std::nullopt);
  const auto set = sw.window_set();
  // Display 2 has no strips and is still listed, with an empty list of rows.
  ASSERT_EQ(set.displays.size(), 2u);
  EXPECT_EQ(set.displays[0].frame, (types::state::Frame{0, 32, 1920, 1048}));
  EXPECT_TRUE(set.displays[0].active);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> rows;
  for (const auto& ws : set.displays[0].workspaces) rows.emplace_back(ws.number, ws.native_id);
  // Sorted by row number first, with both spaces mixed. Rows of equal number keep the order in
  // which they were met, so space 8 comes before space 3, unlike the state document, which sorts
  // by space.
  EXPECT_EQ(rows, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{1, 8}, {1, 3}, {2, 8}, {2, 3}}));
  EXPECT_TRUE(set.displays[0].workspaces[0].active);
  EXPECT_TRUE(set.displays[1].workspaces.empty());
  // Without a notch the menu bar alone is taken off: the frame starts at 25 and is 1080 - 25 =
  // 1055 high.
  EXPECT_EQ(set.displays[1].frame, (types::state::Frame{1920, 25, 1920, 1055}));
}

TEST(WindowSetExtraction, ColumnsKeepTheirKindWindowsAndWidth) {
  StateWorld sw;
  const Entity d = sw.display(1, kScreen, true);
  std::vector<Entity> w;
  for (manager::WindowId id = 1; id <= 8; ++id) w.push_back(sw.window(id, {{0, 25}, {400, 1080}}));
  // Windows 6 and 7 lack the layout components; window 8's application is gone.
  sw.w.remove<WidthRatio>(w[5]);
  sw.w.remove<WidthRatio>(w[6]);
  // A bare entity without an application component; a window below it cannot be described, so its
  // record is left out.
  const Entity orphan_parent = sw.w.spawn();
  sw.w.set_parent(w[7], orphan_parent);
  // Window 2 is the second tab. Its 0.75 must not appear in the result, because a column takes its
  // width from its first window.
  sw.w.insert(w[1], WidthRatio{0.75});
  sw.strip(1, 0, d,
           {layout::Column(layout::Tabs{{w[0], w[1]}}),
            layout::Column(layout::Stack{{layout::StackItem(layout::Tabs{{w[2], w[3]}}),
                                          layout::StackItem(layout::Single{w[4]})}}),
            layout::Column(layout::Stack{{layout::StackItem(layout::Single{w[5]}), layout::StackItem(layout::Single{w[6]})}}),
            layout::Column(layout::Fullscren{w[7]})},
           true);
  const auto set = sw.window_set();
  const auto& columns = set.displays[0].workspaces[0].columns;
  // Four columns go in and three come out: a column whose only window was dropped does not stay
  // behind empty. The loop below also needs this check before it indexes the columns.
  ASSERT_EQ(columns.size(), 3u) << "the column of the window without an application is dropped";
  struct Expected {
    ColumnKind kind;
    std::vector<std::int32_t> ids;
    double width_ratio;
  };
  // The stack with nested tabs is flattened into 3, 4, 5 from top to bottom. The last column shows
  // the fallback width of 1.0, as neither of its windows has a WidthRatio, and that both are
  // listed all the same.
  const std::vector<Expected> expected = {
      {ColumnKind::Tabs, {1, 2}, 0.5}, {ColumnKind::Stack, {3, 4, 5}, 0.5}, {ColumnKind::Stack, {6, 7}, 1.0}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(columns[i].kind, expected[i].kind) << i;
    std::vector<std::int32_t> ids;
    for (const auto& rec : columns[i].windows) ids.push_back(rec.id);
    EXPECT_EQ(ids, expected[i].ids) << i;
    EXPECT_EQ(columns[i].width_ratio, expected[i].width_ratio) << i;
    EXPECT_EQ(columns[i].selected, 0u) << i;
  }
}

TEST(WindowSetExtraction, FloatingAndMinimisedWindowsInColumns) {
  StateWorld sw;
  const Entity d = sw.display(1, kScreen, true);
  const Entity floating = sw.window(1, {{0, 25}, {400, 1080}}, Unmanaged::Floating);
  const Entity minimised = sw.window(2, {{400, 25}, {800, 1080}}, Unmanaged::Minimized);
  const Entity plain = sw.window(3, {{800, 25}, {1200, 1080}});
  // The floating window is still placed in a column of its own.
  sw.strip(1, 0, d, {single(floating), layout::Column(layout::Tabs{{minimised, plain}})}, true);
  // The server names the floating window too, so it could reach the result twice: once from its
  // column and once from this list.
  ON_CALL(*sw.manager, windows_in_workspace(_))
      .WillByDefault(Return(Result<std::vector<manager::WindowId>>(std::vector<manager::WindowId>{1})));
  const auto set = sw.window_set();
  const auto& row = set.displays[0].workspaces[0];
  // The column that held only the floating window is gone, so the tabs are now at index 0.
  ASSERT_EQ(row.columns.size(), 1u);
  ASSERT_EQ(row.columns[0].windows.size(), 2u);
  const auto& min_rec = row.columns[0].windows[0];
  EXPECT_EQ(min_rec.id, 2);
  // Minimised and floating windows are both unmanaged but are treated differently: a minimised one
  // keeps its place in the column and only a floating one is moved out.
  EXPECT_FALSE(min_rec.floating);
  EXPECT_FALSE(min_rec.managed);
  EXPECT_FALSE(min_rec.visible);
  EXPECT_TRUE(row.columns[0].windows[1].managed);
  EXPECT_TRUE(row.columns[0].windows[1].visible);
  // The strip holds it, so the window server's id adds no second record.
  ASSERT_EQ(row.floating.size(), 1u);
  EXPECT_EQ(row.floating[0].id, 1);
  EXPECT_TRUE(row.floating[0].floating);
  EXPECT_FALSE(row.floating[0].managed);
}

TEST(WindowSetExtraction, TheFocusedWindowOnAHiddenRowIsStillFocused) {
  StateWorld sw;
  const Entity d = sw.display(1, kScreen, true);
  const Entity a = sw.window(1, {{0, 25}, {800, 1080}});
  // Lies wholly left of the display and belongs to a row that is neither active nor selected, so
  // it is out of view for two reasons.
  const Entity hidden = sw.window(2, {{-5000, 25}, {-4200, 1080}});
  sw.strip(1, 0, d, {single(a)}, true, true);
  sw.strip(1, 1, d, {single(hidden)});
  sw.focus(hidden);
  const auto set = sw.window_set();
  // The focus is taken from the marker alone and does not depend on visibility: the record is
  // focused and not visible at the same time.
  EXPECT_EQ(set.focused, 2);
  const auto& rec = set.displays[0].workspaces[1].columns[0].windows[0];
  EXPECT_TRUE(rec.focused);
  EXPECT_FALSE(rec.visible);
  EXPECT_FALSE(set.displays[0].workspaces[0].columns[0].windows[0].focused);
}

}  // namespace
}  // namespace drovik::ecs::state::query_test
