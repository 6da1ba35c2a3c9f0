// Restore passes on a small world: the saved rows come back as fresh strips under the right
// display, the old places are cleared, the shown row is activated and the others parked; and
// what stops a pass from changing anything.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "config/loader.h"
#include "ecs/components.h"
#include "ecs/entity_events.h"
#include "ecs/plugin.h"
#include "ecs/restore/planner.h"
#include "ecs/restore/restore.h"
#include "ecs/state/state.h"
#include "ecs/triggers/spawn_window.h"
#include "ecs/workspace/markers.h"
#include "ecs/workspace/systems.h"
#include "events/event.h"
#include "log/setup.h"
#include "ecs/state_home.h"
#include "support/os_fakes.h"
#include "support/window_manager_fake.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::restore::restore_pass_test {
namespace {

using layout::Column;
using layout::LayoutStrip;
using state::SavedColumn;
using state::SavedWindow;
using world::Entity;
using workspace::PreviousStripPosition;
using workspace::RestoredActivation;

// Saved windows and the live application share this bundle name, while their pids differ (400
// saved, 500 live). A match in these tests therefore cannot rest on the pid.
constexpr const char* kBundle = "test.sample.Notes";
constexpr manager::Pid kLivePid = 500;
// The record was written by the previous run of the application.
constexpr std::int32_t kStalePid = 400;

config::Config config_of(std::string_view toml) { return config::Config(config::load_inner_config(toml).value()); }

// Every saved window gets the same id 7000 and the same stale pid, so the title is what tells two
// saved windows apart. Live ids count up from 100 and do not reach 7000 here, so a match by id
// cannot slip in and hide an error in matching by title.
SavedWindow saved(std::string title) {
  return SavedWindow{7000, kStalePid, {0, 7}, kBundle, std::move(title), "", "AXWindow", "AXStandardWindow"};
}
SavedColumn single(std::string title) { return SavedColumn{SavedColumn::Single{saved(std::move(title))}}; }
// The list is taken by value so that the titles can be moved out of it. Their order becomes the
// tab order, which the rebuild test compares exactly.
SavedColumn tabs(std::vector<std::string> titles) {
  SavedColumn::Tabs group;
  for (auto& t : titles) group.windows.push_back(saved(std::move(t)));
  return SavedColumn{std::move(group)};
}

// One strip copied out by value, together with its parent and its markers. A test can keep it
// while later passes despawn or replace the strip itself; the entity is kept so that a rebuilt row
// can be told from the old one.
struct StripView {
  Entity entity;
  LayoutStrip strip;
  std::optional<Entity> parent;
  IVec2 position;
  bool active = false;
  bool selected = false;
  bool restored_activation = false;
  std::optional<PreviousStripPosition> previous;
};

// One display (id 1, 1920 x 1080 with a 25 px menu bar) and one application relaunched since the
// record was written: its windows have new ids and a new pid.
struct RestoreWorld {
  world::World w;
  Entity application;
  Entity display;
  // Grows by one for each window, so two live windows made through window() never share an id.
  std::uint32_t next_id = 100;

  // The application is spawned here because window() makes it the parent of each window. With
  // with_display false, the display member stays a default entity, so strip() must then be given a
  // parent or not be used. The observer is registered last; pass() does nothing without it.
  explicit RestoreWorld(std::string_view toml = "", bool with_display = true) {
    w.insert_resource(config_of(toml));
    application = w.spawn(test_support::FakeApplication::make(kLivePid, "Notes", kBundle));
    if (with_display) display = add_display(1, {{0, 0}, {1920, 1080}}, true);
    w.add_observer(restore_window_state);
  }

  // The bounds are two corners, not a corner and a size: {1920, 0} to {3840, 1200} is 1920 wide.
  // The active marker is set on request, and the tests ask for it on the first display alone, so
  // that there is one active display.
  Entity add_display(manager::DisplayId id, manager::IRect bounds, bool active) {
    manager::display::Display d;
    d.id = id;
    d.bounds = bounds;
    d.menubar_height = 25;
    const Entity e = w.spawn(std::move(d));
    if (active) w.insert(e, ActiveDisplayMarker{});
    return e;
  }

  // The fake hands back its shared state through the pointer, so pid and title can still be set
  // after the window has been moved into the world. The parent link to the application matters:
  // the window's bundle name comes from there.
  Entity window(std::string title) {
    std::shared_ptr<test_support::FakeWindowState> state;
    const Entity e = w.spawn(test_support::FakeWindow::make(next_id++, {{0, 0}, {800, 600}}, &state));
    state->pid = kLivePid;
    state->title = std::move(title);
    w.set_parent(e, application);
    return e;
  }

  // Windows become single columns in the order given. Row 0 is marked as selected when it is not
  // the active row; an inactive row above 0 gets neither marker. Without a parent the strip goes
  // under the first display.
  Entity strip(std::uint64_t space, std::uint32_t row, std::vector<Entity> windows, bool active = false,
               std::optional<Entity> parent = std::nullopt) {
    LayoutStrip s{.id = space, .virtual_index = row};
    for (Entity window : windows) s.append(window);
    const Entity e = w.spawn(std::move(s), Position{});
    w.set_parent(e, parent.value_or(display));
    if (active) w.insert(e, ActiveWorkspaceMarker{});
    if (row == 0 && !active) w.insert(e, SelectedVirtualMarker{});
    return e;
  }

  // Adds one space to the record. The existing record is copied, extended and put back, so a
  // second call adds to the first instead of replacing it. Rows are numbered by their place in the
  // list: {{}, {single("B")}} puts B in row 1 and leaves row 0 saved but empty.
  void record(std::uint64_t space, std::vector<std::vector<SavedColumn>> rows, std::optional<std::uint32_t> active = 0,
              std::optional<std::uint32_t> display_id = 1) {
    state::SavedWorkspace workspace{space, display_id, active, {}};
    std::uint32_t index = 0;
    for (auto& columns : rows) workspace.strips.push_back(state::SavedStrip{index++, std::move(columns)});
    state::DrovikState s;
    if (const state::DrovikState* existing = w.get_resource<state::DrovikState>()) s = *existing;
    s.workspaces.push_back(std::move(workspace));
    w.insert_resource(std::move(s));
  }

  // The observer has finished when trigger returns, so a test can look at the strips on the next
  // line.
  void pass() { w.trigger(RestoreWindowState{}); }

  // Reads the world afresh on each call and returns copies sorted by row number. A caller that
  // wants the state after another pass must call it again.
  std::vector<StripView> strips(std::uint64_t space) {
    std::vector<StripView> out;
    for (auto [e, s, parent, position, active, selected, restored, previous] :
         w.query<Entity, world::Ref<LayoutStrip>, std::optional<world::Ref<world::Parent>>, world::Ref<Position>,
                 world::Has<ActiveWorkspaceMarker>, world::Has<SelectedVirtualMarker>, world::Has<RestoredActivation>,
                 std::optional<world::Ref<PreviousStripPosition>>>()) {
      if (s->id != space) continue;
      out.push_back(StripView{e, *s, parent ? std::optional<Entity>((*parent)->get()) : std::nullopt, *position,
                              active, selected, restored,
                              previous ? std::optional<PreviousStripPosition>(**previous) : std::nullopt});
    }
    // Row numbers need not be unique within a space: a live full-screen row and its restored twin
    // can both be present. A stable sort leaves such rows in query order, so tests that meet them
    // compare entities and not places in the list.
    std::stable_sort(out.begin(), out.end(),
                     [](const StripView& a, const StripView& b) { return a.strip.virtual_index < b.strip.virtual_index; });
    return out;
  }
  // An empty result means either that the row has no columns or that there is no such row. Tests
  // that must tell the two apart also check that the strip's entity still exists.
  std::vector<Column> columns(std::uint64_t space, std::uint32_t row) {
    for (const StripView& v : strips(space))
      if (v.strip.virtual_index == row) return {v.strip.columns.begin(), v.strip.columns.end()};
    return {};
  }
};

// A shown row stands at the display's left edge, just below the 25 px menu bar.
const IVec2 kShown{0, 25};
// A parked row stands 10 px inside the bottom right corner: 1920 - 10 and 1080 - 10. The same rule
// gives {3350, 890} and {3830, 1190} for the second displays used further down.
const IVec2 kParked{1910, 1070};

TEST(RestorePass, RebuildsRowsStacksAndTabGroupsInSavedOrder) {
  RestoreWorld rw;
  const Entity a = rw.window("A"), b = rw.window("B"), c = rw.window("C"), d = rw.window("D"), e = rw.window("E"),
               f = rw.window("F");
  // The live row holds the windows in the reverse of the saved order and without any grouping, so
  // the expected columns can come from the record alone.
  rw.strip(1, 0, {f, e, d, c, b, a}, true);
  SavedColumn stack{SavedColumn::Stack{{state::SavedStackItem{state::SavedStackItem::Single{saved("A")}},
                                        state::SavedStackItem{state::SavedStackItem::Tabs{{saved("B"), saved("C")}}}}}};
  rw.record(1, {{stack, tabs({"D", "E", "F"})}});
  log::Capture capture(*log::Filter::parse("drovik::ecs::restore=info,off"));
  rw.pass();

  const std::vector<StripView> rows = rw.strips(1);
  ASSERT_EQ(rows.size(), 1u);
  // The group comes back as saved, its first tab visible, so a restart neither flips it nor
  // shows another tab.
  EXPECT_EQ(std::vector<Column>(rows[0].strip.columns.begin(), rows[0].strip.columns.end()),
            (std::vector<Column>{
                Column(layout::Stack{{layout::StackItem(layout::Single{a}), layout::StackItem(layout::Tabs{{b, c}})}}),
                Column(layout::Tabs{{d, e, f}})}));
  EXPECT_TRUE(rows[0].active);
  EXPECT_TRUE(rows[0].restored_activation);
  EXPECT_EQ(rows[0].position, kShown);
  EXPECT_NE(capture.text().find("Session restore applied: matched=6, strips=1, missing=0, ambiguous=0"),
            std::string::npos)
      << capture.text();
  ASSERT_TRUE(rw.w.get_resource<SessionRestore>());
  EXPECT_TRUE(rw.w.get_resource<state::DrovikState>()) << "the record stays until the grace period ends";
}

// The record has three rows and names row 1 as the active one, while the live world has a single
// row 0 with all three windows. The pass must split that row, move the active marker from row 0 to
// row 1 and park rows 0 and 2.
TEST(RestorePass, ShowsTheSavedRowAndParksTheOthers) {
  RestoreWorld rw;
  const Entity a = rw.window("A"), b = rw.window("B"), c = rw.window("C");
  const Entity old_row0 = rw.strip(1, 0, {a, b, c}, true);
  rw.record(1, {{single("A")}, {single("B")}, {single("C")}}, 1);
  // The row flash has seen row 0 shown on the display, as it has after start-up.
  std::shared_ptr<test_support::FakeWindowManagerState> desktop;
  rw.w.insert_resource(test_support::FakeWindowManager::make(&desktop));
  desktop->add_display(1, {{0, 0}, {1920, 1080}}, {1}, 25);
  // The flash system is run by hand under one id, before and after the pass. The first run lets it
  // take note of row 0; without that, the second run would have no earlier row to compare with and
  // the check for no flash would prove nothing.
  const world::SystemId flash = rw.w.register_system(workspace::flash_workspace_on_activation);
  ASSERT_TRUE(rw.w.run_system(flash));
  rw.pass();

  const std::vector<StripView> rows = rw.strips(1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rw.w.contains(old_row0)) << "the old row 0 merged into the restored one";
  for (const StripView& row : rows) EXPECT_EQ(row.parent, rw.display);
  EXPECT_TRUE(rows[1].active);
  EXPECT_TRUE(rows[1].restored_activation);
  EXPECT_EQ(rows[1].position, kShown);
  EXPECT_FALSE(rows[1].previous);
  for (std::size_t i : {0u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(rows[i].active);
    EXPECT_FALSE(rows[i].selected);
    EXPECT_EQ(rows[i].position, kParked);
    // A parked row remembers where it would stand when shown and which window it had, so that it
    // can be brought back. Each row has one window here: a for row 0 and c for row 2.
    ASSERT_TRUE(rows[i].previous);
    EXPECT_EQ(rows[i].previous->position, kShown);
    EXPECT_EQ(rows[i].previous->window, i == 0 ? a : c);
  }
  // Coming back where the user left it is no row switch: nothing is flashed.
  ASSERT_TRUE(rw.w.run_system(flash));
  EXPECT_EQ(rw.w.query<world::Ref<FlashMessage>>().count(), 0u);
  // The marker lasts until the flash system has run once. If it stayed, a later, real switch to
  // this row could be taken for a restored one.
  EXPECT_FALSE(rw.w.has<RestoredActivation>(rows[1].entity));
}

TEST(RestorePass, ASpaceNotShownGetsItsRowSelectedButParked) {
  RestoreWorld rw;
  const Entity a = rw.window("A"), b = rw.window("B");
  // The active row belongs to space 1 and is empty, so space 2 is not the shown space and its
  // windows are the only ones to restore.
  rw.strip(1, 0, {}, true);
  const Entity space2_row0 = rw.strip(2, 0, {a, b});
  rw.record(2, {{single("A")}, {single("B")}}, 1);
  rw.pass();

  const std::vector<StripView> rows = rw.strips(2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].entity, space2_row0) << "restored row 0 replaces the live one";
  // The row that strip() made carried the selected marker. The saved active row is 1, so the
  // marker must end up there and not be carried over to the new row 0, or the space would have two
  // selected rows.
  EXPECT_FALSE(rows[0].selected);
  EXPECT_EQ(rows[0].position, kParked);
  EXPECT_TRUE(rows[1].selected);
  EXPECT_FALSE(rows[1].active);
  EXPECT_EQ(rows[1].position, kParked);
  ASSERT_TRUE(rows[1].previous);
  EXPECT_EQ(rows[1].previous->window, b);
  EXPECT_TRUE(rw.strips(1)[0].active) << "the shown space keeps its row";
}

// Two displays as the window server sees them: display 1 shows space 1 (space 2 is behind it),
// display 2 at its right shows space 3.
struct TwoDisplays : RestoreWorld {
  Entity second;
  std::shared_ptr<test_support::FakeWindowManagerState> desktop;
  // The base constructor has already made display 1 and marked it active. The same two displays
  // are then described to the window manager fake; ids and bounds must agree with those in the
  // world, because the pass asks the fake which space a display shows.
  TwoDisplays() {
    second = add_display(2, {{1920, 0}, {3360, 900}}, false);
    w.insert_resource(test_support::FakeWindowManager::make(&desktop));
    desktop->add_display(1, {{0, 0}, {1920, 1080}}, {1, 2}, 25);
    desktop->add_display(2, {{1920, 0}, {3360, 900}}, {3}, 25);
  }
  // The fake lists the windows of a space by window id, while the tests hold entities.
  manager::WindowId id_of(Entity window) { return (*w.get<manager::windows::Window>(window))->id(); }
};

TEST(RestorePass, TheTargetRowOfASpaceADisplayShowsStandsShown) {
  // Being shown and being active are separate here. Space 3 is visible on the second display, so
  // its target row stands at the shown place, yet it gets no active marker, since that belongs to
  // the row of the active display. Space 2 is behind space 1, so its target row is selected but
  // parked.
  struct Case {
    const char* name;
    std::uint64_t space;
    bool on_second;
    IVec2 shown;
    IVec2 parked;
    bool stands_shown;
  };
  const Case cases[] = {
      {"the other display shows it", 3, true, {1920, 25}, {3350, 890}, true},
      {"no display shows it", 2, false, kShown, kParked, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDisplays tw;
    const Entity x = tw.window("X"), a = tw.window("A"), b = tw.window("B");
    tw.strip(1, 0, {x}, true);
    tw.strip(c.space, 0, {a, b}, false, c.on_second ? tw.second : tw.display);
    tw.record(1, {{single("X")}}, 0);
    // A was not saved: the lowest saved row that survives, row 1, is the one the space shows.
    tw.record(c.space, {{}, {single("B")}}, std::nullopt, c.on_second ? 2 : 1);
    tw.pass();

    const std::vector<StripView> rows = tw.strips(c.space);
    ASSERT_EQ(rows.size(), 2u);
    // Saved row 0 has no windows, so nothing replaces live row 0. It loses b to row 1 and also its
    // selected marker, and is parked with its shown position noted.
    EXPECT_EQ(rows[0].strip.all_windows(), std::vector<Entity>{a}) << "the live row 0 keeps what was not restored";
    EXPECT_FALSE(rows[0].selected);
    EXPECT_EQ(rows[0].position, c.parked);
    ASSERT_TRUE(rows[0].previous);
    EXPECT_EQ(rows[0].previous->position, c.shown);

    EXPECT_EQ(rows[1].strip.all_windows(), std::vector<Entity>{b});
    EXPECT_TRUE(rows[1].selected);
    EXPECT_FALSE(rows[1].active);
    EXPECT_EQ(rows[1].position, c.stands_shown ? c.shown : c.parked);
    // The earlier position is noted for parked rows; a row that already stands at its shown place
    // has none.
    EXPECT_EQ(rows[1].previous.has_value(), !c.stands_shown);
    EXPECT_TRUE(tw.strips(1)[0].active) << "the active row stays the active display's";
  }
}

// The record puts B on space 1 while the live B sits on space 3. The system's list overrules the
// record when it names B on space 3 and not on space 1. If B is listed on both, or space 3 cannot
// be read, there is no clear evidence against the record and B moves.
TEST(RestorePass, AWindowTheSystemListsOnAnotherSpaceStaysThere) {
  struct Case {
    const char* name;
    bool listed_on_saved_space;
    bool other_space_unreadable;
    bool stays;
  };
  const Case cases[] = {
      {"listed on the other space only", false, false, true},
      {"listed on both spaces", true, false, false},
      {"the other space cannot be read", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDisplays tw;
    const Entity a = tw.window("A"), b = tw.window("B");
    tw.strip(1, 0, {a}, true);
    const Entity space3_row0 = tw.strip(3, 0, {b}, false, tw.second);
    tw.desktop->space_windows[1] = {tw.id_of(a)};
    if (c.listed_on_saved_space) tw.desktop->space_windows[1].push_back(tw.id_of(b));
    tw.desktop->space_windows[3] = {tw.id_of(b)};
    // The list for space 3 still names B, so this case shows that a space which cannot be read is
    // not used as evidence.
    if (c.other_space_unreadable) tw.desktop->unreadable_spaces.insert(3);
    tw.record(1, {{single("A"), single("B")}}, 0);
    log::Capture capture(*log::Filter::parse("drovik::ecs::restore=info,off"));
    tw.pass();

    EXPECT_EQ(tw.columns(1, 0), c.stays ? std::vector<Column>{Column(layout::Single{a})}
                                        : (std::vector<Column>{Column(layout::Single{a}), Column(layout::Single{b})}));
    EXPECT_EQ(tw.columns(3, 0), c.stays ? std::vector<Column>{Column(layout::Single{b})} : std::vector<Column>{});
    ASSERT_TRUE(tw.w.contains(space3_row0)) << "row 0 stays, emptied or not";
    EXPECT_EQ(capture.text().find("where the system lists it") != std::string::npos, c.stays) << capture.text();
  }
}

TEST(RestorePass, RestoredColumnsComeFirstThenWindowsOpenedMeanwhile) {
  RestoreWorld rw;
  const Entity fresh = rw.window("not saved"), a = rw.window("A");
  // The unsaved window stands first in the live row, so keeping the live order would give the
  // wrong result: the expected row is a, then fresh.
  const Entity old_row = rw.strip(1, 0, {fresh, a}, true);
  rw.record(1, {{single("A")}});
  rw.pass();
  EXPECT_FALSE(rw.w.contains(old_row));
  EXPECT_EQ(rw.columns(1, 0), (std::vector<Column>{Column(layout::Single{a}), Column(layout::Single{fresh})}));
}

// Both live rows lose their window to space 9, which has no live strip before the pass. Row 0
// outlives that in either case; row 1 is despawned unless it is the shown row, because despawning
// the shown row would leave the space with no active strip.
TEST(RestorePass, EmptiedRowsGoExceptRowZeroAndTheShownRow) {
  struct Case {
    const char* name;
    std::uint32_t active_row;
    bool row0_kept;
    bool row1_kept;
  };
  const Case cases[] = {
      {"row 0 shown: row 0 kept, row 1 despawned", 0, true, false},
      // Nothing of space 1 is restored, so nothing would take the shown row's place.
      {"row 1 shown: both kept", 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreWorld rw;
    const Entity a = rw.window("A"), b = rw.window("B");
    const Entity row0 = rw.strip(1, 0, {a}, c.active_row == 0);
    const Entity row1 = rw.strip(1, 1, {b}, c.active_row == 1);
    // Both windows belong to another space.
    rw.record(9, {{single("A"), single("B")}}, std::nullopt);
    rw.pass();
    EXPECT_EQ(rw.w.contains(row0), c.row0_kept);
    EXPECT_EQ(rw.w.contains(row1), c.row1_kept);
    if (rw.w.contains(row0)) {
      EXPECT_TRUE(rw.w.get<LayoutStrip>(row0)->columns.empty());
    }
    if (c.row1_kept) {
      ASSERT_TRUE(rw.w.contains(row1));
      EXPECT_TRUE(rw.w.has<ActiveWorkspaceMarker>(row1));
      EXPECT_TRUE(rw.w.get<LayoutStrip>(row1)->columns.empty());
    }
    EXPECT_EQ(rw.columns(9, 0), (std::vector<Column>{Column(layout::Single{a}), Column(layout::Single{b})}));
  }
}

// The order of choice is the display that already holds the space, then the saved display, then
// the active one. A remapping is logged when the choice differs from a saved display; with nothing
// saved there is nothing to remap, so no line may appear.
TEST(RestorePass, ChoosesTheDisplayThatHoldsTheSpaceElseTheSavedElseTheActive) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> saved_display;
    bool space_held_by_second;
    std::uint32_t want_display;
    const char* log;
  };
  const Case cases[] = {
      {"the space moved to another display", 1, true, 2,
       "Session restore remapping workspace 7 from saved display Some(1) to current display 2"},
      {"the saved display", 2, false, 2, nullptr},
      {"the saved display is gone", 5, false, 1, "Session restore remapping workspace 7 from missing display 5"},
      {"no saved display: the active one", std::nullopt, false, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreWorld rw;
    const Entity second = rw.add_display(2, {{1920, 0}, {3840, 1200}}, false);
    const Entity a = rw.window("A");
    rw.strip(1, 0, {a}, true);
    // An empty live strip is enough to make the second display the holder of space 7. The restored
    // row takes its place, so the space still ends with one row.
    if (c.space_held_by_second) rw.strip(7, 0, {}, false, second);
    rw.record(7, {{single("A")}}, 0, c.saved_display);
    log::Capture capture(*log::Filter::parse("drovik::ecs::restore=info,off"));
    rw.pass();
    const std::vector<StripView> rows = rw.strips(7);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].parent, c.want_display == 2 ? second : rw.display);
    EXPECT_EQ(rows[0].strip.all_windows(), std::vector<Entity>{a});
    if (c.log) {
      EXPECT_NE(capture.text().find(c.log), std::string::npos) << capture.text();
    } else {
      EXPECT_EQ(capture.text().find("remapping"), std::string::npos) << capture.text();
    }
    // Not the shown space: parked on its display.
    EXPECT_EQ(rows[0].position, (c.want_display == 2 ? IVec2{3830, 1190} : kParked));
  }
}

// Calls the choice directly, without a world, to reach cases a pass does not set up easily. A
// holder that is not among the candidates is passed over, as with e4 in the fourth case. Without
// an active display the lowest id wins, and of two displays with id 2 the first in the list is
// taken.
TEST(RestoreDisplay, SelectDisplayFallsBackInOrder) {
  const auto make = [](manager::DisplayId id) {
    manager::display::Display d;
    d.id = id;
    return d;
  };
  const manager::display::Display one = make(1), two = make(2), three = make(3), also_two = make(2);
  const Entity e1(1, 1), e2(2, 1), e3(3, 1), e4(4, 1);
  struct Case {
    const char* name;
    std::vector<DisplayChoice::Candidate> displays;
    std::optional<Entity> holding;
    std::optional<std::uint32_t> saved;
    std::optional<Entity> chosen;
  };
  const Case cases[] = {
      {"held elsewhere than saved: where it is held", {{e1, &one, true}, {e2, &two, false}}, e2, 1, e2},
      {"held where saved", {{e1, &one, true}, {e2, &two, false}}, e2, 2, e2},
      {"held, nothing saved", {{e1, &one, true}, {e2, &two, false}}, e2, std::nullopt, e2},
      {"held by a gone display: the saved one", {{e1, &one, true}, {e2, &two, false}}, e4, 2, e2},
      {"the saved one", {{e1, &one, true}, {e2, &two, false}}, std::nullopt, 2, e2},
      {"the saved one is gone: the active one", {{e2, &two, false}, {e1, &one, true}}, std::nullopt, 9, e1},
      {"no active display: the lowest id", {{e3, &three, false}, {e2, &two, false}, {e4, &also_two, false}},
       std::nullopt, std::nullopt, e2},
      {"no display", {}, std::nullopt, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayChoice choice{c.displays, {}};
    // The holder is entered for space 7, the same space the call below asks about; without an
    // entry the choice goes on to the saved display.
    if (c.holding) choice.space_displays[7] = *c.holding;
    const std::optional<DisplayChoice::Candidate> got = select_display(choice, 7, c.saved);
    ASSERT_EQ(got.has_value(), c.chosen.has_value());
    if (got) {
      EXPECT_EQ(got->entity, *c.chosen);
    }
  }
}

TEST(RestorePass, WithoutADisplayNothingChanges) {
  RestoreWorld rw("", false);
  const Entity a = rw.window("A"), b = rw.window("B");
  // The strips are spawned directly because strip() would parent them to a display that does not
  // exist here.
  const Entity row0 = rw.w.spawn(LayoutStrip{.id = 1, .virtual_index = 0}, Position{});
  const Entity row1 = rw.w.spawn(LayoutStrip{.id = 1, .virtual_index = 1}, Position{});
  rw.w.get_mut<LayoutStrip>(row0)->get_mut().append(a);
  rw.w.get_mut<LayoutStrip>(row1)->get_mut().append(b);
  rw.record(3, {{single("A")}, {single("B")}});
  log::Capture capture(*log::Filter::parse("drovik::ecs::restore=info,off"));
  rw.pass();
  // Both windows match the record, so these checks show that a row is not emptied until a display
  // for its restored row is known.
  EXPECT_EQ(rw.w.get<LayoutStrip>(row0)->all_windows(), std::vector<Entity>{a});
  ASSERT_TRUE(rw.w.contains(row1));
  EXPECT_EQ(rw.w.get<LayoutStrip>(row1)->all_windows(), std::vector<Entity>{b});
  EXPECT_TRUE(rw.strips(3).empty());
  const std::string text = capture.text();
  EXPECT_NE(text.find("Skipping restore for workspace 3 virtual 0 because no display exists"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Skipping restore for workspace 3 virtual 1 because no display exists"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Session restore applied"), std::string::npos) << text;
}

// The first pass finds nothing but still starts the grace period, which is what gives the second
// pass its chance. In that pass A is still missing, B goes to its saved row 1 and takes the active
// marker, and the unsaved window stays in row 0.
TEST(RestorePass, NoMatchChangesNothingAndTheGraceLetsALaterWindowIn) {
  RestoreWorld rw;
  const Entity stranger = rw.window("Other");
  const Entity row0 = rw.strip(1, 0, {stranger}, true);
  rw.record(1, {{single("A")}, {single("B")}}, 1);
  log::Capture capture(*log::Filter::parse("drovik::ecs::restore=info,off"));
  rw.pass();
  EXPECT_NE(capture.text().find("Session restore matched 0 windows; missing=2, ambiguous=0"), std::string::npos)
      << capture.text();
  ASSERT_EQ(rw.strips(1).size(), 1u);
  EXPECT_EQ(rw.strips(1)[0].entity, row0);
  ASSERT_TRUE(rw.w.get_resource<SessionRestore>());

  // The application opens its window later, while the grace period runs.
  const Entity b = rw.window("B");
  rw.w.get_mut<LayoutStrip>(row0)->get_mut().append(b);
  rw.pass();
  const std::vector<StripView> rows = rw.strips(1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].strip.all_windows(), std::vector<Entity>{stranger});
  EXPECT_EQ(rows[1].strip.all_windows(), std::vector<Entity>{b});
  EXPECT_TRUE(rows[1].active);
}

TEST(RestorePass, DisabledByConfigurationDropsTheRecord) {
  RestoreWorld rw("[restore]\nenabled = false\n");
  const Entity a = rw.window("A");
  const Entity row0 = rw.strip(1, 0, {a}, true);
  // A is saved in row 1 but lives in row 0, so a restore that ran in spite of the setting would
  // show as a second row.
  rw.record(1, {{}, {single("A")}}, 1);
  log::Capture capture(*log::Filter::parse("drovik::ecs::restore=info,off"));
  rw.pass();
  rw.pass();
  // Equal first and last places mean the line was logged at most once over the two passes. They
  // are also equal when the line is absent, which is why the next check asks for its presence.
  EXPECT_EQ(capture.text().find("Session restore disabled by configuration"),
            capture.text().rfind("Session restore disabled by configuration"))
      << capture.text();
  EXPECT_NE(capture.text().find("Session restore disabled by configuration"), std::string::npos);
  EXPECT_FALSE(rw.w.get_resource<state::DrovikState>());
  EXPECT_FALSE(rw.w.get_resource<SessionRestore>());
  ASSERT_EQ(rw.strips(1).size(), 1u);
  EXPECT_EQ(rw.w.get<LayoutStrip>(row0)->all_windows(), std::vector<Entity>{a});
}

TEST(RestorePass, AFullScreenRowStaysItsOwn) {
  RestoreWorld rw;
  const Entity a = rw.window("A"), b = rw.window("B");
  rw.strip(1, 0, {b}, true);
  const Entity fullscreen_row = rw.w.spawn(LayoutStrip::fullscreen(4, a), Position{});
  rw.w.set_parent(fullscreen_row, rw.display);
  rw.record(4, {{SavedColumn{SavedColumn::Fullscreen{saved("A")}}}}, std::nullopt);
  rw.pass();
  const std::vector<StripView> rows = rw.strips(4);
  ASSERT_EQ(rows.size(), 2u) << "a full-screen row is never merged";
  // The restored row is found by its entity, as the one that is not the old full-screen strip,
  // since the order of the two rows in the list is not something to rely on.
  const auto restored = rows[0].entity == fullscreen_row ? rows[1] : rows[0];
  EXPECT_EQ(std::vector<Column>(restored.strip.columns.begin(), restored.strip.columns.end()),
            std::vector<Column>{Column(layout::Fullscren{a})});
}

// A window in full screen goes back to the row it came from when it leaves; when the pass
// replaces that row, it goes back to the row that replaced it, not to none or to another row.
TEST(RestorePass, AWindowInFullScreenGoesBackToTheRowThatReplacedItsOwn) {
  RestoreWorld rw;
  const Entity a = rw.window("A"), b = rw.window("B");
  const Entity row0 = rw.strip(1, 0, {b}, true);
  const Entity fullscreen_row =
      rw.w.spawn(LayoutStrip::fullscreen(4, a), Position{}, NativeFullscreenMarker{row0, 1, 1});
  rw.w.set_parent(fullscreen_row, rw.display);
  rw.record(1, {{single("B")}});
  rw.pass();
  const std::vector<StripView> rows = rw.strips(1);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_NE(rows[0].entity, row0) << "the row was rebuilt";
  EXPECT_EQ(rw.w.get<NativeFullscreenMarker>(fullscreen_row)->strip, rows[0].entity);
  EXPECT_EQ(rw.w.get<NativeFullscreenMarker>(fullscreen_row)->column, 1u);
}

// Four windows are made and one may be listed. The others are left out for one reason each: one is
// unmanaged, one fails to give a pid, and one has a parent that is no application.
TEST(RestoreIdentities, OnlyManagedWindowsOfAnApplicationWithAPid) {
  RestoreWorld rw;
  const Entity kept = rw.window("kept");
  rw.w.insert(rw.window("floating"), Unmanaged::Floating);
  std::shared_ptr<test_support::FakeWindowState> state;
  const Entity pidless = rw.w.spawn(test_support::FakeWindow::make(700, {{0, 0}, {800, 600}}, &state));
  state->pid = fail(Error::invalid_window());
  rw.w.set_parent(pidless, rw.application);
  const Entity stray = rw.w.spawn(test_support::FakeWindow::make(701));
  rw.w.set_parent(stray, rw.w.spawn());

  std::vector<CurrentWindowIdentity> identities;
  // A one-off system is the way to obtain the window and application queries that the function
  // takes. It writes to the local list by reference, so it must be run while that list is alive.
  const world::SystemId id = rw.w.register_system([&](params::Windows windows, state::ApplicationQuery applications) {
    identities = current_window_identities(windows, applications);
  });
  ASSERT_TRUE(rw.w.run_system(id));
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0].entity, kept);
  EXPECT_EQ(identities[0].pid, kLivePid);
  EXPECT_EQ(identities[0].bundle_id, kBundle);
  EXPECT_EQ(identities[0].title, "") << "texts are read only when they can matter";
}

// The grace period, ticked as the frame does.
struct Grace {
  // A world with one saved and matching window, a clock and the tick system. No pass is run here,
  // so a test can first show that ticking alone does not start the grace period.
  RestoreWorld rw;
  world::SystemId tick;
  explicit Grace(std::string_view toml) : rw(toml) {
    rw.w.insert_resource(world::VirtualTime());
    tick = rw.w.register_system(tick_restore_grace);
    rw.strip(1, 0, {rw.window("A")}, true);
    rw.record(1, {{single("A")}});
  }
  // The clock must move before the tick runs, because the tick takes its time step from that
  // clock.
  void frame(world::Duration delta) {
    rw.w.get_resource_mut<world::VirtualTime>()->get_mut().advance(delta);
    EXPECT_TRUE(rw.w.run_system(tick));
  }
};

// The first tick after the pass adds no time and each later one adds 500 ms. The default 2 s is
// thus reached in tick 5 (0, 0.5, 1, 1.5, 2 s), and 0 ms is over in tick 1. The third case is the
// largest signed 64-bit number of milliseconds, which must not wrap round into a time that has
// already passed. An ends_at of 0 stands for no end within the six ticks.
TEST(RestoreGrace, EndsAfterTheConfiguredTimeAndDropsBothResources) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::string_view toml;
    // The tick in which the grace period ends.
    std::size_t ends_at;
  };
  const Case cases[] = {
      {"default 2 s in 0.5 s frames", "", 5},
      {"0 ms: the first tick after the first pass", "[restore]\nstartup_grace_ms = 0\n", 1},
      {"far beyond any clock: never", "[restore]\nstartup_grace_ms = 9223372036854775807\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grace g(c.toml);
    g.frame(milliseconds(500));
    EXPECT_FALSE(g.rw.w.get_resource<SessionRestore>()) << "the grace period starts with the first pass";
    g.rw.pass();
    log::Capture capture(*log::Filter::parse("drovik::ecs::restore=info,off"));
    for (std::size_t tick = 1; tick <= 6; ++tick) {
      g.frame(tick == 1 ? milliseconds(0) : milliseconds(500));
      const bool over = c.ends_at != 0 && tick >= c.ends_at;
      EXPECT_EQ(g.rw.w.get_resource<SessionRestore>() == nullptr, over) << "tick " << tick;
      EXPECT_EQ(g.rw.w.get_resource<state::DrovikState>() == nullptr, over) << "tick " << tick;
    }
    EXPECT_EQ(capture.text().find("Session restore grace period ended") != std::string::npos, c.ends_at != 0);
  }
}

// A world whose windows come through the spawning door.
struct DoorWorld : RestoreWorld {
  // The counting observer listens to the same trigger as the restore itself, so it counts
  // requested passes, whether or not there is a record to restore. Its resource has to be in place
  // before the first trigger.
  DoorWorld() {
    w.add_observer(triggers::spawn_window_trigger);
    w.add_observer([](world::Trigger<RestoreWindowState>, world::ResMut<Passes> passes) { ++passes.get_mut().count; });
    w.insert_resource(Passes{});
  }
  struct Passes {
    int count = 0;
  };
  int passes() { return w.get_resource<Passes>()->count; }
  // All windows of one call travel in a single trigger, which makes them one batch. Pid and title
  // are filled in before the trigger fires, because the pass that follows reads them for matching.
  void spawn(std::vector<std::pair<manager::WindowId, std::string>> windows) {
    SpawnWindowTrigger trigger;
    for (auto& [id, title] : windows) {
      std::shared_ptr<test_support::FakeWindowState> state;
      trigger.windows.push_back(test_support::FakeWindow::make(id, {{0, 0}, {800, 600}}, &state));
      state->pid = kLivePid;
      state->title = title;
    }
    w.trigger(trigger);
  }
  // The spawning door returns no entity, so a test looks its window up by id afterwards.
  std::optional<Entity> find(manager::WindowId id) {
    for (auto [window, e] : w.query<world::Ref<manager::windows::Window>, Entity>())
      if ((*window)->id() == id) return e;
    return std::nullopt;
  }
};

TEST(RestoreDoor, EachSpawnBatchDuringTheGraceRunsOnePass) {
  struct Case {
    const char* name;
    bool initializing;
    bool restoring;
    int passes;
  };
  const Case cases[] = {
      {"grace period after start-up", false, true, 1},
      {"during start-up", true, true, 0},
      {"no restore running", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorWorld dw;
    dw.strip(1, 0, {}, true);
    if (c.initializing) dw.w.insert_resource(Initializing{});
    // The resource is put in by hand, since its presence is what marks a running restore; no
    // record and no earlier pass are needed to count the requests.
    if (c.restoring) dw.w.insert_resource(SessionRestore{{}, {}, world::Timer(std::chrono::seconds(2))});
    dw.spawn({{901, "x"}, {902, "y"}});
    EXPECT_EQ(dw.passes(), c.passes);
    // Known windows only, or none at all: still one pass per batch.
    dw.spawn({{901, "x"}});
    dw.spawn({});
    // Three batches were sent: two new windows, a known one and an empty one. A door that asked
    // for a pass per new window would count 2, 0 and 0 instead of 1, 1 and 1.
    EXPECT_EQ(dw.passes(), 3 * c.passes);
  }
}

// The test calls for one pass, before the window exists. The second comes from the spawn itself
// and has to place the window in saved row 2, past the empty row 1, without taking the active
// marker from row 0. The new row is therefore parked.
TEST(RestoreDoor, AWindowOpenedDuringTheGraceLandsInItsSavedRow) {
  DoorWorld dw;
  const Entity a = dw.window("A");
  dw.strip(1, 0, {a}, true);
  dw.strip(1, 1, {});
  dw.record(1, {{single("A")}, {}, {single("Late")}}, 0);
  dw.pass();
  ASSERT_TRUE(dw.w.get_resource<SessionRestore>());

  dw.spawn({{950, "Late"}});
  const std::optional<Entity> late = dw.find(950);
  ASSERT_TRUE(late);
  const std::vector<StripView> rows = dw.strips(1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].strip.all_windows(), std::vector<Entity>{a});
  EXPECT_TRUE(rows[0].active);
  EXPECT_TRUE(rows[1].strip.columns.empty());
  EXPECT_EQ(rows[2].strip.virtual_index, 2u);
  EXPECT_EQ(rows[2].strip.all_windows(), std::vector<Entity>{*late});
  EXPECT_EQ(rows[2].position, kParked);
}

// The session file is left alone while the loaded record is still in the world: a quit during
// start-up or the grace period must not replace a session restore has not finished applying.
TEST(RestoreKeepsTheSession, SavesLeaveTheFileAloneUntilTheRecordIsDropped) {
  test_support::ScopedStateHome home;
  // The content is plain text and not a record, so any save that goes through is easy to see.
  test_support::ScopedStateHome::write(home.file("state.json"), "previous");
  // The clock is shared with the time source given to the app, so the frames below can move time
  // forward without waiting.
  std::shared_ptr<world::Instant> now = std::make_shared<world::Instant>();
  world::App app;
  app.insert_resource(world::RealTime([now] { return *now; }));
  app.insert_resource(world::VirtualTime(std::chrono::seconds(10)));
  app.add_message<events::Event>();
  app.add_plugin(register_systems);
  // Its mere presence holds the saves back, even though this record is empty.
  app.world().insert_resource(state::DrovikState{});
  const auto frame = [&](world::Duration d) {
    *now += d;
    app.update();
  };
  frame(world::Duration::zero());

  log::Capture capture(*log::Filter::parse("drovik::ecs::state=info,off"));
  // These 31 frames of 10 s make 310 s, long enough for a periodic save to fall due before the
  // exit is sent.
  for (int i = 0; i < 31; ++i) frame(std::chrono::seconds(10));
  app.world().write_message(world::AppExit::success());
  frame(std::chrono::milliseconds(16));
  EXPECT_EQ(test_support::ScopedStateHome::read(home.file("state.json")), "previous");
  const std::string text = capture.text();
  const std::string keeping = "Keeping the saved session: restore has not finished";
  ASSERT_NE(text.find(keeping), std::string::npos) << text;
  // Different first and last places mean that the line was logged at least twice, once by each
  // kind of save.
  EXPECT_NE(text.find(keeping), text.rfind(keeping)) << "both the periodic and the exit save kept it: " << text;

  (void)app.world().remove_resource<state::DrovikState>();
  // With the record gone, the same exit message now leads to a real save, which shows that the
  // record was what held the earlier ones back.
  app.world().write_message(world::AppExit::success());
  frame(std::chrono::milliseconds(16));
  EXPECT_EQ(test_support::ScopedStateHome::read(home.file("state.json")).find("previous"), std::string::npos);
  // Reading the file back as a record shows that a complete session was written, not just that the
  // old text is gone.
  EXPECT_TRUE(state::DrovikState::from_text(test_support::ScopedStateHome::read(home.file("state.json"))));
}

}  // namespace
}  // namespace drovik::ecs::restore::restore_pass_test
