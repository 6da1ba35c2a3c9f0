// Rows of a native space: showing one row and parking the others, the row-number flash, reaping,
// the row commands (one per frame, none lost in a burst), moving windows between rows,
// renumbering clashing rows, following native space changes and full screen, and the display
// properties.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "config/loader.h"
#include "ecs/display/display_events.h"
#include "ecs/workspace/systems.h"
#include "ecs/focus_world.h"
#include "log/filter.h"
#include "log/setup.h"

namespace drovik::ecs::workspace::workspace_rows_test {
namespace {

using ::testing::Return;
using testing::FakeApp;
using testing::FakeWin;
using testing::FocusWorld;
using types::commands::Command;
using types::commands::Direction;
using types::commands::MoveFocus;
using types::commands::Operation;
using world::Entity;

config::Config with_options(const char* toml) { return config::Config(config::load_inner_config(toml).value()); }

// Space 1 with row 0 shown (windows a, b) and row 1 parked (window c); the display's current
// space is 1.
struct Rows {
  explicit Rows(config::Config config = config::Config()) : fw(std::move(config)) {
    ON_CALL(*fw.wm, active_display_space(::testing::_)).WillByDefault(Return(Result<std::uint64_t>(1)));
    row1 = fw.add_strip(1, 1, false);
    fw.edit(fw.strip).columns = {layout::Single{a.entity}, layout::Single{b.entity}};
    fw.edit(row1).columns = {layout::Single{c.entity}};
    place(a, 0, 800);
    place(b, 800, 800);
    fw.w.insert(row1, PreviousStripPosition{{0, 25}, c.entity}, Position{{1910, 1070}});
    fw.frame();
  }
  void place(const FakeWin& win, std::int32_t x, std::int32_t width) {
    fw.w.insert(win.entity, Position{{x, 25}}, Bounds{{width, 1055}}, LayoutPosition{{x, 0}});
  }
  void activate(Entity row) {
    fw.w.insert(row, ActiveWorkspaceMarker{});
    fw.frame();
  }
  // Display 1 goes to full-screen space 50, which the OS lists with b (window 2) in it: the
  // full-screen strip made for it, if any.
  std::optional<Entity> enter_full_screen() {
    ON_CALL(*fw.wm, active_display_space(1)).WillByDefault(Return(Result<std::uint64_t>(50)));
    ON_CALL(*fw.wm, is_fullscreen_space(1)).WillByDefault(Return(true));
    ON_CALL(*fw.wm, windows_in_workspace(50))
        .WillByDefault(Return(Result<std::vector<manager::WindowId>>(std::vector<manager::WindowId>{2})));
    using Listing = std::vector<std::pair<manager::display::Display, std::vector<std::uint64_t>>>;
    ON_CALL(*fw.wm, present_displays()).WillByDefault(Return(Listing{{FocusWorld::display_info(), {1, 50}}}));
    fw.send(events::Event::SpaceChanged{});
    fw.frame();
    std::optional<Entity> full;
    for (const auto& [e] : fw.w.query<Entity, world::With<NativeFullscreenMarker>>()) full = e;
    return full;
  }
  IVec2 position(Entity e) { return *fw.w.get<Position>(e); }
  std::optional<PreviousStripPosition> parked(Entity row) {
    const auto* p = fw.w.get<PreviousStripPosition>(row);
    return p ? std::optional<PreviousStripPosition>(*p) : std::nullopt;
  }
  std::vector<std::string> flashes() {
    std::vector<std::string> out;
    for (const auto& [m] : fw.w.query<world::Ref<FlashMessage>>()) out.push_back(m->text);
    return out;
  }
  void command(Operation op) {
    // Built in place: GCC 12 at -O3 warns falsely on moving a whole command variant here.
    events::Event event;
    event.value.emplace<events::Event::Command>().command.value.emplace<Command::Window>(std::move(op));
    fw.send(std::move(event));
  }
  std::vector<std::uint32_t> rows_of(std::uint64_t space) {
    std::vector<std::uint32_t> out;
    for (const auto& [s] : fw.w.query<world::Ref<layout::LayoutStrip>>())
      if (s->id == space) out.push_back(s->virtual_index);
    return out;
  }
  std::optional<std::uint32_t> active_row() {
    for (const auto& [s] : fw.w.query<world::Ref<layout::LayoutStrip>, world::With<ActiveWorkspaceMarker>>())
      return s->virtual_index;
    return std::nullopt;
  }

  FocusWorld fw;
  FakeApp app = fw.application(100);
  FakeWin a = fw.window(app, 1);
  FakeWin b = fw.window(app, 2);
  FakeWin c = fw.window(app, 3);
  Entity row1;
};

TEST(ShowActiveWorkspace, ParksTheShownRowAndBringsBackTheSavedOne) {
  Rows r;
  r.fw.w.insert(r.a.entity, FocusedMarker{});
  r.fw.frame();
  r.c.take_calls();
  r.activate(r.row1);

  const auto saved = r.parked(r.fw.strip);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->position, (IVec2{0, 0}));
  EXPECT_EQ(saved->window, r.a.entity);
  EXPECT_EQ(r.position(r.fw.strip), (IVec2{1910, 1070}));
  EXPECT_EQ(r.position(r.row1), (IVec2{0, 25}));
  EXPECT_FALSE(r.parked(r.row1));
  EXPECT_EQ(r.fw.focused(), std::vector<Entity>{r.c.entity});
  const auto calls = r.c.take_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_THAT(calls.front(), ::testing::StartsWith("focus_without_raise"));
  EXPECT_THAT(calls, ::testing::Contains("raise_without_focus"));
  EXPECT_EQ(r.fw.carrying<SnapStripMarker>().size(), 1u);
  EXPECT_EQ(r.fw.carrying<RestoreFocusMarker>().size(), 1u);

  // Back to row 0: its saved place and window.
  r.activate(r.fw.strip);
  EXPECT_EQ(r.position(r.fw.strip), (IVec2{0, 0}));
  EXPECT_EQ(r.fw.focused(), std::vector<Entity>{r.a.entity});
  EXPECT_EQ(r.parked(r.row1)->window, r.c.entity);
}

TEST(ShowActiveWorkspace, TheWindowSavedForAParkedRow) {
  struct Case {
    const char* name;
    std::function<void(Rows&)> arrange;
    std::optional<int> saved;  // index into {a, b}; none for no window
    IVec2 position{0, 0};
  };
  const Case cases[] = {
      {"the centre-most window", [](Rows&) {}, 1},
      {"the left one of two equally near",
       [](Rows& r) {
         r.place(r.a, 560, 400);
         r.place(r.b, 960, 400);
         r.fw.w.insert(r.fw.strip, Position{{560, 0}});
       },
       0, IVec2{560, 0}},
      // A window that has just joined the row still stands where it came from.
      {"a window counts at its place in the row, not where it stands",
       [](Rows& r) {
         r.fw.w.insert(r.a.entity, Position{{560, 25}});
       },
       1},
      {"a resize target counts",
       [](Rows& r) {
         r.fw.w.insert(r.b.entity, ResizeMarker{{2000, 1055}});
       },
       0},
      {"an empty row", [](Rows& r) { r.fw.edit(r.fw.strip).columns.clear(); }, std::nullopt},
      {"a sliding row saves where it slides to",
       [](Rows& r) {
         r.fw.w.insert(r.fw.strip, RepositionMarker{{-300, 0}});
       },
       1,
       {-300, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r;
    c.arrange(r);
    r.activate(r.row1);
    const auto saved = r.parked(r.fw.strip);
    ASSERT_TRUE(saved);
    const Entity windows[] = {r.a.entity, r.b.entity};
    EXPECT_EQ(saved->window, c.saved ? std::optional<Entity>(windows[*c.saved]) : std::nullopt);
    EXPECT_EQ(saved->position, c.position);
    EXPECT_FALSE(r.fw.w.get<RepositionMarker>(r.fw.strip));
  }
}

TEST(ShowActiveWorkspace, AFocusInAParkedRowBringsItBackWithTheWindowInView) {
  Rows r;
  // c stands 100 into its row, behind a 100 px window.
  const FakeWin narrow = r.fw.window(r.app, 4);
  r.place(narrow, 0, 100);
  r.fw.edit(r.row1).columns = {layout::Single{narrow.entity}, layout::Single{r.c.entity}};
  r.fw.w.insert(r.row1, PreviousStripPosition{{-1500, 25}, std::nullopt});
  r.fw.w.insert(r.c.entity, LayoutPosition{{100, 0}}, Bounds{{800, 1055}});
  r.c.take_calls();
  r.fw.w.insert(r.c.entity, FocusedMarker{});
  r.fw.frame();
  EXPECT_TRUE(r.fw.w.contains(r.row1) && r.fw.w.get<ActiveWorkspaceMarker>(r.row1));
  EXPECT_EQ(r.position(r.row1), (IVec2{-100, 25}));
  EXPECT_TRUE(r.c.take_calls().empty());
  EXPECT_TRUE(r.fw.carrying<RestoreFocusMarker>().empty());
}

TEST(ShowActiveWorkspace, ARowParkedScrolledAwayComesBackWithItsSavedWindowInView) {
  Rows r;
  // c stands 100 into its row, behind a 100 px window.
  const FakeWin narrow = r.fw.window(r.app, 4);
  r.place(narrow, 0, 100);
  r.fw.edit(r.row1).columns = {layout::Single{narrow.entity}, layout::Single{r.c.entity}};
  r.fw.w.insert(r.row1, PreviousStripPosition{{-1500, 25}, r.c.entity});
  r.fw.w.insert(r.c.entity, LayoutPosition{{100, 0}}, Bounds{{800, 1055}});
  r.activate(r.row1);
  EXPECT_EQ(r.position(r.row1), (IVec2{-100, 25}));
  EXPECT_EQ(r.fw.focused(), std::vector<Entity>{r.c.entity});
}

// A wide window that has just joined a parked row still has its place in the row it came from.
// Shown without a window saved, the row focuses the window that its own place puts nearest the
// centre, and comes back with that window in view.
TEST(ShowActiveWorkspace, AWindowThatJustJoinedAParkedRowIsChosenAndShownByItsPlaceInIt) {
  Rows r;
  const FakeWin wide = r.fw.window(r.app, 4);
  r.place(r.c, 0, 500);
  r.fw.w.insert(wide.entity, Position{{8, 25}}, Bounds{{1400, 1055}}, LayoutPosition{{-500, 0}});
  r.fw.edit(r.row1).columns = {layout::Single{r.c.entity}, layout::Single{wide.entity}};
  r.fw.w.insert(r.row1, PreviousStripPosition{{-600, 25}, std::nullopt});
  r.activate(r.row1);
  EXPECT_EQ(r.fw.focused(), std::vector<Entity>{wide.entity});
  // The wide window stands at 500 in the row: the row comes back 500 left of the display's edge,
  // so that all of it shows.
  EXPECT_EQ(r.position(r.row1), (IVec2{-500, 25}));
}

TEST(ShowActiveWorkspace, WithAnimationsBothRowsSlide) {
  Rows r(with_options("[options]\nvirtual_workspace_animations = true\nanimation_speed = 1.0\n"));
  r.activate(r.row1);
  ASSERT_TRUE(r.fw.w.get<RepositionMarker>(r.fw.strip));
  EXPECT_EQ(static_cast<IVec2>(*r.fw.w.get<RepositionMarker>(r.fw.strip)), (IVec2{1910, 1070}));
  ASSERT_TRUE(r.fw.w.get<RepositionMarker>(r.row1));
  EXPECT_EQ(static_cast<IVec2>(*r.fw.w.get<RepositionMarker>(r.row1)), (IVec2{0, 25}));
  EXPECT_TRUE(r.fw.carrying<SnapStripMarker>().empty());
}

TEST(ShowActiveWorkspace, ARowShownWithoutASavedWindowFocusesTheCentredOne) {
  struct Case {
    const char* name;
    std::function<void(Rows&)> arrange;
    bool focuses_c;
  };
  const Case cases[] = {
      {"a row never shown, the focus left in the row it parks",
       [](Rows& r) {
         r.fw.w.remove<PreviousStripPosition>(r.row1);
         r.fw.w.insert(r.row1, Position{{0, 25}});
       },
       true},
      {"a parked row that saved no window",
       [](Rows& r) { r.fw.w.insert(r.row1, PreviousStripPosition{{0, 25}, std::nullopt}); }, true},
      {"a row never shown while the focus is on another space",
       [](Rows& r) {
         r.fw.w.remove<PreviousStripPosition>(r.row1);
         const Entity other = r.fw.add_strip(2, 0, false);
         r.fw.edit(r.fw.strip).columns.pop_front();
         r.fw.edit(other).columns = {layout::Single{r.a.entity}};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r;
    r.fw.w.insert(r.a.entity, FocusedMarker{});
    r.fw.frame();
    c.arrange(r);
    r.fw.frame();
    r.c.take_calls();
    r.activate(r.row1);
    r.fw.frame();
    EXPECT_EQ(r.fw.focused(), std::vector<Entity>{c.focuses_c ? r.c.entity : r.a.entity});
    EXPECT_EQ(!r.c.take_calls().empty(), c.focuses_c);
  }
}

TEST(FlashWorkspace, ShowsTheRowNumberOnlyForARealSwitch) {
  struct Case {
    const char* name;
    const char* options;
    std::function<void(Rows&)> act;
    std::vector<std::string> flashed;
    bool restored_marker_left = false;
  };
  const Case cases[] = {
      {"row index 1 shows 2", "", [](Rows& r) { r.activate(r.row1); }, {"2"}},
      {"the same strip again", "", [](Rows& r) { r.activate(r.fw.strip); }, {}},
      {"the option off", "[decorations]\nworkspace_popup_status = false\n", [](Rows& r) { r.activate(r.row1); }, {}},
      {"a restored activation",
       "",
       [](Rows& r) {
         r.fw.w.insert(r.row1, RestoredActivation{});
         r.activate(r.row1);
       },
       {}},
      {"the last row number does not wrap",
       "",
       [](Rows& r) {
         r.fw.edit(r.row1).virtual_index = 4294967295u;
         r.activate(r.row1);
       },
       {"4294967296"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r(with_options(c.options));
    c.act(r);
    EXPECT_EQ(r.flashes(), c.flashed);
    EXPECT_TRUE(r.fw.carrying<RestoredActivation>().empty());
  }
}

TEST(ReapEmptyRows, ActivatingRowZeroDespawnsTheEmptyRowsOnly) {
  Rows r(with_options("[options]\nreap_empty_workspaces = true\n"));
  r.fw.edit(r.row1).columns.clear();
  const Entity row2 = r.fw.add_strip(1, 2, false);
  r.fw.edit(row2).columns = {layout::Single{r.c.entity}};
  r.fw.add_strip(1, 3, false);
  r.fw.add_strip(2, 1, false);
  r.activate(r.row1);
  r.activate(r.fw.strip);
  EXPECT_THAT(r.rows_of(1), ::testing::UnorderedElementsAre(0u, 2u));
  EXPECT_THAT(r.rows_of(2), ::testing::ElementsAre(1u));
}

TEST(RowCommands, SwitchTable) {
  struct Case {
    const char* name;
    const char* options;
    std::uint32_t start;  // the active row among 0, 1, 2
    Operation op;
    std::optional<std::uint32_t> active;
    std::vector<std::uint32_t> rows;
  };
  const Case cases[] = {
      {"north", "", 1, Operation{Operation::Virtual{Direction::North}}, 0, {0, 1, 2}},
      {"north at the top", "", 0, Operation{Operation::Virtual{Direction::North}}, 0, {0, 1, 2}},
      {"last", "", 1, Operation{Operation::Virtual{Direction::Last}}, 2, {0, 1, 2}},
      {"south past the last row, option off", "", 2, Operation{Operation::Virtual{Direction::South}}, 2, {0, 1, 2}},
      {"south past the last row creates one", "[options]\ncreate_virtual_workspace_automatically = true\n", 2,
       Operation{Operation::Virtual{Direction::South}}, 3, {0, 1, 2, 3}},
      {"nth does nothing", "", 1, Operation{Operation::Virtual{Direction(Direction::Nth)}}, 1, {0, 1, 2}},
      {"a missing number is created", "", 0, Operation{Operation::VirtualNumber{4}}, 4, {0, 1, 2, 4}},
      {"add takes the highest plus one", "", 0, Operation{Operation::VirtualAdd{}}, 3, {0, 1, 2, 3}},
      {"focus-or-virtual east does nothing", "", 1, Operation{Operation::FocusOrVirtual{Direction::East}}, 1,
       {0, 1, 2}},
      {"focus-or-virtual south switches without a stack", "", 1,
       Operation{Operation::FocusOrVirtual{Direction::South}}, 2, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r(with_options(c.options));
    const Entity row2 = r.fw.add_strip(1, 2, false);
    r.fw.edit(row2).columns = {};
    r.fw.edit(row2).columns.push_back(layout::Single{r.c.entity});
    r.fw.edit(r.row1).columns.clear();
    r.fw.w.insert(r.fw.strip, RestoredActivation{});
    const Entity rows[] = {r.fw.strip, r.row1, row2};
    r.activate(rows[c.start]);
    r.command(c.op);
    r.fw.frame();
    EXPECT_EQ(r.active_row(), c.active);
    auto got = r.rows_of(1);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows);
  }
}

TEST(RowCommands, ThreeSouthInOneFrameLandOnTheThirdRowBelow) {
  Rows r;
  r.fw.add_strip(1, 2, false);
  r.fw.add_strip(1, 3, false);
  r.fw.frame();
  for (int i = 0; i < 3; ++i) r.command(Operation{Operation::Virtual{Direction::South}});
  for (int i = 0; i < 4; ++i) r.fw.frame();
  EXPECT_EQ(r.active_row(), 3u);
}

TEST(RowCommands, ThoseSentDuringStartUpAreCarriedOutWhenItEnds) {
  struct Case {
    const char* name;
    Operation op;
    std::uint32_t active;
    std::vector<std::uint32_t> rows;
  };
  const Case cases[] = {
      {"a row by number", Operation{Operation::VirtualNumber{1}}, 1, {0, 1}},
      {"a new row by number", Operation{Operation::VirtualNumber{4}}, 4, {0, 1, 4}},
      {"an added row", Operation{Operation::VirtualAdd{}}, 2, {0, 1, 2}},
      {"the focused window sent to row 1", Operation{Operation::VirtualMoveNumber{1, MoveFocus::Follow}}, 1, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r;
    ON_CALL(*r.fw.wm, windows_in_workspace(1))
        .WillByDefault(Return(Result<std::vector<manager::WindowId>>(std::vector<manager::WindowId>{1, 2})));
    // Start-up lasts while a process found at start is still being taken up.
    r.fw.w.insert_resource(Initializing{});
    const Entity discovering = r.fw.w.spawn(ExistingMarker{});
    r.command(c.op);
    for (int i = 0; i < 3; ++i) r.fw.frame();
    EXPECT_EQ(r.active_row(), 0u) << "nothing happens before start-up ends";

    r.fw.w.despawn(discovering);
    r.fw.frame();
    ASSERT_FALSE(r.fw.w.get_resource<Initializing>());
    EXPECT_THAT(r.fw.focused(), ::testing::ElementsAre(r.a.entity)) << "the end of start-up focuses row 0";
    for (int i = 0; i < 3; ++i) r.fw.frame();
    EXPECT_EQ(r.active_row(), c.active);
    auto got = r.rows_of(1);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows);
  }
}

// The focused window in full screen on its own space, with the row of space 1 shown: sending it
// to another row would file it twice, so it stays where it is.
TEST(RowCommands, AFocusedWindowOutsideTheShownRowIsNotSentToAnother) {
  Rows r;
  const FakeWin d = r.fw.window(r.app, 4);
  const Entity full = r.fw.add_strip(77, 0, false);
  r.fw.edit(full) = layout::LayoutStrip::fullscreen(77, d.entity);
  r.fw.w.insert(d.entity, FocusedMarker{});
  r.fw.frame();
  ASSERT_THAT(r.fw.focused(), ::testing::ElementsAre(d.entity));
  for (const MoveFocus focus : {MoveFocus::Stay, MoveFocus::Follow}) {
    r.command(Operation{Operation::VirtualMove{Direction::South, focus}});
    for (int i = 0; i < 3; ++i) r.fw.frame();
  }
  EXPECT_TRUE(r.fw.strip_of(full).contains(d.entity));
  for (const auto& [row] : r.fw.w.query<world::Ref<layout::LayoutStrip>>()) {
    if (row->id == 1) {
      EXPECT_FALSE(row->contains(d.entity)) << "row " << row->virtual_index;
    }
  }
  EXPECT_EQ(r.active_row(), 0u);
}

TEST(RowCommands, AFullInboxDropsWithAWarning) {
  Rows r;
  log::Capture capture(*log::Filter::parse("drovik::ecs::workspace=warn"));
  for (int i = 0; i < 66; ++i) r.command(Operation{Operation::VirtualAdd{}});
  r.fw.frame();
  EXPECT_THAT(capture.text(), ::testing::HasSubstr("commands are waiting"));
}

TEST(VirtualMoves, MoveTable) {
  struct Case {
    const char* name;
    std::function<void(Rows&)> act;
    std::function<void(Rows&)> check;
  };
  const Case cases[] = {
      {"stay to a missing row creates it parked; focus goes to the neighbour",
       [](Rows& r) {
         r.fw.w.insert(r.b.entity, FocusedMarker{});
         r.fw.frame();
         r.fw.w.insert(r.b.entity, VirtualMoveMarker{5, MoveFocus::Stay});
       },
       [](Rows& r) {
         std::optional<Entity> row5;
         for (const auto& [e, s] : r.fw.w.query<Entity, world::Ref<layout::LayoutStrip>>())
           if (s->virtual_index == 5) row5 = e;
         ASSERT_TRUE(row5);
         EXPECT_TRUE(r.fw.strip_of(*row5).contains(r.b.entity));
         EXPECT_EQ(r.position(*row5), (IVec2{1910, 1070}));
         EXPECT_EQ(r.parked(*row5)->window, r.b.entity);
         EXPECT_EQ(r.parked(*row5)->position, (IVec2{0, 25}));
         EXPECT_FALSE(r.fw.strip_of(r.fw.strip).contains(r.b.entity));
         EXPECT_EQ(r.fw.focused(), std::vector<Entity>{r.a.entity});
         EXPECT_EQ(r.active_row(), 0u);
       }},
      {"stay to an existing row never shown parks it, keeping the window for its showing",
       [](Rows& r) {
         r.fw.w.remove<PreviousStripPosition>(r.row1);
         r.fw.w.insert(r.row1, Position{{0, 25}});
         r.fw.w.insert(r.b.entity, FocusedMarker{});
         r.fw.frame();
         r.fw.w.insert(r.b.entity, VirtualMoveMarker{1, MoveFocus::Stay});
       },
       [](Rows& r) {
         EXPECT_TRUE(r.fw.strip_of(r.row1).contains(r.b.entity));
         EXPECT_EQ(r.position(r.row1), (IVec2{1910, 1070}));
         ASSERT_TRUE(r.parked(r.row1));
         EXPECT_EQ(r.parked(r.row1)->window, r.b.entity);
         EXPECT_EQ(r.parked(r.row1)->position, (IVec2{0, 25}));
         EXPECT_EQ(r.fw.focused(), std::vector<Entity>{r.a.entity});
       }},
      {"follow to an existing row shows it with the window focused",
       [](Rows& r) { r.fw.w.insert(r.b.entity, VirtualMoveMarker{1, MoveFocus::Follow}); },
       [](Rows& r) {
         EXPECT_EQ(r.active_row(), 1u);
         EXPECT_TRUE(r.fw.strip_of(r.row1).contains(r.b.entity));
         EXPECT_EQ(r.parked(r.fw.strip)->window, r.a.entity);
         EXPECT_EQ(r.fw.focused(), std::vector<Entity>{r.b.entity});
       }},
      {"a tab group moves as one column",
       [](Rows& r) {
         r.fw.edit(r.fw.strip).columns = {layout::Tabs{{r.a.entity, r.b.entity}}};
         r.fw.w.insert(r.a.entity, VirtualMoveMarker{1, MoveFocus::Follow});
       },
       [](Rows& r) {
         ASSERT_EQ(r.fw.strip_of(r.row1).columns.size(), 2u);
         EXPECT_EQ(r.fw.strip_of(r.row1).columns[1], (layout::Column{layout::Tabs{{r.a.entity, r.b.entity}}}));
         EXPECT_TRUE(r.fw.strip_of(r.fw.strip).columns.empty());
         EXPECT_TRUE(r.fw.carrying<VirtualMoveMarker>().empty());
       }},
      {"follow to a missing row creates it shown; the row left behind keeps the neighbour",
       [](Rows& r) { r.fw.w.insert(r.b.entity, VirtualMoveMarker{5, MoveFocus::Follow}); },
       [](Rows& r) {
         EXPECT_EQ(r.active_row(), 5u);
         std::optional<Entity> row5;
         for (const auto& [e, s] : r.fw.w.query<Entity, world::Ref<layout::LayoutStrip>>())
           if (s->virtual_index == 5) row5 = e;
         ASSERT_TRUE(row5);
         EXPECT_EQ(r.fw.strip_of(*row5).columns, (std::deque<layout::Column>{layout::Single{r.b.entity}}));
         EXPECT_FALSE(r.parked(*row5));
         EXPECT_EQ(r.position(*row5), (IVec2{0, 25}));
         EXPECT_EQ(r.parked(r.fw.strip)->window, r.a.entity);
         EXPECT_EQ(r.position(r.fw.strip), (IVec2{1910, 1070}));
         EXPECT_EQ(r.fw.focused(), std::vector<Entity>{r.b.entity});
       }},
      {"a move to the window's own row changes nothing",
       [](Rows& r) { r.fw.w.insert(r.b.entity, VirtualMoveMarker{0, MoveFocus::Follow}); },
       [](Rows& r) {
         EXPECT_EQ(r.fw.strip_of(r.fw.strip).columns.size(), 2u);
         EXPECT_FALSE(r.parked(r.fw.strip));
         EXPECT_EQ(r.active_row(), 0u);
         EXPECT_TRUE(r.fw.carrying<VirtualMoveMarker>().empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r;
    c.act(r);
    r.fw.frame();
    c.check(r);
  }
}

TEST(VirtualMoves, MidStripPlacementTakesTheNearestSlot) {
  // Row 1 (parked, saved at x 0) holds c at layout x 0 and d at 800, each 800 wide; b moves there
  // from screen x `left` and the focus stays.
  struct Case {
    const char* name;
    std::int32_t left;
    std::size_t column;  // of b in row 1
    std::int32_t origin;
  };
  const Case cases[] = {
      {"before the nearer column", 700, 1, -100},
      {"the leftmost of two equally near columns", 400, 0, 400},
      {"after the last column when it is as near as a column", 1200, 2, -400},
      {"after the last column", 1700, 2, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r(with_options("[options]\ninsert_windows_mid_strip = true\n"));
    const FakeWin d = r.fw.window(r.app, 4);
    r.fw.w.insert(r.c.entity, LayoutPosition{{0, 0}}, Bounds{{800, 1055}});
    r.fw.w.insert(d.entity, LayoutPosition{{800, 0}}, Bounds{{800, 1055}});
    r.fw.edit(r.row1).columns = {layout::Single{r.c.entity}, layout::Single{d.entity}};
    r.fw.w.insert(r.b.entity, Position{{c.left, 25}}, Bounds{{400, 1055}});
    r.fw.w.insert(r.b.entity, VirtualMoveMarker{1, MoveFocus::Stay});
    r.fw.frame();
    EXPECT_EQ(r.fw.strip_of(r.row1).index_of(r.b.entity), c.column);
    ASSERT_TRUE(r.parked(r.row1));
    EXPECT_EQ(r.parked(r.row1)->position.x, c.origin);
    EXPECT_EQ(r.active_row(), 0u);
    EXPECT_EQ(r.fw.focused(), std::vector<Entity>{r.a.entity});
  }
}

TEST(RowCommands, RowNumbersAtTheTopOfTheRangeDoNotWrap) {
  constexpr std::uint32_t top = 4294967295u;
  struct Case {
    const char* name;
    const char* options;
    Operation op;
    std::vector<std::uint32_t> rows;
    std::uint32_t active;
  };
  const Case cases[] = {
      // The new row asks for the top number again and takes the lowest free one instead of 0.
      {"add", "", Operation{Operation::VirtualAdd{}}, {0, 1, top}, 1},
      {"south creating a row", "[options]\ncreate_virtual_workspace_automatically = true\n",
       Operation{Operation::Virtual{Direction::South}}, {0, 1, top}, 1},
      {"moving a window south stays put", "", Operation{Operation::VirtualMove{Direction::South, MoveFocus::Follow}},
       {0, top}, top},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r(with_options(c.options));
    // Row 1 becomes the top row and is shown with a and b; row 0 is empty.
    r.fw.edit(r.row1).virtual_index = top;
    r.fw.edit(r.row1).columns = {layout::Single{r.a.entity}, layout::Single{r.b.entity}};
    r.fw.edit(r.fw.strip).columns = {layout::Single{r.c.entity}};
    r.fw.w.insert(r.row1, RestoredActivation{});
    r.activate(r.row1);
    r.fw.w.insert(r.a.entity, FocusedMarker{});
    r.fw.frame();
    r.command(c.op);
    r.fw.frame();
    r.fw.frame();
    auto got = r.rows_of(1);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows);
    EXPECT_EQ(r.active_row(), c.active);
    EXPECT_EQ(r.fw.strip_of(r.row1).columns.size(), 2u);
  }
}

TEST(RenumberRows, ClashesTakeTheLowestFreeNumber) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> existing;
    std::vector<std::uint32_t> added;
    std::vector<std::uint32_t> after;  // in spawn order
  };
  const Case cases[] = {
      {"a new row 1 next to rows 0 and 1", {0, 1}, {1}, {0, 1, 2}},
      {"three new rows 0", {}, {0, 0, 0}, {0, 1, 2}},
      {"gaps stay", {0, 1}, {3}, {0, 1, 3}},
      {"0, 2, 2", {0, 2}, {2}, {0, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusWorld fw;
    std::vector<Entity> rows;
    const Entity other = fw.add_strip(9, 0, false);
    fw.add_strip(9, 0, false);
    for (const std::uint32_t n : c.existing) rows.push_back(fw.add_strip(7, n, false));
    if (!c.existing.empty()) fw.frame();
    for (const std::uint32_t n : c.added) rows.push_back(fw.add_strip(7, n, false));
    fw.frame();
    std::vector<std::uint32_t> after;
    for (const Entity e : rows) after.push_back(fw.strip_of(e).virtual_index);
    EXPECT_EQ(after, c.after);
    (void)other;
  }
}

TEST(SpaceEvents, ASpaceChangeActivatesThatSpacesRow) {
  Rows r;
  const Entity selected = r.fw.add_strip(2, 1, false);
  r.fw.add_strip(2, 0, false);
  r.fw.w.insert(selected, SelectedVirtualMarker{});
  r.fw.frame();
  EXPECT_CALL(*r.fw.wm, active_display_space(1)).WillRepeatedly(Return(Result<std::uint64_t>(2)));
  r.fw.send(events::Event::SpaceChanged{});
  r.fw.send(events::Event::SpaceChanged{});
  r.fw.frame();
  EXPECT_TRUE(r.fw.w.get<ActiveWorkspaceMarker>(selected));
}

TEST(SpaceEvents, EnteringAndLeavingFullScreen) {
  Rows r;
  r.fw.w.insert(r.b.entity, FocusedMarker{});
  r.fw.frame();
  const std::optional<Entity> full = r.enter_full_screen();
  ASSERT_TRUE(full);
  EXPECT_TRUE(r.fw.w.get<ActiveWorkspaceMarker>(*full));
  const NativeFullscreenMarker marker = *r.fw.w.get<NativeFullscreenMarker>(*full);
  EXPECT_EQ(marker.strip, r.fw.strip);
  EXPECT_EQ(marker.space_id, 1u);
  EXPECT_EQ(marker.column, 1u);
  EXPECT_FALSE(r.fw.strip_of(r.fw.strip).contains(r.b.entity));

  // The window leaves full screen: its space is gone from the listing.
  using Listing = std::vector<std::pair<manager::display::Display, std::vector<std::uint64_t>>>;
  ON_CALL(*r.fw.wm, active_display_space(1)).WillByDefault(Return(Result<std::uint64_t>(1)));
  ON_CALL(*r.fw.wm, present_displays()).WillByDefault(Return(Listing{{FocusWorld::display_info(), {1}}}));
  r.fw.send(events::Event::SpaceChanged{});
  r.fw.frame();
  EXPECT_FALSE(r.fw.w.contains(*full));
  ASSERT_EQ(r.fw.strip_of(r.fw.strip).columns.size(), 2u);
  EXPECT_EQ(r.fw.strip_of(r.fw.strip).columns[1], (layout::Column{layout::Single{r.b.entity}}));
}

// Row 1 is shown and the OS kept the focus on b, parked with row 0: b enters full screen from
// row 0, which it leaves.
TEST(SpaceEvents, AWindowOfAParkedRowEntersFullScreenFromThatRow) {
  Rows r;
  r.activate(r.row1);
  const std::optional<Entity> full = r.enter_full_screen();
  ASSERT_TRUE(full);
  ASSERT_EQ(r.fw.strip_of(*full).columns.size(), 1u);
  EXPECT_EQ(r.fw.strip_of(*full).columns[0], (layout::Column{layout::Fullscren{r.b.entity}}));
  EXPECT_EQ(r.fw.w.get<NativeFullscreenMarker>(*full)->strip, r.fw.strip);
  EXPECT_EQ(r.fw.w.get<NativeFullscreenMarker>(*full)->column, 1u);
  EXPECT_FALSE(r.fw.strip_of(r.fw.strip).contains(r.b.entity));
  EXPECT_TRUE(r.fw.strip_of(r.row1).contains(r.c.entity));
}

// b went full screen from row 0 while row 1 was shown, and its full-screen space, shown, goes: the
// space change activates row 1, the selected row of space 1. Left on screen, b is listed on space
// 1: its own row is the one shown again, and b keeps the focus rather than handing it to the
// window saved for row 1. Closed, b is listed nowhere, and row 1 stays.
TEST(SpaceEvents, LeavingFullScreenOnScreenShowsTheWindowsOwnRow) {
  struct Case {
    const char* name;
    bool listed;  // the OS lists b on space 1
  };
  for (const Case& c : {Case{"left", true}, Case{"closed", false}}) {
    SCOPED_TRACE(c.name);
    Rows r;
    r.activate(r.row1);
    const std::optional<Entity> full = r.enter_full_screen();
    ASSERT_TRUE(full);
    r.fw.w.insert(r.b.entity, FocusedMarker{});
    r.fw.frame();
    using Listing = std::vector<std::pair<manager::display::Display, std::vector<std::uint64_t>>>;
    using Ids = std::vector<manager::WindowId>;
    ON_CALL(*r.fw.wm, active_display_space(1)).WillByDefault(Return(Result<std::uint64_t>(1)));
    ON_CALL(*r.fw.wm, is_fullscreen_space(1)).WillByDefault(Return(false));
    ON_CALL(*r.fw.wm, present_displays()).WillByDefault(Return(Listing{{FocusWorld::display_info(), {1}}}));
    ON_CALL(*r.fw.wm, windows_in_workspace(1)).WillByDefault(Return(Result<Ids>(c.listed ? Ids{1, 2, 3} : Ids{1, 3})));
    r.fw.send(events::Event::SpaceChanged{});
    r.fw.frame();
    EXPECT_FALSE(r.fw.w.contains(*full));
    EXPECT_TRUE(r.fw.strip_of(r.fw.strip).contains(r.b.entity));
    EXPECT_EQ(r.active_row(), c.listed ? 0u : 1u);
    EXPECT_EQ(r.fw.w.has<FocusedMarker>(r.c.entity), !c.listed);
  }
}

// The display goes to full-screen space 50, whose window b the daemon holds in a row of space 2,
// not in the row shown before: the space still gets b's full-screen strip, shown, and b goes back
// to that row of space 2 when it leaves full screen.
TEST(SpaceEvents, AFullScreenSpaceShownWithoutAStripGetsOne) {
  Rows r;
  const Entity other = r.fw.add_strip(2, 0, false);
  r.fw.edit(r.fw.strip).remove(r.b.entity);
  r.fw.edit(other).columns = {layout::Single{r.b.entity}};
  r.b.state->full_screen = true;
  const std::optional<Entity> full = r.enter_full_screen();
  ASSERT_TRUE(full);
  EXPECT_EQ(r.fw.strip_of(*full).columns, (std::deque<layout::Column>{layout::Fullscren{r.b.entity}}));
  EXPECT_TRUE(r.fw.w.has<ActiveWorkspaceMarker>(*full));
  EXPECT_EQ(r.fw.w.get<NativeFullscreenMarker>(*full)->strip, other);
  EXPECT_TRUE(r.fw.strip_of(other).columns.empty());
}

TEST(SpaceEvents, RestoringAFullScreenWindow) {
  struct Case {
    const char* name;
    std::size_t columns;   // of the previous row
    std::size_t column;    // remembered
    bool previous_gone;
    std::optional<std::size_t> landed;  // column index in the row that takes it
    // The full-screen strip was the active one: the window keeps the focus.
    bool shown = false;
    // Off screen, the focus is on the row's first window, which the row is kept around.
    bool row_focused = false;
  };
  const Case cases[] = {
      {"back at its column", 5, 2, false, 2},
      {"appended when the row got shorter", 2, 4, false, 2},
      {"another row of the space when its own is gone", 1, 0, true, 0},
      {"back at its column from the shown full-screen space", 5, 2, false, 2, true},
      {"another row of the space from the shown full-screen space", 1, 0, true, 0, true},
      {"back at its column before the focused window of its row", 3, 0, false, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusWorld fw;
    const FakeApp app = fw.application(100);
    std::vector<Entity> windows;
    for (std::size_t i = 0; i < c.columns; ++i) windows.push_back(fw.window(app, static_cast<int>(10 + i)).entity);
    const FakeWin w = fw.window(app, 99);
    const Entity previous = fw.add_strip(3, 0, false);
    const Entity other = fw.add_strip(3, 1, false);
    for (const Entity e : windows) fw.edit(c.previous_gone ? other : previous).columns.push_back(layout::Single{e});
    const Entity full = fw.add_strip(77, 0, c.shown);
    fw.edit(full) = layout::LayoutStrip::fullscreen(77, w.entity);
    fw.w.insert(full, NativeFullscreenMarker{previous, 3, c.column});
    if (c.previous_gone) fw.w.despawn(previous);
    if (c.row_focused) fw.w.insert(windows.front(), FocusedMarker{});
    fw.frame();
    fw.send(events::Event::SpaceDestroyed{77});
    fw.frame();
    EXPECT_FALSE(fw.w.contains(full));
    const Entity back = c.previous_gone ? other : previous;
    EXPECT_EQ(fw.strip_of(back).index_of(w.entity).value(), *c.landed);
    EXPECT_EQ(fw.w.has<FocusedMarker>(w.entity), c.shown);
    EXPECT_EQ(fw.w.has<ReshuffleAroundMarker>(w.entity), !c.row_focused);
    EXPECT_EQ(fw.w.has<ReshuffleAroundMarker>(windows.front()), c.row_focused);
  }
}

// w's row was replaced while w was in full screen (as a session restore rebuilds rows): leaving
// full screen on screen, w goes back to the row its space shows, the selected one, rather than to
// whichever row of the space comes first, with w focused.
TEST(SpaceEvents, AFullScreenWindowWhoseRowWasReplacedGoesBackToTheSelectedRow) {
  FocusWorld fw;
  const FakeApp app = fw.application(100);
  const FakeWin w = fw.window(app, 99);
  const FakeWin x = fw.window(app, 10);
  const Entity gone = fw.add_strip(3, 0, false);
  const Entity empty = fw.add_strip(3, 1, false);
  const Entity selected = fw.add_strip(3, 0, false);
  fw.edit(selected).columns.push_back(layout::Single{x.entity});
  fw.w.insert(selected, SelectedVirtualMarker{});
  const Entity full = fw.add_strip(77, 0, true);
  fw.edit(full) = layout::LayoutStrip::fullscreen(77, w.entity);
  fw.w.insert(full, NativeFullscreenMarker{gone, 3, 1});
  fw.w.despawn(gone);
  fw.frame();
  fw.send(events::Event::SpaceDestroyed{77});
  fw.frame();
  EXPECT_EQ(fw.strip_of(selected).index_of(w.entity).value(), 1u);
  EXPECT_TRUE(fw.strip_of(empty).columns.empty());
  EXPECT_TRUE(fw.w.has<FocusedMarker>(w.entity));
}

TEST(SpaceEvents, TwoWindowsLeaveFullScreenInOrder) {
  // a and b went full screen from row 0 at columns 1 and 2 (before and after a left it); the
  // listing no longer names their spaces, so both come back, each at its own column.
  Rows r;
  const FakeWin x = r.fw.window(r.app, 20);
  const FakeWin y = r.fw.window(r.app, 21);
  r.fw.edit(r.fw.strip).columns = {layout::Single{x.entity}, layout::Single{y.entity}};
  const Entity full_a = r.fw.add_strip(50, 0, false);
  r.fw.edit(full_a) = layout::LayoutStrip::fullscreen(50, r.a.entity);
  r.fw.w.insert(full_a, NativeFullscreenMarker{r.fw.strip, 1, 1});
  const Entity full_b = r.fw.add_strip(51, 0, false);
  r.fw.edit(full_b) = layout::LayoutStrip::fullscreen(51, r.b.entity);
  r.fw.w.insert(full_b, NativeFullscreenMarker{r.fw.strip, 1, 2});
  r.fw.frame();
  using Listing = std::vector<std::pair<manager::display::Display, std::vector<std::uint64_t>>>;
  ON_CALL(*r.fw.wm, present_displays()).WillByDefault(Return(Listing{{FocusWorld::display_info(), {1}}}));
  r.fw.send(events::Event::SpaceChanged{});
  r.fw.frame();
  EXPECT_FALSE(r.fw.w.contains(full_a));
  EXPECT_FALSE(r.fw.w.contains(full_b));
  EXPECT_EQ(r.fw.strip_of(r.fw.strip).columns,
            (std::deque<layout::Column>{layout::Single{x.entity}, layout::Single{r.a.entity},
                                         layout::Single{r.b.entity}, layout::Single{y.entity}}));
}

// Space 8 is destroyed; the OS now shows display 1 with space 1 only.
TEST(SpaceEvents, ADestroyedSpaceHandsItsWindowsOn) {
  using Displays = std::vector<std::pair<manager::display::Display, std::vector<manager::SpaceId>>>;
  struct Case {
    const char* name;
    std::vector<manager::WindowId> listed;  // on space 1
    // Where space 8's row stands: on display 1 (none), on a display the OS no longer lists, or
    // orphaned.
    enum class Home { Display1, Unplugged, Orphan } home = Home::Display1;
    bool focused = false;  // window d has the focus
    // Afterwards: whether space 8 keeps its row, and the row of space 1 holding d.
    bool kept = false;
    std::optional<std::uint32_t> row_of_d;
    std::uint64_t shown = 1;  // the space display 1 shows
  };
  using Home = Case::Home;
  const Case cases[] = {
      {"listed on space 1: a new row there", {1, 2, 3, 4}, Home::Display1, false, false, 2u},
      {"listed nowhere: the row its display shows", {1, 2, 3}, Home::Display1, false, false, 0u},
      {"the focused window's new row is shown", {1, 2, 3, 4}, Home::Display1, true, false, 2u},
      {"the focused window's new row stays parked while display 1 shows another space",
       {1, 2, 3, 4},
       Home::Display1,
       true,
       false,
       2u,
       9},
      {"its display unplugged: kept for the reconciliation", {1, 2, 3, 4}, Home::Unplugged, false, true, std::nullopt},
      {"an orphan is kept", {1, 2, 3, 4}, Home::Orphan, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r;
    const FakeWin d = r.fw.window(r.app, 4);
    ON_CALL(*r.fw.wm, present_displays()).WillByDefault(Return(Displays{{testing::FocusWorld::display_info(), {1}}}));
    ON_CALL(*r.fw.wm, windows_in_workspace(1)).WillByDefault(Return(Result<std::vector<manager::WindowId>>(c.listed)));
    const Entity gone = r.fw.add_strip(8, 0, false);
    r.fw.edit(gone).columns = {layout::Single{d.entity}};
    if (c.home == Home::Unplugged) {
      manager::display::Display second = testing::FocusWorld::display_info();
      second.id = 2;
      second.bounds = {{1920, 0}, {3840, 1080}};
      r.fw.w.set_parent(gone, r.fw.w.spawn(second));
    }
    if (c.home == Home::Orphan) r.fw.w.remove_parent(gone);
    if (c.focused) r.fw.w.insert(d.entity, FocusedMarker{});
    r.fw.frame();
    // Display 1 went on to another space, whose row is the active one.
    const Entity shown_row = c.shown == 1 ? r.fw.strip : r.fw.add_strip(c.shown, 0, false);
    ON_CALL(*r.fw.wm, active_display_space(::testing::_)).WillByDefault(Return(Result<std::uint64_t>(c.shown)));
    if (c.shown != 1) r.activate(shown_row);
    r.fw.send(events::Event::SpaceDestroyed{8});
    r.fw.frame();
    r.fw.frame();
    EXPECT_EQ(r.fw.w.contains(gone), c.kept);
    std::optional<std::uint32_t> row_of_d;
    std::optional<Entity> holder;
    for (const auto& [e, s] : r.fw.w.query<Entity, world::Ref<layout::LayoutStrip>>())
      if (s->id == 1 && s->contains(d.entity)) {
        row_of_d = s->virtual_index;
        holder = e;
      }
    EXPECT_EQ(row_of_d, c.row_of_d);
    // Rows 0 and 1 keep their windows.
    EXPECT_TRUE(r.fw.strip_of(r.fw.strip).contains(r.a.entity));
    EXPECT_TRUE(r.fw.strip_of(r.row1).contains(r.c.entity));
    if (c.focused) {
      ASSERT_TRUE(holder);
      const bool shown = c.shown == 1;
      EXPECT_EQ(r.fw.w.has<ActiveWorkspaceMarker>(*holder), shown);
      EXPECT_EQ(r.fw.w.has<ActiveWorkspaceMarker>(shown_row), !shown);
      EXPECT_EQ(r.fw.focused(), std::vector<Entity>{d.entity});
      EXPECT_EQ(r.parked(*holder).has_value(), !shown);
    }
  }
}

TEST(SpaceEvents, ADestroyedSpaceLosesAllItsRows) {
  Rows r;
  ON_CALL(*r.fw.wm, present_displays())
      .WillByDefault(Return(std::vector<std::pair<manager::display::Display, std::vector<manager::SpaceId>>>{
          {testing::FocusWorld::display_info(), {1}}}));
  const Entity first = r.fw.add_strip(8, 0, false);
  const Entity second = r.fw.add_strip(8, 1, false);
  const Entity third = r.fw.add_strip(8, 2, false);
  r.fw.frame();
  r.fw.w.get_resource_mut<focus::FocusHistory>()->get_mut().spaces[8];
  r.fw.w.get_resource_mut<focus::FocusHistory>()->get_mut().spaces[1];
  r.fw.send(events::Event::SpaceDestroyed{8});
  r.fw.frame();
  EXPECT_FALSE(r.fw.w.contains(first));
  EXPECT_FALSE(r.fw.w.contains(second));
  EXPECT_FALSE(r.fw.w.contains(third));
  EXPECT_FALSE(r.fw.history().spaces.contains(8));
  EXPECT_TRUE(r.fw.history().spaces.contains(1));
  EXPECT_EQ(r.active_row(), 0u);
}

// The row and the space window 99 went full screen from are gone; space 5 has rows, none of them
// the active one.
TEST(SpaceEvents, AFullScreenWindowWhoseSpaceWentJoinsARowOfTheSpaceTheOsListsItOn) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> listed;  // the space the OS lists 99 on
    std::uint64_t landed;                 // the space of the row that takes it
  };
  const Case cases[] = {
      {"listed nowhere: the active row", std::nullopt, 1},
      {"listed on space 5: its selected row", 5, 5},
      {"listed on the space it came from, which has no row: the active row", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusWorld fw;
    const FakeApp app = fw.application(100);
    const FakeWin w = fw.window(app, 99);
    fw.add_strip(5, 0, false);
    const Entity gone = fw.add_strip(3, 0, false);
    const Entity full = fw.add_strip(77, 0, false);
    fw.edit(full) = layout::LayoutStrip::fullscreen(77, w.entity);
    fw.w.insert(full, NativeFullscreenMarker{gone, 3, 0});
    fw.w.despawn(gone);
    using Listing = std::vector<std::pair<manager::display::Display, std::vector<std::uint64_t>>>;
    ON_CALL(*fw.wm, present_displays()).WillByDefault(Return(Listing{{FocusWorld::display_info(), {1, 5}}}));
    if (c.listed)
      ON_CALL(*fw.wm, windows_in_workspace(*c.listed))
          .WillByDefault(Return(Result<std::vector<manager::WindowId>>(std::vector<manager::WindowId>{99})));
    fw.frame();
    fw.send(events::Event::SpaceDestroyed{77});
    fw.frame();
    std::vector<std::pair<std::uint64_t, bool>> holders;  // space, whether the row is the one shown there
    for (const auto& [e, strip] : fw.w.query<Entity, world::Ref<layout::LayoutStrip>>())
      if (strip->contains(w.entity))
        holders.emplace_back(strip->id, fw.w.has<ActiveWorkspaceMarker>(e) || fw.w.has<SelectedVirtualMarker>(e));
    EXPECT_EQ(holders, (std::vector<std::pair<std::uint64_t, bool>>{{c.landed, true}}));
  }
}

// b was found in full screen, so all the layout knows of its size is the display's frame. It
// leaves full screen: once the OS has it out of full screen, b's record takes the frame the OS gave
// it back, before any layout of the row it rejoins; a frame read while the OS still shows b in
// full screen is not b's own.
TEST(SpaceEvents, AWindowFoundInFullScreenTakesBackTheFrameTheOsGivesItOnLeaving) {
  struct Case {
    const char* name;
    bool still_full_screen;
    IVec2 size, corner;
  };
  for (const Case& c : {Case{"out of full screen", false, {600, 500}, {100, 150}},
                        Case{"still in full screen", true, {1920, 1080}, {0, 0}}}) {
    SCOPED_TRACE(c.name);
    Rows r;
    r.fw.edit(r.fw.strip).remove(r.b.entity);
    const Entity full = r.fw.add_strip(50, 0, false);
    r.fw.edit(full) = layout::LayoutStrip::fullscreen(50, r.b.entity);
    r.fw.w.insert(full, NativeFullscreenMarker{r.fw.strip, 1, 1});
    r.fw.w.insert(r.b.entity, Position{{0, 0}}, Bounds{{1920, 1080}});
    r.fw.frame();
    {
      std::lock_guard lock(r.b.state->mutex);
      r.b.state->full_screen = c.still_full_screen;
      r.b.state->os_frame =
          c.still_full_screen ? manager::IRect{{0, 0}, {1920, 1080}} : manager::IRect{{100, 150}, {700, 650}};
    }
    using Listing = std::vector<std::pair<manager::display::Display, std::vector<std::uint64_t>>>;
    ON_CALL(*r.fw.wm, present_displays()).WillByDefault(Return(Listing{{FocusWorld::display_info(), {1}}}));
    r.fw.send(events::Event::SpaceChanged{});
    r.fw.frame();
    EXPECT_FALSE(r.fw.w.contains(full));
    EXPECT_EQ(r.fw.strip_of(r.fw.strip).index_of(r.b.entity).value(), 1u);
    EXPECT_EQ(static_cast<IVec2>(*r.fw.w.get<Bounds>(r.b.entity)), c.size);
    EXPECT_EQ(static_cast<IVec2>(*r.fw.w.get<Position>(r.b.entity)), c.corner);
  }
}

// Display 2, not the active one, shows space 3 again, whose selected row waits parked (a restart
// left it there while the display showed a full-screen space) or stands laid out beside another
// row of the space that was never parked (the focus on a window of a hidden space selected that
// row): the selected row is laid out where it stood, selected and not active, every other row of
// the space waits parked, and the focus stays on display 1.
TEST(SpaceEvents, AnotherDisplayShowingASpaceAgainLaysOutItsSelectedRowAlone) {
  struct Case {
    const char* name;
    bool selected_parked;
    bool other_parked;
  };
  const Case cases[] = {{"selected parked", true, true},
                        {"other laid out", true, false},
                        {"selected laid out, other too", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r;
    manager::display::Display second = FocusWorld::display_info();
    second.id = 2;
    second.bounds = {{1920, 0}, {3360, 900}};
    const Entity display = r.fw.w.spawn(second);
    const FakeWin d = r.fw.window(r.app, 30);
    const FakeWin e = r.fw.window(r.app, 31);
    const Entity selected = r.fw.add_strip(3, 0, false, display);
    const Entity other = r.fw.add_strip(3, 1, false, display);
    r.fw.edit(selected).columns = {layout::Single{d.entity}};
    r.fw.edit(other).columns = {layout::Single{e.entity}};
    r.fw.w.insert(selected, SelectedVirtualMarker{});
    if (c.selected_parked) {
      r.fw.w.insert(selected, Position{{3350, 890}}, PreviousStripPosition{{1920, 25}, d.entity});
    } else {
      r.fw.w.insert(selected, Position{{1920, 25}});
    }
    if (c.other_parked) {
      r.fw.w.insert(other, Position{{3350, 890}}, PreviousStripPosition{{1920, 25}, e.entity});
    } else {
      r.fw.w.insert(other, Position{{1920, 25}});
    }
    r.fw.w.insert(r.a.entity, FocusedMarker{});
    r.fw.frame();
    ON_CALL(*r.fw.wm, active_display_space(2)).WillByDefault(Return(Result<std::uint64_t>(3)));
    r.fw.send(events::Event::SpaceChanged{});
    r.fw.frame();
    EXPECT_EQ(r.parked(selected), std::nullopt);
    EXPECT_EQ(r.position(selected), (IVec2{1920, 25}));
    EXPECT_TRUE(r.fw.w.has<SelectedVirtualMarker>(selected));
    EXPECT_FALSE(r.fw.w.has<ActiveWorkspaceMarker>(selected));
    ASSERT_TRUE(r.parked(other));
    EXPECT_EQ(r.parked(other)->position, (IVec2{1920, 25}));
    EXPECT_EQ(r.position(other), (IVec2{3350, 890}));
    EXPECT_TRUE(r.fw.w.has<ActiveWorkspaceMarker>(r.fw.strip));
    EXPECT_EQ(r.fw.focused(), std::vector<Entity>{r.a.entity});
  }
}

// A row that is no longer the active one stops sliding where it stands once its space goes out of
// view: a coast left running there would carry it on unseen, past where any window of it can be
// seen. Where its display still shows it, as when the user turns to a row of another display, it
// glides on to its rest.
TEST(ShowActiveWorkspace, ARowStopsItsCoastOnlyWhereItsSpaceGoesOutOfView) {
  struct Case {
    const char* name;
    bool beside;      // the coasting row is on display 2 and a row of display 1 is activated
    bool space_goes;  // then display 2 shows another space
    bool coasts_on;
  };
  const Case cases[] = {{"another row of its display is activated", false, false, false},
                        {"a row of another display is activated", true, false, true},
                        {"then its display shows another space", true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r;
    Entity coasting = r.fw.strip;
    Entity activated;
    if (c.beside) {
      manager::display::Display second = FocusWorld::display_info();
      second.id = 2;
      second.bounds = {{1920, 0}, {3360, 900}};
      const Entity display = r.fw.w.spawn(second);
      ON_CALL(*r.fw.wm, active_display_space(2)).WillByDefault(Return(Result<std::uint64_t>(3)));
      const FakeWin d = r.fw.window(r.app, 30);
      coasting = r.fw.add_strip(3, 0, false, display);
      r.fw.edit(coasting).columns = {layout::Single{d.entity}};
      r.fw.w.insert(coasting, Position{{1920, 25}});
      r.activate(coasting);
      activated = r.fw.strip;
    } else {
      activated = r.fw.add_strip(2, 0, false);
      r.fw.frame();
    }
    const IVec2 before = r.position(coasting);
    r.fw.w.insert(coasting, Scrolling{platform::Instant{}, -3.0, static_cast<double>(before.x), false});
    r.activate(activated);
    if (c.space_goes) {
      ON_CALL(*r.fw.wm, active_display_space(2)).WillByDefault(Return(Result<std::uint64_t>(4)));
      r.fw.send(events::Event::SpaceChanged{});
      r.fw.frame();
    }
    EXPECT_EQ(r.fw.w.has<Scrolling>(coasting), c.coasts_on);
    r.fw.frame();
    EXPECT_EQ(r.position(coasting), before);
  }
}

TEST(SpaceEvents, ACreatedSpaceGetsOneSelectedRow) {
  Rows r;
  log::Capture capture(*log::Filter::parse("drovik::ecs::workspace=warn"));
  r.fw.send(events::Event::SpaceCreated{40});
  r.fw.send(events::Event::SpaceCreated{1});
  r.fw.frame();
  EXPECT_THAT(r.rows_of(40), ::testing::ElementsAre(0u));
  EXPECT_THAT(capture.text(), ::testing::HasSubstr("Workspace 1 already exists!"));
}

TEST(SpaceEvents, ACreatedSpacesRowHangsUnderTheDisplayThatListsIt) {
  Rows r;
  manager::display::Display second = FocusWorld::display_info();
  second.id = 2;
  second.bounds = {{1920, 0}, {3360, 900}};
  const Entity other = r.fw.w.spawn(second);
  ON_CALL(*r.fw.wm, present_displays())
      .WillByDefault(Return(std::vector<std::pair<manager::display::Display, std::vector<std::uint64_t>>>{
          {FocusWorld::display_info(), {1, 40}}, {second, {3, 41}}}));
  r.fw.send(events::Event::SpaceCreated{40});
  r.fw.send(events::Event::SpaceCreated{41});
  r.fw.send(events::Event::SpaceCreated{42});
  r.fw.frame();
  for (const auto& [space, display, origin] :
       {std::tuple{40u, r.fw.display, IVec2{0, 25}}, std::tuple{41u, other, IVec2{1920, 25}},
        // Listed nowhere yet: the active display.
        std::tuple{42u, r.fw.display, IVec2{0, 25}}}) {
    SCOPED_TRACE(space);
    std::optional<Entity> parent;
    std::optional<IVec2> at;
    for (const auto& [s, p, position] :
         r.fw.w.query<world::Ref<layout::LayoutStrip>, world::Ref<world::Parent>, world::Ref<Position>>())
      if (s->id == space) {
        parent = p->get();
        at = static_cast<IVec2>(*position);
      }
    EXPECT_EQ(parent, display);
    EXPECT_EQ(at, origin);
  }
}

TEST(DisplayProperties, DockFromTheVisibleFrame) {
  struct Case {
    const char* name;
    std::int32_t left, width, height;
    std::int32_t top_inset;
    DockPosition dock;
  };
  const manager::IRect bounds{{0, 0}, {1920, 1080}};
  const Case cases[] = {
      {"bottom", 0, 1920, 973, 37, DockPosition::bottom(70)},
      {"hidden", 0, 1920, 1043, 37, DockPosition::hidden()},
      {"left", 64, 1856, 1043, 37, DockPosition::left(64)},
      {"right", 0, 1856, 1043, 37, DockPosition::right(64)},
      {"no notch: the menu bar only", 0, 1920, 985, 25, DockPosition::bottom(70)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display::dock_from_visible_frame(bounds, c.top_inset, c.left, c.width, c.height), c.dock);
  }
}

TEST(DisplayProperties, DisplayChangesActOncePerFrame) {
  FocusWorld fw;
  fw.app.add_plugin(display::DisplayEventsPlugin{});
  const FakeApp app = fw.application(100);
  const FakeWin w = fw.window(app, 5);
  manager::display::Display second = FocusWorld::display_info();
  second.id = 2;
  const Entity other = fw.w.spawn(second);
  fw.frame();
  EXPECT_CALL(*fw.wm, active_display_id()).Times(1).WillOnce(Return(Result<manager::DisplayId>(2)));
  std::uint64_t cursor = 0;
  fw.send(events::Event::DisplayChanged{});
  fw.send(events::Event::DisplayChanged{});
  fw.frame();
  EXPECT_TRUE(fw.w.get<ActiveDisplayMarker>(other));
  EXPECT_FALSE(fw.w.get<ActiveDisplayMarker>(fw.display));
  EXPECT_TRUE(fw.w.get<VerifyWindowSize>(w.entity));
  int space_changes = 0;
  world::MessageCursor<events::Event> reader(fw.w.message_store<events::Event>(), cursor);
  while (const events::Event* e = reader.next()) space_changes += e->get_if<events::Event::SpaceChanged>() ? 1 : 0;
  EXPECT_EQ(space_changes, 1);
}

}  // namespace
}  // namespace drovik::ecs::workspace::workspace_rows_test
