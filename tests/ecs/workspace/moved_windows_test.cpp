// Windows found on a newly shown space that the rows file elsewhere: one window or tab group is
// taken into the active row directly, several from one row go through the migration; windows
// nobody knows are asked for once (and the memory of them stays bounded); windows that vanished
// without a report are destroyed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ecs/display/display_events.h"
#include "ecs/workspace/display_changes.h"
#include "ecs/workspace/markers.h"
#include "ecs/focus_world.h"
#include "log/filter.h"
#include "log/setup.h"
#include "support/printers.h"

namespace drovik::ecs::workspace::moved_windows_test {
namespace {

using ::testing::Return;
using layout::Column;
using layout::Single;
using layout::Stack;
using layout::Tabs;
using testing::FakeApp;
using testing::FakeWin;
using testing::FocusWorld;
using world::Entity;
using namespace std::chrono_literals;

using Ids = std::vector<manager::WindowId>;

// Space 1's row 0 is active; space 2's row 0 holds window x (id 9). Windows a..e have ids 1..5.
struct Moves {
  Moves() {
    second = fw.add_strip(2, 0, false);
    fw.edit(second).columns = {Single{x.entity}};
    fw.w.insert(second, SelectedVirtualMarker{});
    fw.frame();
  }
  void listed(std::uint64_t space, Ids ids) {
    ON_CALL(*fw.wm, windows_in_workspace(space)).WillByDefault(Return(Result<Ids>(std::move(ids))));
  }
  // The user switches to the row.
  void activate(Entity row) {
    fw.w.insert(row, ActiveWorkspaceMarker{});
    fw.frame();
  }
  std::vector<Entity> rows(std::uint64_t space) {
    std::vector<std::pair<std::uint32_t, Entity>> found;
    for (const auto& [e, s] : fw.w.query<Entity, world::Ref<layout::LayoutStrip>>())
      if (s->id == space) found.emplace_back(s->virtual_index, e);
    std::sort(found.begin(), found.end());
    std::vector<Entity> out;
    for (const auto& [i, e] : found) out.push_back(e);
    return out;
  }
  std::deque<Column> columns(Entity row) { return fw.strip_of(row).columns; }
  bool known(manager::WindowId id) {
    for (const auto& [w] : fw.w.query<world::Ref<manager::windows::Window>>())
      if (w.get()->id() == id) return true;
    return false;
  }
  // Display 2 (right of display 1) shows space 3, whose row holds the window, at `frame` as the
  // daemon knows it.
  void on_display_two(const FakeWin& win, manager::IRect frame) {
    manager::display::Display info = FocusWorld::display_info();
    info.id = 2;
    info.bounds = {{1920, 0}, {3840, 1080}};
    const Entity row = fw.add_strip(3, 0, false, fw.w.spawn(info));
    fw.edit(row).columns = {Single{win.entity}};
    {
      std::lock_guard lock(win.state->mutex);
      win.state->os_frame = frame;
    }
    (void)fw.w.get_mut<manager::windows::Window>(win.entity)->bypass_change_detection()->update_frame();
  }
  void offered(manager::WindowId id) {
    std::lock_guard lock(app.state->mutex);
    app.state->windows.push_back(std::make_shared<test_support::FakeWindowState>(id));
  }

  FocusWorld fw;
  FakeApp app = fw.application(100);
  FakeWin a = fw.window(app, 1);
  FakeWin b = fw.window(app, 2);
  FakeWin c = fw.window(app, 3);
  FakeWin d = fw.window(app, 4);
  FakeWin x = fw.window(app, 9);
  Entity second;
};

TEST(DetectMovedWindows, Table) {
  struct Case {
    const char* name;
    std::function<void(Moves&)> arrange;
    Ids listed;  // on space 2
    // Space 1's row 0 and space 2's rows afterwards.
    std::function<std::deque<Column>(Moves&)> first;
    std::function<std::vector<std::deque<Column>>(Moves&)> target;
    bool logged = false;  // "Window {} moved to workspace 2."
  };
  const Case cases[] = {
      {"one window joins the active row at its end",
       [](Moves& m) { m.fw.edit(m.fw.strip).columns = {Single{m.a.entity}, Single{m.b.entity}}; },
       {9, 2},
       [](Moves& m) { return std::deque<Column>{Single{m.a.entity}}; },
       [](Moves& m) { return std::vector<std::deque<Column>>{{Single{m.x.entity}, Single{m.b.entity}}}; },
       true},
      {"a window of a stack: the stack collapses",
       [](Moves& m) {
         m.fw.edit(m.fw.strip).columns = {Single{m.a.entity}, Stack{{Single{m.b.entity}, Single{m.c.entity}}}};
       },
       {2},
       [](Moves& m) { return std::deque<Column>{Single{m.a.entity}, Single{m.c.entity}}; },
       [](Moves& m) { return std::vector<std::deque<Column>>{{Single{m.x.entity}, Single{m.b.entity}}}; },
       true},
      {"a whole tab group moves directly as one tabbed column",
       [](Moves& m) {
         m.fw.edit(m.fw.strip).columns = {Single{m.a.entity}, Tabs{{m.b.entity, m.c.entity}}};
       },
       {3, 2},
       [](Moves& m) { return std::deque<Column>{Single{m.a.entity}}; },
       [](Moves& m) {
         return std::vector<std::deque<Column>>{{Single{m.x.entity}, Tabs{{m.b.entity, m.c.entity}}}};
       },
       true},
      {"two windows of one row go through the migration into a new row",
       [](Moves& m) {
         m.fw.edit(m.fw.strip).columns = {Single{m.a.entity}, Single{m.b.entity}, Single{m.c.entity}};
       },
       {1, 3},
       [](Moves& m) { return std::deque<Column>{Single{m.b.entity}}; },
       [](Moves& m) {
         return std::vector<std::deque<Column>>{{Single{m.x.entity}}, {Single{m.a.entity}, Single{m.c.entity}}};
       }},
      {"a window of a full-screen strip stays",
       [](Moves& m) {
         const Entity full = m.fw.add_strip(7, 0, false);
         m.fw.edit(full) = layout::LayoutStrip::fullscreen(7, m.d.entity);
         m.fw.w.insert(full, NativeFullscreenMarker{m.fw.strip, 1, 0});
         m.fw.edit(m.fw.strip).columns = {Single{m.a.entity}};
       },
       {4},
       [](Moves& m) { return std::deque<Column>{Single{m.a.entity}}; },
       [](Moves& m) { return std::vector<std::deque<Column>>{{Single{m.x.entity}}}; }},
      {"an orphaned active row takes several windows of one row directly",
       [](Moves& m) {
         m.fw.w.remove_parent(m.second);
         m.fw.edit(m.fw.strip).columns = {Single{m.a.entity}, Single{m.b.entity}, Single{m.c.entity}};
       },
       {1, 3},
       [](Moves& m) { return std::deque<Column>{Single{m.b.entity}}; },
       [](Moves& m) {
         return std::vector<std::deque<Column>>{{Single{m.x.entity}, Single{m.a.entity}, Single{m.c.entity}}};
       },
       true},
      {"a window of a row on display 2 that lies there, as the daemon knows it, waits for the report that "
       "filed it here",
       [](Moves& m) { m.on_display_two(m.d, {{2000, 25}, {2700, 625}}); },
       {9, 4},
       [](Moves&) { return std::deque<Column>{}; },
       [](Moves& m) { return std::vector<std::deque<Column>>{{Single{m.x.entity}}}; }},
      {"... and one on no display",
       [](Moves& m) { m.on_display_two(m.d, {{2000, 1085}, {2700, 1685}}); },
       {9, 4},
       [](Moves&) { return std::deque<Column>{}; },
       [](Moves& m) { return std::vector<std::deque<Column>>{{Single{m.x.entity}}}; }},
      {"a window of a row on display 2 known to lie on display 1 joins the active row",
       [](Moves& m) { m.on_display_two(m.d, {{100, 25}, {800, 625}}); },
       {9, 4},
       [](Moves&) { return std::deque<Column>{}; },
       [](Moves& m) { return std::vector<std::deque<Column>>{{Single{m.x.entity}, Single{m.d.entity}}}; },
       true},
      {"a pending display reconciliation moves nothing",
       [](Moves& m) {
         m.fw.edit(m.fw.strip).columns = {Single{m.a.entity}, Single{m.b.entity}};
         m.fw.w.insert_resource(display::DisplayReconcileState{world::Timer(350ms), true, 3});
       },
       {2},
       [](Moves& m) { return std::deque<Column>{Single{m.a.entity}, Single{m.b.entity}}; },
       [](Moves& m) { return std::vector<std::deque<Column>>{{Single{m.x.entity}}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture(*log::Filter::parse("drovik::ecs::workspace=debug"));
    Moves m;
    c.arrange(m);
    m.listed(2, c.listed);
    m.activate(m.second);
    EXPECT_EQ(m.columns(m.fw.strip), c.first(m));
    const std::vector<Entity> rows = m.rows(2);
    const std::vector<std::deque<Column>> want = c.target(m);
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(m.columns(rows[i]), want[i]) << "row " << i;
    EXPECT_EQ(capture.text().find("moved to workspace 2.") != std::string::npos, c.logged) << capture.text();
  }
}

// Display 1 shows space 1's row 0 (windows a, b; a focused) and row 0 of space 2 parked beside
// it (window c); display 2 (1440 x 900, right of display 1) shows space 3 (window x).
struct Reports {
  Reports() {
    manager::display::Display info = FocusWorld::display_info();
    info.id = 2;
    info.bounds = {{1920, 0}, {3360, 900}};
    second_display = fw.w.spawn(info);
    third = fw.add_strip(3, 0, false, second_display);
    fw.w.insert(third, SelectedVirtualMarker{});
    other = fw.add_strip(2, 0, false);
    fw.edit(fw.strip).columns = {Single{a.entity}, Single{b.entity}};
    fw.edit(third).columns = {Single{x.entity}};
    fw.edit(other).columns = {Single{c.entity}};
    fw.w.insert(a.entity, FocusedMarker{});
    ON_CALL(*fw.wm, active_display_space(1)).WillByDefault(Return(Result<std::uint64_t>(1)));
    ON_CALL(*fw.wm, active_display_space(2)).WillByDefault(Return(Result<std::uint64_t>(3)));
    fw.frame();
  }
  void listed(std::uint64_t space, Ids ids) {
    ON_CALL(*fw.wm, windows_in_workspace(space)).WillByDefault(Return(Result<Ids>(std::move(ids))));
  }
  // The user drops the window with its top-left corner there.
  void drag(const FakeWin& win, IVec2 to) {
    {
      std::lock_guard lock(win.state->mutex);
      const IVec2 size = win.state->os_frame.size();
      win.state->os_frame = {to, {to.x + size.x, to.y + size.y}};
    }
    fw.send(events::Event::WindowMoved{win.id});
    fw.frame();
    fw.frame();
  }
  std::deque<Column> columns(Entity row) { return fw.strip_of(row).columns; }

  FocusWorld fw;
  FakeApp app = fw.application(100);
  FakeWin a = fw.window(app, 1, {{0, 25}, {900, 1080}});
  FakeWin b = fw.window(app, 2, {{900, 25}, {1800, 1080}});
  FakeWin c = fw.window(app, 3, {{0, 25}, {900, 1080}});
  FakeWin x = fw.window(app, 9, {{1920, 25}, {2820, 900}});
  Entity second_display;
  Entity third;
  Entity other;
};

TEST(FollowReportedWindowMoves, ADraggedWindowJoinsTheRowItsNewDisplayShows) {
  struct Case {
    const char* name;
    bool drag_focused;  // a, else b
    IVec2 to;
    Ids on_third;
    bool joins;
  };
  const Case cases[] = {
      {"the focused window, listed on display 2's space", true, {2100, 100}, {9, 1}, true},
      {"a window without the focus", false, {2100, 100}, {9, 2}, true},
      {"the OS still lists it on its own space", true, {2100, 100}, {9}, false},
      {"moved within its own display", true, {300, 100}, {9, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reports r;
    r.listed(3, c.on_third);
    const FakeWin& moved = c.drag_focused ? r.a : r.b;
    const FakeWin& stays = c.drag_focused ? r.b : r.a;
    r.drag(moved, c.to);
    if (c.joins) {
      EXPECT_EQ(r.columns(r.third), (std::deque<Column>{Single{r.x.entity}, Single{moved.entity}}));
      EXPECT_EQ(r.columns(r.fw.strip), std::deque<Column>{Single{stays.entity}});
    } else {
      EXPECT_EQ(r.columns(r.third), std::deque<Column>{Single{r.x.entity}});
      EXPECT_EQ(r.columns(r.fw.strip), (std::deque<Column>{Single{r.a.entity}, Single{r.b.entity}}));
    }
    // The focus stays on a; its row and display are the active ones.
    EXPECT_EQ(r.fw.focused(), std::vector<Entity>{r.a.entity});
    const Entity focus_row = c.joins && c.drag_focused ? r.third : r.fw.strip;
    EXPECT_TRUE(r.fw.w.has<ActiveWorkspaceMarker>(focus_row));
    EXPECT_EQ(r.fw.w.has<ActiveDisplayMarker>(r.second_display), c.joins && c.drag_focused);
  }
}

// A window of another row dropped on the display whose row the user swipes joins that row once the
// swipe ends: its report, held through the swipe, is followed with the frame the window has then.
TEST(FollowReportedWindowMoves, AWindowDroppedWhileTheUserSwipesJoinsItsNewRowWhenTheSwipeEnds) {
  Reports r;
  r.listed(1, {1, 2, 9});
  r.fw.w.insert(r.fw.strip, Scrolling{{}, 0, 0, true});
  r.fw.frame();
  r.drag(r.x, {300, 100});
  EXPECT_EQ(r.columns(r.third), std::deque<Column>{Single{r.x.entity}});
  r.fw.w.get_mut<Scrolling>(r.fw.strip)->get_mut().user_swiping = false;
  r.fw.frame();
  r.fw.frame();
  EXPECT_EQ(r.columns(r.fw.strip), (std::deque<Column>{Single{r.a.entity}, Single{r.b.entity}, Single{r.x.entity}}));
  EXPECT_TRUE(r.columns(r.third).empty());
}

TEST(FollowReportedWindowMoves, AFocusedWindowTheOSShowsOnItsDisplaysSpaceJoinsItsRow) {
  Reports r;
  r.listed(1, {1, 2, 3});
  r.fw.report_focus(3);
  r.fw.frame();
  r.fw.frame();
  EXPECT_EQ(r.columns(r.fw.strip), (std::deque<Column>{Single{r.a.entity}, Single{r.b.entity}, Single{r.c.entity}}));
  EXPECT_TRUE(r.columns(r.other).empty());
}

// A window its application moves about display 1 while its row is parked behind the shown one
// goes back to the row's place: each time while its application moves it now and then, but only
// a few times while the application keeps moving it; the reports of the daemon's own moves do not
// count.
TEST(FollowReportedWindowMoves, AWindowItsApplicationKeepsMovingIsPutBackAFewTimes) {
  Reports r;
  const Entity parked = r.fw.add_strip(1, 1, false);
  r.fw.w.insert(parked, PreviousStripPosition{{0, 1070}, std::nullopt});
  r.fw.edit(r.fw.strip).columns = {Single{r.a.entity}};
  r.fw.edit(parked).columns = {Single{r.b.entity}};
  r.fw.frame();
  // One report of the window at `corner`, a frame 200 ms later; whether it is put back.
  const auto report = [&](IVec2 corner) {
    {
      std::lock_guard lock(r.b.state->mutex);
      r.b.state->os_frame = {corner, {corner.x + 900, corner.y + 1055}};
    }
    r.fw.send(events::Event::WindowMoved{r.b.id});
    const world::Tick before = r.fw.w.change_tick();
    r.fw.frame(200ms);
    world::Query<Entity, world::Changed<LayoutPosition>> placed(r.fw.w.entities(), r.fw.w.stores(), before,
                                                                r.fw.w.change_tick());
    return placed.contains(r.b.entity);
  };
  std::vector<bool> put_back;
  for (int move = 0; move < 6; ++move) {
    put_back.push_back(report({600 + 20 * (move % 2), 150}));
    // The report of the put-back itself, the window where the world has it.
    const IVec2 place = *r.fw.w.get<Position>(r.b.entity);
    EXPECT_TRUE(report(place)) << move;
  }
  EXPECT_EQ(put_back, (std::vector<bool>{true, true, true, false, false, false}));
  // Once the application has left it alone for a while, a move is put back again.
  r.fw.frame(2s);
  EXPECT_TRUE(report({640, 150}));
}

// The application moves b, of the shown row, about display 1: out of view, it waits and goes back
// where it waits; in view, it is left where its application put it while it lies wholly on the
// display, and goes back into its column once it reaches past an edge that no display adjoins.
TEST(FollowReportedWindowMoves, AWindowOutOfViewThatItsApplicationMovesGoesBack) {
  struct Case {
    const char* name;
    bool out_of_view;
    manager::IRect frame;
    bool put_back;
  };
  const Case cases[] = {
      {"out of view", true, {{600, 150}, {1500, 1000}}, true},
      {"in view, on the display", false, {{600, 25}, {1500, 1080}}, false},
      {"in view, past the display's bottom", false, {{600, 150}, {1500, 1205}}, true},
      {"in view, past the display's left edge", false, {{-100, 25}, {800, 1080}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reports r;
    if (c.out_of_view) r.fw.w.insert(r.b.entity, layout::WaitingMarker{});
    r.fw.frame();
    {
      std::lock_guard lock(r.b.state->mutex);
      r.b.state->os_frame = c.frame;
    }
    r.fw.send(events::Event::WindowMoved{r.b.id});
    const world::Tick before = r.fw.w.change_tick();
    r.fw.frame();
    world::Query<Entity, world::Changed<LayoutPosition>> placed(r.fw.w.entities(), r.fw.w.stores(), before,
                                                                r.fw.w.change_tick());
    EXPECT_EQ(placed.contains(r.b.entity), c.put_back);
    EXPECT_EQ(r.columns(r.fw.strip), (std::deque<Column>{Single{r.a.entity}, Single{r.b.entity}}));
  }
}

// The application moves b across the edge to display 2, which lists it on its shown space: the
// larger part of it on display 2, it joins that display's row; with the larger part still on
// display 1, whatever display its centre is over, it goes back into its column.
TEST(FollowReportedWindowMoves, AWindowIsOnTheDisplayThatHoldsTheLargerPartOfIt) {
  struct Case {
    const char* name;
    manager::IRect frame;
    bool joins;
  };
  const Case cases[] = {
      {"most of it on display 2", {{1500, 100}, {2400, 900}}, true},
      // Its centre, at x 1930, is over display 2; its larger part (480 by 1055 px, against 500
      // by 875) is on display 1.
      {"most of it on display 1", {{1440, 25}, {2420, 1080}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reports r;
    r.listed(3, {9, 2});
    {
      std::lock_guard lock(r.b.state->mutex);
      r.b.state->os_frame = c.frame;
    }
    r.fw.send(events::Event::WindowMoved{r.b.id});
    r.fw.frame();
    r.fw.frame();
    EXPECT_EQ(r.columns(r.third).size(), c.joins ? 2u : 1u);
    EXPECT_EQ(r.fw.strip_of(r.fw.strip).contains(r.b.entity), !c.joins);
  }
}

// Windows of display 2's row (x, y, z) that the OS moves onto display 1, where a's row has the
// focus: taken in at the row's end, they leave the focus where the user's swipe left it. Each
// leaves a gap in display 2's row, laid out again around the window beside it while that window
// is still there; one that joined display 1's row meanwhile asks nothing of the row it joined.
TEST(FollowReportedWindowMoves, WindowsTakenInOneAfterAnotherLeaveTheFocusWhereTheSwipeLeftIt) {
  struct Case {
    const char* name;
    // The windows reported moved, in the frames they are reported in.
    std::vector<std::vector<int>> frames;
    // The window left in display 2's row, laid out again.
    std::optional<int> left_behind;
  };
  enum { X, Y, Z };
  const Case cases[] = {
      {"all of them in one frame", {{X, Y, Z}}, std::nullopt},
      {"one in each frame", {{X}, {Y}, {Z}}, std::nullopt},
      {"the first two in one frame", {{X, Y}}, Z},
      {"the last two in one frame", {{Y, Z}}, X},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reports r;
    const FakeWin y = r.fw.window(r.app, 10, {{2100, 25}, {3000, 900}});
    const FakeWin z = r.fw.window(r.app, 11, {{2200, 25}, {3100, 900}});
    const FakeWin* const moved[] = {&r.x, &y, &z};
    r.fw.edit(r.third).columns = {Single{r.x.entity}, Single{y.entity}, Single{z.entity}};
    r.listed(1, {1, 2, 9, 10, 11});
    r.fw.frame();
    // No layout stage here takes the requests of the set-up away.
    for (const Entity e : {r.a.entity, r.x.entity, y.entity, z.entity}) r.fw.w.remove<ReshuffleAroundMarker>(e);
    for (const auto& frame : c.frames) {
      for (const int each : frame) {
        const FakeWin& win = *moved[each];
        {
          std::lock_guard lock(win.state->mutex);
          win.state->os_frame = {{win.state->os_frame.min.x - 1920, 25}, {win.state->os_frame.max.x - 1920, 900}};
        }
        r.fw.send(events::Event::WindowMoved{win.id});
      }
      r.fw.frame();
    }
    const ReshuffleAroundMarker* around_focus = r.fw.w.get<ReshuffleAroundMarker>(r.a.entity);
    ASSERT_NE(around_focus, nullptr);
    EXPECT_TRUE(around_focus->keep_out_of_view);
    if (c.left_behind) {
      EXPECT_TRUE(r.fw.w.has<ReshuffleAroundMarker>(moved[*c.left_behind]->entity));
    }
  }
}

TEST(DetectMovedWindows, UnknownWindowsTheApplicationListsAreSpawned) {
  Moves m;
  m.offered(21);
  m.listed(2, {9, 20, 21});
  m.activate(m.second);
  // 21 is listed by the application and spawned; 20 nobody knows, and it is remembered.
  EXPECT_TRUE(m.known(21));
  EXPECT_FALSE(m.known(20));
}

TEST(DetectMovedWindows, ARememberedUnknownWindowIsNotAskedForAgain) {
  Moves m;
  m.listed(2, {9, 20});
  m.activate(m.second);
  m.offered(20);
  m.activate(m.fw.strip);
  m.activate(m.second);
  EXPECT_FALSE(m.known(20));
}

TEST(DetectMovedWindows, UnknownWindowsAreRetriedDuringAReconciliation) {
  Moves m;
  m.fw.w.insert_resource(display::DisplayReconcileState{world::Timer(350ms), true, 3});
  m.offered(21);
  m.listed(2, {21});
  m.activate(m.second);
  EXPECT_TRUE(m.known(21));
}

TEST(DetectMovedWindows, AFullMemoryOfUnknownWindowsIsForgotten) {
  Moves m;
  Ids many;
  for (manager::WindowId id = 1000; id < 1000 + static_cast<manager::WindowId>(UnresolvedWindows::kLimit); ++id)
    many.push_back(id);
  m.listed(2, many);
  m.activate(m.second);
  // Remembered: not asked again even once the application lists it.
  m.offered(1000);
  m.listed(2, {1000});
  m.activate(m.fw.strip);
  m.activate(m.second);
  EXPECT_FALSE(m.known(1000));

  // One more unknown id fills the memory beyond its bound: it is forgotten, and the next
  // activation asks for 1000 again.
  m.listed(2, {5000});
  m.activate(m.fw.strip);
  m.activate(m.second);
  m.listed(2, {1000});
  m.activate(m.fw.strip);
  m.activate(m.second);
  EXPECT_TRUE(m.known(1000));
}

TEST(DetectMovedWindows, AnUnreadableSpaceIsReported) {
  log::Capture capture(*log::Filter::parse("drovik::ecs::workspace=warn"));
  Moves m;
  m.fw.edit(m.fw.strip).columns = {Single{m.a.entity}, Single{m.b.entity}};
  ON_CALL(*m.fw.wm, windows_in_workspace(2)).WillByDefault([] { return Result<Ids>(fail(Error::generic("gone"))); });
  m.activate(m.second);
  EXPECT_THAT(capture.text(), ::testing::HasSubstr("unable to get windows in the current workspace: "));
  EXPECT_EQ(m.columns(m.fw.strip).size(), 2u);
}

TEST(CleanupUnorderedWindows, Table) {
  struct Case {
    const char* name;
    bool tabbed;
    bool unordered;
    bool alive;
    bool destroyed;
  };
  const Case cases[] = {
      {"unordered and dead", false, true, false, true},
      {"unordered but still answering", false, true, true, false},
      {"ordered", false, false, false, false},
      {"in a tab group", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusWorld fw;
    const FakeApp app = fw.application(100);
    const FakeWin a = fw.window(app, 1);
    const FakeWin b = fw.window(app, 2);
    if (c.tabbed) {
      fw.edit(fw.strip).columns = {Tabs{{a.entity, b.entity}}};
    } else {
      fw.edit(fw.strip).columns = {Single{a.entity}, Single{b.entity}};
    }
    ON_CALL(*fw.wm, window_is_unordered(1)).WillByDefault(Return(c.unordered));
    {
      std::lock_guard lock(a.state->mutex);
      a.state->alive = c.alive;
    }
    fw.frame();
    std::uint64_t cursor = 0;
    {
      world::MessageCursor<events::Event> skip(fw.w.message_store<events::Event>(), cursor);
      while (skip.next()) {
      }
    }
    fw.frame(1s);
    int destroyed = 0;
    world::MessageCursor<events::Event> reader(fw.w.message_store<events::Event>(), cursor);
    while (const events::Event* e = reader.next())
      if (const auto* gone = e->get_if<events::Event::WindowDestroyed>()) {
        EXPECT_EQ(gone->window_id, 1);
        EXPECT_EQ(gone->source, events::DestroySource::Accessibility);
        ++destroyed;
      }
    EXPECT_EQ(destroyed, c.destroyed ? 1 : 0);
  }
}

// An application moves a window away from its place six times 250 ms apart, then stops: the first
// three moves are put back, the others not, and once a second has passed without a move the
// window is put back a last time, once; its next move starts the count afresh. A window whose
// put-backs were not spent is in place already, and is just forgotten.
TEST(PutBacks, ThreeThenOnceMoreWhenTheMovesStop) {
  world::World w;
  const Entity kept = w.spawn_empty();
  const Entity once = w.spawn_empty();
  PutBacks put_backs;
  std::vector<bool> made;
  world::Duration now{};
  EXPECT_TRUE(put_backs.attempt(once, now));
  for (int move = 0; move < 6; ++move, now += 250ms) made.push_back(put_backs.attempt(kept, now));
  EXPECT_THAT(made, ::testing::ElementsAre(true, true, true, false, false, false));
  const world::Duration last = now - 250ms;
  EXPECT_TRUE(put_backs.has_input());
  EXPECT_THAT(put_backs.rested(last + PutBacks::kPause), ::testing::IsEmpty());
  EXPECT_THAT(put_backs.rested(last + PutBacks::kPause + 1ms), ::testing::ElementsAre(kept));
  EXPECT_FALSE(put_backs.has_input());
  EXPECT_THAT(put_backs.rested(last + 5s), ::testing::IsEmpty());
  EXPECT_TRUE(put_backs.attempt(kept, last + 5s));
}

}  // namespace
}  // namespace drovik::ecs::workspace::moved_windows_test
