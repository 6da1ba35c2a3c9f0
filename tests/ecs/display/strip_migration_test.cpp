// Rows after windows moved between spaces or a display changed: compaction of a space's rows,
// promotion of its first row, re-anchoring a row to its display, moving windows (with their
// columns and tab groups) into the rows of the space the OS now lists them on, and the strip of a
// space a window found in full screen fills.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "ecs/display/full_screen.h"
#include "ecs/display/strips.h"
#include "ecs/focus_world.h"
#include "ecs/workspace/markers.h"
#include "support/printers.h"

namespace drovik::ecs::display::strip_migration_test {
namespace {

using ::testing::Return;
using layout::Column;
using layout::LayoutStrip;
using layout::Single;
using layout::Stack;
using layout::Tabs;
using testing::FakeApp;
using testing::FakeWin;
using testing::FocusWorld;
using workspace::PreviousStripPosition;
using world::Entity;

using Ids = std::vector<manager::WindowId>;

// The row origin on the display at x 0 to 1920, and the spot where a hidden row stands: 10 points
// in from the display's far corner, so 1920 - 10 and 1080 - 10. A display moved to end at x 3360
// has its parked corner at (3350, 1070).
constexpr IVec2 kOrigin{0, 25};
constexpr IVec2 kParked{1910, 1070};

// Gives a copy of the place a parked row will return to, or nullopt for a row without the
// component, so a missing component shows up as a failed comparison instead of a null dereference.
std::optional<IVec2> saved_position(FocusWorld& fw, Entity row) {
  const auto* p = fw.w.get<PreviousStripPosition>(row);
  return p ? std::optional<IVec2>(p->position) : std::nullopt;
}

// ---- Compaction

struct RowShape {
  std::uint32_t index = 0;
  std::size_t columns = 0;
  bool active = false;
  bool selected = false;
  bool parked = false;  // saved at (100, 25), standing at the parked corner
  // The row loses its parent, so it belongs to no display. This decides whether the last empty row
  // of a space may go too.
  bool orphan = false;
  bool fullscreen = false;
};

// What compaction should leave of the row at the same place in `rows`. With `alive` false the
// other fields are not looked at, because the entity is gone.
struct RowAfter {
  bool alive = true;
  std::uint32_t index = 0;
  bool selected = false;
  bool active = false;
  std::optional<IVec2> position{};  // checked when given
  bool parked = false;
};

// Builds rows of space 5 beside the world's own strip, compacts space 5 and then looks the rows up
// by entity. Matching by entity rather than by index tells a renumbered row from one that was
// dropped and made anew.
TEST(CompactWorkspaceStrips, Table) {
  struct Case {
    const char* name;
    std::vector<RowShape> rows;
    std::vector<RowAfter> after;
  };
  // In the first case rows 0, 1 and 2 hold 2, 0 and 1 columns. Row 1 goes although it is active;
  // row 0 takes over both markers, leaves the corner for its saved (100, 25) and loses the saved
  // position; row 2 becomes row 1 and stays parked.
  const Case cases[] = {
      {"the empty active row goes, the first row is shown, selected and active",
       {{0, 2, false, false, true}, {1, 0, true, true}, {2, 1, false, false, true}},
       {{true, 0, true, true, IVec2{100, 25}, false}, {false}, {true, 1, false, false, kParked, true}}},
      {"an empty selected row 0 goes; row 3 becomes row 0, selected, not active",
       {{0, 0, false, true}, {3, 1, false, false, true}},
       {{false}, {true, 0, true, false, IVec2{100, 25}, false}}},
      {"all empty: the lowest row survives, selected because a dropped one was",
       {{0, 0}, {1, 0, false, true}, {2, 0}},
       {{true, 0, true, false, kOrigin, false}, {false}, {false}}},
      {"all empty, none of the dropped selected: promoted without the marker",
       {{1, 0, false, false, true}, {2, 0}},
       {{true, 0, false, false, IVec2{100, 25}, false}, {false}}},
      {"all empty and orphaned: all go", {{0, 0, false, false, false, true}, {1, 0, false, false, false, true}},
       {{false}, {false}}},
      {"a full-screen strip of the space is neither dropped nor renumbered",
       {{7, 1, false, false, false, false, true}, {2, 1, false, true}},
       {{true, 7}, {true, 0, true, false}}},
      {"gaps closed without promotion", {{0, 1, false, true}, {2, 1}, {5, 1}},
       {{true, 0, true, false, IVec2{0, 0}}, {true, 1}, {true, 2}}},
      {"no selected row: the first is selected", {{1, 1}, {4, 1}}, {{true, 0, true, false, kOrigin}, {true, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusWorld fw;
    const FakeApp app = fw.application(100);
    // Counts on across the rows of a case, so no window id is handed out twice and no window sits
    // in two rows.
    manager::WindowId next = 10;
    std::vector<Entity> rows;
    for (const RowShape& shape : c.rows) {
      const Entity row = fw.add_strip(5, shape.index, false);
      if (shape.orphan) fw.w.remove_parent(row);
      for (std::size_t i = 0; i < shape.columns; ++i) fw.edit(row).columns.push_back(Single{fw.window(app, next++).entity});
      if (shape.fullscreen) fw.w.insert(row, NativeFullscreenMarker{fw.strip, 1, 0});
      // The saved x of 100 differs from the origin's 0, so a promoted row that went back to its
      // saved place can be told from one that was reset to the origin.
      if (shape.parked) fw.w.insert(row, Position{kParked}, PreviousStripPosition{{100, 25}, std::nullopt});
      if (shape.active) fw.w.insert(row, ActiveWorkspaceMarker{});
      if (shape.selected) fw.w.insert(row, SelectedVirtualMarker{});
      rows.push_back(row);
    }
    compact_workspace_strips(fw.w, 5);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      const RowAfter& want = c.after[i];
      // Has to stop the test on a mismatch: the checks below read components of the row, which a
      // despawned entity no longer has.
      ASSERT_EQ(fw.w.contains(rows[i]), want.alive);
      if (!want.alive) continue;
      EXPECT_EQ(fw.strip_of(rows[i]).virtual_index, want.index);
      EXPECT_EQ(fw.w.has<SelectedVirtualMarker>(rows[i]), want.selected);
      EXPECT_EQ(fw.w.has<ActiveWorkspaceMarker>(rows[i]), want.active);
      // A row counts as parked exactly while it carries the saved position, so promotion has to
      // remove the component as well as move the row.
      EXPECT_EQ(fw.w.has<PreviousStripPosition>(rows[i]), want.parked);
      if (want.position) {
        EXPECT_EQ(*fw.w.get<Position>(rows[i]), *want.position);
      }
    }
    // Other spaces keep their rows.
    EXPECT_TRUE(fw.w.contains(fw.strip));
  }
}

// ---- Re-anchoring

TEST(RefreshStripLayout, Table) {
  // One row on the display, refreshed once. The starting values describe the row before the call
  // and the `want_` values after it; `marker` is the target of a reposition still pending, which
  // has to shift along with the position.
  struct Case {
    const char* name;
    std::optional<manager::IRect> display_bounds;  // the display's new frame
    bool parked = false;
    // The rectangle the row's display had before. Without it there is no distance to shift by, and
    // the row falls back to the origin.
    std::optional<manager::IRect> previous;
    IVec2 position{-300, 25};
    IVec2 marker{-500, 25};
    IVec2 want_position;
    // Compared for parked rows only; shown rows carry no saved position.
    std::optional<IVec2> want_saved;
    IVec2 want_marker;
    bool offset_kept = false;
  };
  // Third case: the usable area began at (0, 25) and now begins at (1440, 25), so the row shifts
  // by (1440, 0): -300 becomes 1140 and the pending target -500 becomes 940. In the parked case
  // the saved 100 becomes 1540 by the same shift, while the row itself goes to the new corner.
  const Case cases[] = {
      {"a parked row without a previous rectangle", std::nullopt, true, std::nullopt, kParked, kParked, kParked,
       kOrigin, kParked},
      {"a shown row without a previous rectangle goes to the origin, its offset dropped", std::nullopt, false,
       std::nullopt, {-300, 25}, {-500, 25}, kOrigin, std::nullopt, kOrigin},
      {"a shown row moves as far as the origin moved, keeping its offset",
       manager::IRect{{1440, 0}, {3360, 1080}}, false, manager::IRect{{0, 25}, {1920, 1080}}, {-300, 25},
       {-500, 25}, {1140, 25}, std::nullopt, {940, 25}, true},
      {"a parked row of a moved display: parked corner, saved position moved",
       manager::IRect{{1440, 0}, {3360, 1080}}, true, manager::IRect{{0, 25}, {1920, 1080}}, kParked, kParked,
       {3350, 1070}, IVec2{1540, 25}, {3350, 1070}, true},
      {"an unchanged display moves nothing", std::nullopt, false, manager::IRect{{0, 25}, {1920, 1080}}, {-300, 25},
       {-500, 25}, {-300, 25}, std::nullopt, {-500, 25}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusWorld fw;
    const FakeApp app = fw.application(100);
    const FakeWin a = fw.window(app, 1);
    const FakeWin other = fw.window(app, 2);
    const Entity row = fw.add_strip(1, 1, false);
    fw.edit(row).columns = {Single{a.entity}};
    fw.w.insert(row, Position{c.position}, RepositionMarker{c.marker}, ManualStripOffset{});
    // A glide and a spring under way, a little ahead of where the row stands.
    Scrolling glide;
    glide.velocity = 0.5;
    // The lead of 40.5 has to survive in each case. When the row is reset from -300 to 0, the
    // offset goes from -259.5 to 40.5, so it follows the row's actual movement and not the
    // display's.
    glide.offset = c.position.x + 40.5;
    fw.w.insert(row, glide, Spring{{static_cast<float>(c.position.x) + 0.5f, static_cast<float>(c.position.y)}, {}});
    if (c.parked) fw.w.insert(row, PreviousStripPosition{{100, 25}, std::nullopt});
    if (c.display_bounds) fw.w.get_mut<manager::display::Display>(fw.display)->get_mut().bounds = *c.display_bounds;

    // Which windows the layout would see as changed.
    std::vector<Entity> changed;
    // Change filters compare against the system's own previous run. The run before the refresh
    // uses up the changes made by the set-up, so the run after it reports just what the refresh
    // touched.
    const world::SystemId seen = fw.w.register_system(
        [&changed](world::Query<world::Entity, world::Changed<LayoutPosition>, world::Changed<Position>,
                                world::With<manager::windows::Window>>
                       q) {
          // The vector outlives the runs, so without this the windows seen during set-up would
          // still be in it at the final check.
          changed.clear();
          for (const auto& [e] : q) changed.push_back(e);
        });
    (void)fw.w.run_system(seen);
    // Passes a window that is not in this row as the one to keep visible, so the call must
    // re-anchor the row without marking any window.
    refresh_strip_layout(fw.w, row, c.previous, other.entity);
    (void)fw.w.run_system(seen);

    EXPECT_EQ(*fw.w.get<Position>(row), c.want_position);
    EXPECT_EQ(static_cast<IVec2>(*fw.w.get<RepositionMarker>(row)), c.want_marker);
    if (c.parked) {
      // A parked row without a previous rectangle loses its saved (100, 25) as well: it would come
      // back at the origin, as a shown row does at once.
      EXPECT_EQ(saved_position(fw, row), c.want_saved.value_or(kOrigin));
    }
    EXPECT_EQ(fw.w.has<ManualStripOffset>(row), c.offset_kept);
    // They move with the row: left behind, the next frame would put it back where they hold it.
    EXPECT_EQ(fw.w.get<Scrolling>(row)->offset, c.want_position.x + 40.5);
    const Vec2 spring = fw.w.get<Spring>(row)->position;
    EXPECT_EQ(spring.x, static_cast<float>(c.want_position.x) + 0.5f);
    EXPECT_EQ(spring.y, static_cast<float>(c.want_position.y));
    // Expected in all the cases, even where the row does not move: the refresh flags the windows
    // of its row as changed so that the layout places them again, and leaves windows outside the
    // row alone.
    EXPECT_EQ(changed, std::vector<Entity>{a.entity});
    // The window to keep visible is another row's.
    EXPECT_FALSE(fw.w.has<EnsureVisibleMarker>(other.entity));
    EXPECT_FALSE(fw.w.has<EnsureVisibleMarker>(a.entity));
  }
}

// The counterpart of the table above: here the window passed in does sit in the row, so it gets
// the marker, with `snap` set.
TEST(RefreshStripLayout, TheWindowToKeepVisibleSnapsIntoView) {
  FocusWorld fw;
  const FakeApp app = fw.application(100);
  const FakeWin a = fw.window(app, 1);
  fw.edit(fw.strip).columns = {Single{a.entity}};
  refresh_strip_layout(fw.w, fw.strip, std::nullopt, a.entity);
  ASSERT_TRUE(fw.w.has<EnsureVisibleMarker>(a.entity));
  EXPECT_TRUE(fw.w.get<EnsureVisibleMarker>(a.entity)->snap);

  // A row without a display is left alone.
  const Entity orphan = fw.add_strip(4, 0, false);
  fw.w.remove_parent(orphan);
  // A place other than the origin, because a row with a display and no previous rectangle would be
  // reset to the origin. Still finding -300 shows that the row was skipped.
  fw.w.insert(orphan, Position{{-300, 25}});
  refresh_strip_layout(fw.w, orphan, std::nullopt, std::nullopt);
  EXPECT_EQ(*fw.w.get<Position>(orphan), (IVec2{-300, 25}));
}

// After a display change every row keeps its place on its display: the focus a swipe took out of
// view stays out of view, and only a focus the change itself took out of view is brought back.
TEST(MigrateAcrossDisplays, TheFocusComesIntoViewOnlyWhereTheChangeTookItOut) {
  // The usable rectangle below the menu bar, in the form the migration map holds it, while the
  // `bounds` of a case are the whole display from y 0. A shift must therefore compare origins, not
  // raw corners.
  const manager::IRect before{{0, 25}, {1920, 1080}};
  struct Case {
    const char* name;
    std::int32_t row_x;     // where the focused window's row stands; the window is its first column
    manager::IRect bounds;  // the display now
    // When false, the map has no entry for the row, which is then treated as new to the display
    // and reset to the origin.
    bool recorded;          // the row's display rectangle from before the change is known
    std::int32_t want_x;
    bool into_view;
  };
  // The focused window is 700 wide and starts where the row does. At 1500 it reached 2200, past
  // the old edge at 1920, so it was already cut and is left alone. At 1100 it ended at 1800, whole
  // before but past the new edge at 1280, so it is brought back. At -2000 a display moved by 1920
  // gives -80.
  const Case cases[] = {
      {"swiped out of view, its display unchanged", -2000, {{0, 0}, {1920, 1080}}, true, -2000, false},
      {"swiped out of view, its display moved", -2000, {{1920, 0}, {3840, 1080}}, true, -80, false},
      {"cut at the edge by a swipe, its display made smaller", 1500, {{0, 0}, {1280, 800}}, true, 1500, false},
      {"shown whole, its display moved", 100, {{1920, 0}, {3840, 1080}}, true, 2020, false},
      {"shown whole, its display made too small to show it there", 1100, {{0, 0}, {1280, 800}}, true, 1100, true},
      {"a row not known on a display before", -2000, {{0, 0}, {1920, 1080}}, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusWorld fw;
    const FakeApp app = fw.application(100);
    const FakeWin focused = fw.window(app, 1);
    const FakeWin next = fw.window(app, 2);
    fw.edit(fw.strip).columns = {Single{focused.entity}, Single{next.entity}};
    // Set by hand because no layout runs in this test, and whether the window was whole in view is
    // worked out from its place in the row and its width.
    fw.w.insert(focused.entity, LayoutPosition{{0, 0}}, Bounds{{700, 600}});
    fw.w.insert(next.entity, LayoutPosition{{700, 0}}, Bounds{{700, 600}});
    fw.w.insert(fw.strip, Position{{c.row_x, 25}});
    fw.w.insert(focused.entity, FocusedMarker{});
    // Cleared after the focus is set, so that a marker found at the end can only come from the
    // migration.
    fw.w.remove<EnsureVisibleMarker>(focused.entity);
    fw.w.get_mut<manager::display::Display>(fw.display)->get_mut().bounds = c.bounds;
    MigrationMap previous;
    if (c.recorded) previous[fw.strip] = before;

    migrate_moved_windows_across_displays(fw.w, previous);

    EXPECT_EQ(fw.w.get<Position>(fw.strip)->x, c.want_x);
    EXPECT_EQ(fw.w.has<EnsureVisibleMarker>(focused.entity), c.into_view);
  }
}

// ---- Migration

// Space 2 (A) and space 3 (B) on the one display; windows 10.. of one application.
struct Spaces {
  // Creates twenty windows with ids 10 to 29 in a fixed order, so `w(i)` is the window with id 10
  // + i. The body runs after the members declared below it are initialised, so `fw` and `app` are
  // ready for use.
  Spaces() {
    for (manager::WindowId id = 10; id < 30; ++id) {
      fake.push_back(fw.window(app, id));
      win.push_back(fake.back().entity);
    }
  }
  Entity row(std::uint64_t space, std::uint32_t index, std::deque<Column> columns, Entity on = {}) {
    const Entity r = fw.add_strip(space, index, false, on);
    fw.edit(r).columns = std::move(columns);
    return r;
  }
  // Sets what the OS answers for a space. The order of `ids` is kept, since it decides the order
  // of windows that come from no row.
  void listed(std::uint64_t space, Ids ids) {
    ON_CALL(*fw.wm, windows_in_workspace(space)).WillByDefault(Return(Result<Ids>(std::move(ids))));
  }
  // Migrates into `space` and then compacts the spaces that windows were taken from. Compaction
  // has to come second: it drops the source rows the migration emptied and closes the gaps in
  // their numbering. An empty `display` stands for the world's own one.
  std::set<std::uint64_t> migrate(std::uint64_t space, Entity display = {}) {
    std::set<std::uint64_t> touched;
    migrate_moved_windows_to_space(fw.w, display == Entity() ? fw.display : display, space, touched);
    for (const std::uint64_t s : touched) compact_workspace_strips(fw.w, s);
    return touched;
  }
  // The rows of a space by index.
  std::vector<Entity> rows(std::uint64_t space) {
    std::vector<std::pair<std::uint32_t, Entity>> found;
    for (const auto& [e, s] : fw.w.query<Entity, world::Ref<LayoutStrip>>())
      if (s->id == space) found.emplace_back(s->virtual_index, e);
    // Sorts by index first, since the order of a query says nothing about the order of rows. Two
    // rows with the same index would fall back to entity order.
    std::sort(found.begin(), found.end());
    std::vector<Entity> out;
    for (const auto& [i, e] : found) out.push_back(e);
    return out;
  }
  Entity w(std::size_t i) const { return win[i]; }
  manager::WindowId id(std::size_t i) const { return static_cast<manager::WindowId>(10 + i); }

  FocusWorld fw;
  // Has to stay below `fw`: members are initialised in the order they are declared, and this one
  // is made from it.
  FakeApp app = fw.application(100);
  std::vector<FakeWin> fake;
  std::vector<Entity> win;
};

// Each case arranges rows in spaces 2 and 3, lets the OS list some windows on space 3 and compares
// the columns of both spaces after migration and compaction.
TEST(MigrateMovedWindows, ColumnsAndTabGroupsMoveTogether) {
  struct Case {
    const char* name;
    std::function<void(Spaces&)> arrange;
    Ids listed;  // on space 3
    // Space 2's and space 3's rows afterwards, by index.
    std::vector<std::deque<Column>> a;
    std::vector<std::deque<Column>> b;
    // The spaces that lost windows, not the one that gained them. It is empty when nothing moved.
    std::set<std::uint64_t> touched;
  };
  Spaces ref;
  const auto W = [&ref](std::size_t i) { return ref.w(i); };
  const Case cases[] = {
      {"one window of a stack: the stack collapses, the window gets a new row",
       [](Spaces& s) {
         s.row(2, 0, {Single{s.w(0)}});
         s.row(2, 1, {Stack{{Single{s.w(1)}, Single{s.w(2)}}}});
         s.row(3, 0, {Single{s.w(5)}});
       },
       {12},
       {{Single{W(0)}}, {Single{W(1)}}},
       {{Single{W(5)}}, {Single{W(2)}}},
       {2}},
      {"the front tab listed: the whole group moves as one tabbed column",
       [](Spaces& s) {
         // Only window 11 is listed, yet 12 and 13 go with it: a tab group is moved as a unit when
         // its front tab is listed.
         s.row(2, 0, {Single{s.w(0)}, Tabs{{s.w(1), s.w(2), s.w(3)}}});
         s.row(3, 0, {Single{s.w(5)}});
       },
       {11},
       {{Single{W(0)}}},
       {{Single{W(5)}}, {Tabs{{W(1), W(2), W(3)}}}},
       {2}},
      {"a whole stack with a tab row moves intact",
       [](Spaces& s) {
         // The listing names 13 before 11 and 12, but the stack arrives in its own order; the
         // listing picks what moves, not how a column is built.
         s.row(2, 0, {Single{s.w(0)}, Stack{{Single{s.w(1)}, Tabs{{s.w(2), s.w(3)}}}}});
         s.row(3, 0, {Single{s.w(5)}});
       },
       {13, 11, 12},
       {{Single{W(0)}}},
       {{Single{W(5)}}, {Stack{{Single{W(1)}, Tabs{{W(2), W(3)}}}}}},
       {2}},
      {"windows of rows 0 and 2 give two new rows in (space, row) order",
       [](Spaces& s) {
         // The listing has 13 before 10, yet window 10 gets the earlier new row because it came
         // from row 0 and 13 from row 2. Windows taken from one source row form one group, and a
         // group becomes one row.
         s.row(2, 0, {Single{s.w(0)}, Single{s.w(1)}});
         s.row(2, 1, {Single{s.w(2)}});
         s.row(2, 2, {Single{s.w(3)}, Single{s.w(4)}});
         s.row(3, 0, {Single{s.w(5)}});
       },
       {13, 10},
       {{Single{W(1)}}, {Single{W(2)}}, {Single{W(4)}}},
       {{Single{W(5)}}, {Single{W(0)}}, {Single{W(3)}}},
       {2}},
      {"an empty row 0 takes the first group, later groups get new rows",
       [](Spaces& s) {
         // Taking window 12 empties row 1 of space 2, so compaction drops that row and only the
         // row with window 11 remains.
         s.row(2, 0, {Single{s.w(0)}, Single{s.w(1)}});
         s.row(2, 1, {Single{s.w(2)}});
         s.row(3, 0, {});
       },
       {10, 12},
       {{Single{W(1)}}},
       {{Single{W(0)}}, {Single{W(2)}}},
       {2}},
      {"a full-screen window and an unmanaged one stay",
       [](Spaces& s) {
         s.row(2, 0, {Single{s.w(0)}, Single{s.w(1)}});
         const Entity full = s.row(7, 0, {});
         s.fw.edit(full) = LayoutStrip::fullscreen(7, s.w(2));
         s.fw.w.insert(full, NativeFullscreenMarker{s.fw.strip, 1, 0});
         s.fw.w.insert(s.w(1), Unmanaged::Floating);
         s.row(3, 0, {Single{s.w(5)}});
       },
       {11, 12},
       // Floating took window 11 out of its row; B gains neither.
       {{Single{W(0)}}},
       {{Single{W(5)}}},
       {}},
      {"windows in no row join the space after those taken from rows, in the listed order",
       [](Spaces& s) {
         // Window 11 comes from a row and gets its own new row first. Windows 17 and 16 were in no
         // row and share the row after it, 17 before 16 as listed.
         s.row(2, 0, {Single{s.w(0)}, Single{s.w(1)}});
         s.row(3, 0, {Single{s.w(5)}});
       },
       {17, 11, 16},
       {{Single{W(0)}}},
       {{Single{W(5)}}, {Single{W(1)}}, {Single{W(7)}, Single{W(6)}}},
       {2}},
      {"a row of space 2 on another display is a source too",
       [](Spaces& s) {
         manager::display::Display second = FocusWorld::display_info();
         second.id = 2;
         second.bounds = {{1920, 0}, {3840, 1080}};
         const Entity other = s.fw.w.spawn(second);
         // Space 2 has its row on the second display here, while the migration is run for the
         // first: sources are found without regard to the display they hang on.
         s.row(2, 0, {Single{s.w(0)}, Single{s.w(1)}}, other);
         s.row(3, 0, {Single{s.w(5)}});
       },
       {11},
       {{Single{W(0)}}},
       {{Single{W(5)}}, {Single{W(1)}}},
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spaces s;
    // Worlds built alike hand out the same entities, so the expected columns name them.
    ASSERT_EQ(s.win, ref.win);
    c.arrange(s);
    s.listed(3, c.listed);
    EXPECT_EQ(s.migrate(3), c.touched);
    // The size check returns from this lambda alone, so space 3 is still compared when space 2
    // fails, and it keeps `want[i]` in range.
    const auto check = [&](std::uint64_t space, const std::vector<std::deque<Column>>& want) {
      const std::vector<Entity> rows = s.rows(space);
      ASSERT_EQ(rows.size(), want.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.fw.strip_of(rows[i]).columns, want[i]);
      }
    };
    check(2, c.a);
    check(3, c.b);
  }
}

TEST(MigrateMovedWindows, WhereTheNewRowsStand) {
  Spaces s;
  s.row(2, 0, {Single{s.w(0)}, Stack{{Single{s.w(1)}, Single{s.w(2)}}}});
  // The set names a stack by its first window. The entry has to move along with the column, or the
  // stack would stop being shown as tabs and the old row would keep a stale entry.
  s.fw.edit(s.rows(2)[0]).tabbed_stacks = {s.w(1)};
  s.row(2, 1, {Single{s.w(3)}});
  const Entity first = s.row(3, 0, {});
  // Row 0 starts hidden with a saved x of 100. Once it takes a group it is shown at the origin, so
  // the saved place is discarded here and not restored.
  s.fw.w.insert(first, Position{kParked}, PreviousStripPosition{{100, 25}, std::nullopt});
  // Windows 11 and 12 form one stack from row 0 and 13 comes from row 1, which makes two groups:
  // the first fills the empty row, the second needs a new one.
  s.listed(3, {11, 12, 13});
  s.migrate(3);

  // The empty row 0 took the stack, shown tabbed still, and was selected at the strip origin.
  const std::vector<Entity> b = s.rows(3);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0], first);
  EXPECT_EQ(s.fw.strip_of(first).columns, (std::deque<Column>{Stack{{Single{s.w(1)}, Single{s.w(2)}}}}));
  EXPECT_EQ(s.fw.strip_of(first).tabbed_stacks, (std::unordered_set<Entity>{s.w(1)}));
  EXPECT_TRUE(s.fw.strip_of(s.rows(2)[0]).tabbed_stacks.empty());
  EXPECT_TRUE(s.fw.w.has<SelectedVirtualMarker>(first));
  EXPECT_FALSE(s.fw.w.has<PreviousStripPosition>(first));
  EXPECT_EQ(*s.fw.w.get<Position>(first), kOrigin);
  // The next group got a parked row 1 that remembers its first window.
  EXPECT_EQ(*s.fw.w.get<Position>(b[1]), kParked);
  ASSERT_TRUE(s.fw.w.has<PreviousStripPosition>(b[1]));
  EXPECT_EQ(s.fw.w.get<PreviousStripPosition>(b[1])->position, kOrigin);
  EXPECT_EQ(s.fw.w.get<PreviousStripPosition>(b[1])->window, s.w(3));
  EXPECT_EQ(s.fw.w.get<world::Parent>(b[1])->get(), s.fw.display);
  EXPECT_FALSE(s.fw.w.has<SelectedVirtualMarker>(b[1]));
  // Space 2 lost its row 1 and kept row 0 with window 10.
  EXPECT_EQ(s.rows(2).size(), 1u);
}

TEST(MigrateMovedWindows, AnUnreadableSpaceChangesNothing) {
  Spaces s;
  const Entity a = s.row(2, 0, {Single{s.w(0)}});
  const Entity b = s.row(3, 0, {Single{s.w(5)}});
  // An error is not the same as an empty list: the migration has to give up without moving windows
  // or reporting a space as touched.
  ON_CALL(*s.fw.wm, windows_in_workspace(3)).WillByDefault([] { return Result<Ids>(fail(Error::generic("gone"))); });
  EXPECT_TRUE(s.migrate(3).empty());
  EXPECT_EQ(s.fw.strip_of(a).columns, (std::deque<Column>{Single{s.w(0)}}));
  EXPECT_EQ(s.fw.strip_of(b).columns, (std::deque<Column>{Single{s.w(5)}}));
}

// Display 2 shows space 3, whose row holds window 10; display 1 shows space 1, where the OS now
// lists the window. Display 2 stood at x 1920 before the change.
TEST(MigrateMovedWindows, AWindowFiledAwayByAFrameWrittenBeforeADisplayChangedStaysInItsRow) {
  // Display 1 covers x 0 to 1920, so display 2 was right beside it and has now jumped 1920
  // further, leaving a gap that belongs to no display.
  const manager::IRect moved{{3840, 0}, {5760, 1080}};
  const manager::IRect before{{1920, 0}, {3840, 1080}};
  struct Case {
    const char* name;
    // A window counts as left where the daemon put it when this frame begins at `placed`; a
    // difference means that the user moved it.
    manager::IRect os_frame;  // where the OS has the window
    IVec2 placed;             // where the daemon put it
    manager::IRect now;       // display 2 now
    bool display_change = true;
    manager::SpaceId shown = 3;  // on display 2
    bool stays = false;
  };
  // In the first case the window spans 1500 to 2200: 420 of its 700 points lie on display 1 and
  // none on display 2, now at 3840, so the OS filed it by a stale frame. In the fourth, 1700 to
  // 2400 against a display now starting at 1800 puts 600 points on its own display, so the OS's
  // listing is followed.
  const Case cases[] = {
      {"where the daemon put it, mostly on display 1 now", {{1500, 25}, {2200, 625}}, {1500, 25}, moved, true, 3,
       true},
      {"where the daemon put it, on no display now: it crossed display 1 on its way",
       {{2367, 25}, {3067, 625}}, {2367, 25}, moved, true, 3, true},
      {"moved by the user: not where the daemon put it", {{1200, 25}, {1900, 625}}, {1500, 25}, moved},
      {"mostly on its own display: the user filed it away",
       {{1700, 25}, {2400, 625}}, {1700, 25}, {{1800, 0}, {3720, 1080}}},
      {"no display changed", {{1500, 25}, {2200, 625}}, {1500, 25}, before},
      {"display 2 shows another space: no frame files it back", {{1500, 25}, {2200, 625}}, {1500, 25}, moved, true,
       4},
      {"not after a display change: a space switch", {{1500, 25}, {2200, 625}}, {1500, 25}, moved, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spaces s;
    manager::display::Display info = FocusWorld::display_info();
    info.id = 2;
    info.bounds = c.now;
    const Entity two = s.fw.w.spawn(info);
    const Entity row = s.row(3, 0, {Single{s.w(0)}}, two);
    ON_CALL(*s.fw.wm, active_display_space(2)).WillByDefault(Return(Result<manager::SpaceId>(c.shown)));
    const std::shared_ptr<test_support::FakeWindowState>& state = s.fake[0].state;
    {
      // The fake window's frame and its recorded moves are guarded by this mutex. The lock ends
      // with the block, before the migration, which may write to the same window.
      std::lock_guard lock(state->mutex);
      state->os_frame = c.os_frame;
    }
    s.fw.w.insert(s.w(0), Position{c.placed});
    s.listed(1, {10});
    // Keyed by row, with the usable rectangle each row's display had before the change. Comparing
    // it with the display now tells whether that display changed at all.
    MigrationMap previous{{row, {{before.min.x, 25}, before.max}}, {s.fw.strip, {{0, 25}, {1920, 1080}}}};
    std::set<std::uint64_t> touched;
    // Called directly and not through `migrate`, which passes no map and compacts afterwards.
    // Without compaction the source row still exists when it is read below, even if it lost its
    // only window.
    migrate_moved_windows_to_space(s.fw.w, s.fw.display, 1, touched, c.display_change ? &previous : nullptr);

    EXPECT_EQ(s.fw.strip_of(row).contains(s.w(0)), c.stays);
    EXPECT_EQ(touched.empty(), c.stays);
    std::lock_guard lock(state->mutex);
    if (c.stays) {
      // Written once onto its own display, whole, for the OS to file it back in the space shown
      // there.
      ASSERT_EQ(state->moves.size(), 1u);
      // The origin of display 2 where it stands now, not the old x of 1920.
      EXPECT_EQ(state->moves[0], (IVec2{3840, 25}));
    } else {
      EXPECT_TRUE(state->moves.empty());
    }
  }
}

// ---- Windows found in full screen

// Display 1 lists spaces 1 (row 0: a, and x unless x sits in a row of space 5) and 5, where the
// OS lists x.
TEST(FullScreenFound, AWindowInFullScreenGetsTheStripOfTheSpaceItFills) {
  struct Case {
    const char* name;
    bool full_screen;   // x is in full screen
    bool in_own_space;  // x sits in row 0 of space 5, beside an empty row 1, as at start-up
    bool shown;         // display 1 shows space 5
  };
  const Case cases[] = {
      {"in a row of its own space, shown", true, true, true},
      {"in a row of its own space, not shown", true, true, false},
      {"in another space's row, its space shown and without a row", true, false, true},
      {"in another space's row, its space neither shown nor with a row", true, false, false},
      {"not in full screen", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusWorld fw;
    const FakeApp app = fw.application(100);
    const FakeWin a = fw.window(app, 1);
    const FakeWin x = fw.window(app, 3);
    x.state->full_screen = c.full_screen;
    fw.edit(fw.strip).columns = {Single{a.entity}};
    if (c.in_own_space) {
      fw.edit(fw.add_strip(5, 0, c.shown)).columns = {Single{x.entity}};
      fw.add_strip(5, 1, false);
    } else {
      // Puts x behind a, at column 1 of space 1's row. That is the column the marker has to
      // remember for the way back.
      fw.edit(fw.strip).columns.push_back(Single{x.entity});
    }
    using Listing = std::vector<std::pair<manager::display::Display, std::vector<std::uint64_t>>>;
    ON_CALL(*fw.wm, present_displays()).WillByDefault(Return(Listing{{FocusWorld::display_info(), {1, 5}}}));
    ON_CALL(*fw.wm, active_display_space(1)).WillByDefault(Return(Result<std::uint64_t>(c.shown ? 5 : 1)));
    ON_CALL(*fw.wm, windows_in_workspace(1)).WillByDefault(Return(Result<Ids>(Ids{1})));
    ON_CALL(*fw.wm, windows_in_workspace(5)).WillByDefault(Return(Result<Ids>(Ids{3})));
    // Queried again on each call, because adoption may remove rows of the space and add others.
    const auto rows_of_five = [&] {
      std::vector<Entity> rows;
      for (const auto& [e, strip] : fw.w.query<Entity, world::Ref<LayoutStrip>>())
        if (strip->id == 5) rows.push_back(e);
      return rows;
    };

    adopt_full_screen_windows(fw.w);
    // An ordinary window must leave both rows of space 5 standing, the empty one included, and no
    // strip may be marked as full screen.
    if (!c.full_screen) {
      EXPECT_EQ(rows_of_five().size(), 2u);
      EXPECT_TRUE((fw.w.query<Entity, world::With<NativeFullscreenMarker>>().is_empty()));
      continue;
    }
    const std::vector<Entity> rows = rows_of_five();
    // Also holds where space 5 began with two rows: the window's old row and the empty one give
    // way to the single full-screen strip.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(fw.strip_of(rows[0]).columns, (std::deque<Column>{layout::Fullscren{x.entity}}));
    EXPECT_EQ(fw.strip_of(fw.strip).columns, (std::deque<Column>{Single{a.entity}}));
    // It goes back after a, where it stood, or, found in its own space, at the end of space 1's row
    // as that row is when it comes back.
    const NativeFullscreenMarker* marker = fw.w.get<NativeFullscreenMarker>(rows[0]);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->strip, fw.strip);
    EXPECT_EQ(marker->space_id, 1u);
    // The largest value stands for the end of the row, since x never had a column in space 1.
    // Otherwise it is 1, the place behind a.
    EXPECT_EQ(marker->column, c.in_own_space ? std::numeric_limits<std::size_t>::max() : 1u);
    EXPECT_EQ(fw.w.has<ActiveWorkspaceMarker>(rows[0]), c.shown);
    EXPECT_EQ(*fw.w.get<Position>(rows[0]), kOrigin);

    // Found again, nothing changes.
    adopt_full_screen_windows(fw.w);
    // Compares entities, so a second pass that removed the strip and built an equal one would fail
    // too.
    EXPECT_EQ(rows_of_five(), rows);
  }
}

}  // namespace
}  // namespace drovik::ecs::display::strip_migration_test
