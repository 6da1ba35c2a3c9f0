// Display changes: a burst of display events is scanned once it settles (and once more a second
// later), an incomplete display list is read again a few times, displays come, go and change, the
// rows of a vanished display wait as orphans for their space to come back, and float their
// windows when it never does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ecs/display/reconcile.h"
#include "ecs/entity_events.h"
#include "ecs/layout/stacking.h"
#include "ecs/layout/systems.h"
#include "ecs/timeout.h"
#include "ecs/workspace/markers.h"
#include "ecs/focus_world.h"
#include "log/filter.h"
#include "log/setup.h"
#include "support/printers.h"

namespace drovik::ecs::display::display_reconcile_test {
namespace {

using ::testing::Return;
using testing::FakeApp;
using testing::FakeWin;
using testing::FocusWorld;
using world::Entity;
using namespace std::chrono_literals;

using Display = manager::display::Display;
using Listing = std::vector<std::pair<Display, std::vector<std::uint64_t>>>;

// Starts from the world's own display, so the result differs from it in id and bounds alone.
Display display(manager::DisplayId id, manager::IRect bounds) {
  Display d = FocusWorld::display_info();
  d.id = id;
  d.bounds = bounds;
  return d;
}

// A 1920 by 1080 display whose left edge is at x = 1920.
const manager::IRect kRight{{1920, 0}, {3840, 1080}};

// Counts from the start of the text, so the numbers the tests expect are totals so far and not per
// frame.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The world with the display plugin; the OS's display list is `listing`, and every read of it
// (by any system) is counted, as is every display whose properties are asked for again.
struct Displays {
  // Order matters here. The observer and the mock are in place before the first frame, which runs
  // with an empty listing. Only then is the world's own display listed with space 1 and are the
  // counters cleared, so the tests see just what they cause themselves. Both lambdas hold `this`,
  // so the object must stay where it was built.
  Displays() {
    fw.app.add_plugin(DisplayEventsPlugin{});
    fw.w.add_observer([this](world::Trigger<ReadDisplayProperties> trigger) { reads.push_back(trigger.event().entity); });
    ON_CALL(*fw.wm, present_displays()).WillByDefault([this] {
      // Counts the call and returns a copy of the current listing, so a test changes what the OS
      // reports by assigning to `listing` before the next frame.
      ++scans;
      return listing;
    });
    // Start-up gathers the displays the OS lists: none yet, the world has its own.
    fw.frame();
    listing = {{FocusWorld::display_info(), {1}}};
    scans = 0;
    reads.clear();
  }
  // Returns a default Entity when no display has the id. A test that expects the display has to
  // rule that value out before comparing parents with it.
  Entity display_with_id(manager::DisplayId id) {
    for (const auto& [e, d] : fw.w.query<Entity, world::Ref<Display>>())
      if (d->id == id) return e;
    return Entity();
  }
  std::optional<Entity> parent(Entity e) {
    const auto* p = fw.w.get<world::Parent>(e);
    return p ? std::optional<Entity>(p->get()) : std::nullopt;
  }
  // A burst, then the 0.35 s of quiet.
  void settle(events::Event event = events::Event::DisplayConfigured{1}) {
    // The event is seen in a frame of its own and the wait runs out in the next, where the scan
    // happens. The confirming scan a second later is not reached, so tests check the result of the
    // first one.
    fw.send(std::move(event));
    fw.frame();
    fw.frame(kReconcileDelay);
  }

  FocusWorld fw;
  Listing listing;
  int scans = 0;
  std::vector<Entity> reads;
};

// In the first case events come at 0, 75, 150, 225 and 300 ms, and each restarts the wait. Nothing
// is read 340 ms after the last; 10 ms more makes 350 and the first scan, then 990 + 10 ms the
// second. Counted from the first event, the scan would already have come by 350 ms.
TEST(ReconcileDisplays, ScansOnceABurstSettles) {
  struct Step {
    std::chrono::milliseconds delta;
    std::optional<events::Event> event;
    int scans;  // so far
    std::size_t retry_warnings = 0;
    std::size_t applied_warnings = 0;
  };
  struct Case {
    const char* name;
    bool incomplete;
    std::vector<Step> steps;
  };
  const events::Event moved = events::Event::DisplayMoved{1};
  const Case cases[] = {
      {"five events in 0.3 s: one scan 0.35 s after the last, one confirmation 1 s later",
       false,
       {{0ms, moved, 0},
        {75ms, events::Event::DisplayAdded{2}, 0},
        {75ms, events::Event::DisplayRemoved{2}, 0},
        {75ms, events::Event::DisplayResized{1}, 0},
        {75ms, events::Event::DisplayConfigured{1}, 0},
        {340ms, std::nullopt, 0},
        {10ms, std::nullopt, 1},
        {990ms, std::nullopt, 1},
        {10ms, std::nullopt, 2},
        {5000ms, std::nullopt, 2},
        {5000ms, std::nullopt, 2}}},
      {"a wake alone",
       false,
       {{0ms, events::Event::SystemWoke{"woke"}, 0}, {350ms, std::nullopt, 1}, {1000ms, std::nullopt, 2}}},
      {"an incomplete list: three retries a second apart, then applied with a warning",
       true,
       {{0ms, moved, 0},
        {350ms, std::nullopt, 1, 1},
        {1000ms, std::nullopt, 2, 2},
        {1000ms, std::nullopt, 3, 3},
        {1000ms, std::nullopt, 4, 3, 1},
        {1000ms, std::nullopt, 5, 3, 2},
        {5000ms, std::nullopt, 5, 3, 2}}},
      {"an event during a retry starts over at 0.35 s with three retries",
       true,
       {{0ms, moved, 0},
        {350ms, std::nullopt, 1, 1},
        {500ms, moved, 1, 1},
        {349ms, std::nullopt, 1, 1},
        {1ms, std::nullopt, 2, 2},
        {1000ms, std::nullopt, 3, 3},
        {1000ms, std::nullopt, 4, 4},
        {1000ms, std::nullopt, 5, 4, 1}}},
  };
  // With an incomplete list, scans 1 to 3 each announce a retry, scan 4 applies what it has, and
  // the confirming scan 5 does the same. When an event arrives 500 ms into a retry, that retry is
  // dropped: scan 2 comes 350 ms after the event, and scans 2 to 4 warn before scan 5 applies.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture(*log::Filter::parse("drovik::ecs::display=debug"));
    Displays d;
    // A display listed without a single space is what makes the list incomplete.
    if (c.incomplete) d.listing = {{FocusWorld::display_info(), {1}}, {display(2, kRight), {}}};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      // Sent before the frame, so the frame that advances the clock by `delta` also sees the
      // event.
      if (step.event) d.fw.send(*step.event);
      d.fw.frame(step.delta);
      // Scans are counted by their log line and not by `d.scans`, because other systems read the
      // display list too.
      EXPECT_EQ(count(capture.text(), "Reconciling displays against OS"), static_cast<std::size_t>(step.scans));
      EXPECT_EQ(count(capture.text(), "Display list is incomplete; retrying in 1s"), step.retry_warnings);
      EXPECT_EQ(count(capture.text(), "Display list is still incomplete after retries; applying the latest scan"),
                step.applied_warnings);
    }
  }
}

// From a burst of display events until the display list is read, the rows are laid out on the
// displays as they were: a glide under way stops, and so does one begun in the wait. Once the
// list is read, rows glide again.
TEST(ReconcileDisplays, NoRowGlidesUntilTheDisplaysAreRead) {
  struct Step {
    std::chrono::milliseconds delta;
    std::optional<events::Event> event;
    bool glides;        // after the frame, a glide under way when it began
    std::size_t reads;  // of the display list so far
  };
  const Step steps[] = {
      {0ms, std::nullopt, true, 0},                     // no display change
      {0ms, events::Event::DisplayMoved{1}, false, 0},  // the burst
      {100ms, std::nullopt, false, 0},                  // waiting
      {250ms, std::nullopt, false, 1},                  // the list read
      {100ms, std::nullopt, true, 1},                   // waiting for the second look
  };
  // The reads are counted from the log, so the filter has to let this module's debug lines
  // through.
  log::Capture capture(*log::Filter::parse("drovik::ecs::display=debug"));
  Displays d;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    // The glide is put back before each frame, so each step judges its own frame and not what an
    // earlier one stopped.
    d.fw.w.insert(d.fw.strip, Scrolling{});
    if (steps[i].event) d.fw.send(*steps[i].event);
    // The fourth step reaches 100 + 250 = 350 ms. The list is read in that frame, yet the glide
    // begun before it is still stopped; the frame after it is the first to let one go on, although
    // the confirming scan is still to come.
    d.fw.frame(steps[i].delta);
    EXPECT_EQ(d.fw.w.has<Scrolling>(d.fw.strip), steps[i].glides);
    EXPECT_EQ(count(capture.text(), "Reconciling displays against OS"), steps[i].reads);
  }
}

// The rows marked as come to rest (GlideRest) in a frame, with the window each holds, and the
// looks at the pointer sent.
struct Rests {
  // Each pair is the row and the window its mark names as the focus.
  std::vector<std::pair<Entity, Entity>> rows;
  std::vector<events::Event::PointerLook> looks;
};
// Runs as a system, so it looks at the marks during the frame. It appends without clearing, which
// suits a test that runs a single frame after adding it.
void record_rests(world::Query<Entity, world::Ref<layout::GlideRest>> rests, world::ResMut<Rests> seen) {
  for (const auto& [row, rest] : rests) seen.get_mut().rows.emplace_back(row, rest->focus);
}

// A glide the burst stops has come to rest where it stands, as one at its end does: its row is
// marked with the focus it holds, for the stacking step to look at once; a row without the focus is
// marked with none. No look at the pointer is sent: the displays known are still the old ones.
TEST(ReconcileDisplays, AGlideTheDisplaysStopRestsWhereItStands) {
  const struct {
    const char* name;
    bool active_row, focus_in_row;
  } cases[] = {
      {"the active row, holding the focus", true, true},
      {"the active row, the focus floating", true, false},
      {"a row not active, the focus floating", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Displays d;
    d.fw.w.insert_resource(Rests{});
    d.fw.app.add_systems(world::Schedule::Update, record_rests);
    // Picks out the mouse moves that carry a look; a plain move has none and is passed over.
    d.fw.w.add_observer([&d](world::Trigger<SendMessageTrigger> trigger) {
      if (const auto* moved = std::get_if<events::Event::MouseMoved>(&trigger->event.value); moved && moved->look)
        d.fw.w.get_resource_mut<Rests>()->get_mut().looks.push_back(*moved->look);
    });
    // The pointer has a known position, so an empty list of looks cannot be put down to a pointer
    // that could not be read.
    ON_CALL(*d.fw.wm, cursor_position()).WillByDefault(Return(macos::cg::Point{5, 6}));
    const FakeApp app = d.fw.application(501);
    const FakeWin focused = d.fw.window(app, 7);
    const Entity row = c.active_row ? d.fw.strip : d.fw.add_strip(1, 1, false);
    // Elsewhere: floating, in no row.
    if (c.focus_in_row) d.fw.edit(row).append(focused.entity);
    d.fw.w.insert(focused.entity, FocusedMarker{});
    d.fw.w.insert(row, Scrolling{});
    d.fw.send(events::Event::DisplayMoved{1});
    // One frame without any time passing is enough: the glide stops when the event is seen, long
    // before the list is read.
    d.fw.frame();
    EXPECT_FALSE(d.fw.w.has<Scrolling>(row));
    const Rests& seen = *d.fw.w.get_resource<Rests>();
    // The glide stops in all three cases, but a mark is expected just where the row holds the
    // focused window. Being the active row is not enough.
    EXPECT_EQ(seen.rows, (c.focus_in_row ? std::vector<std::pair<Entity, Entity>>{{row, focused.entity}}
                                         : std::vector<std::pair<Entity, Entity>>{}));
    EXPECT_TRUE(seen.looks.empty());
  }
}

// The rows of display 2's space 2 become orphans with their 30 s timeout when the display goes,
// and also when it is back before the burst settled but no longer lists the space.
TEST(ReconcileDisplays, RowsOfSpacesNoDisplayListsBecomeOrphans) {
  struct Case {
    const char* name;
    bool back;
    const char* line;
  };
  const Case cases[] = {
      {"unplugged", false, "orphaning strip 2 after removal of display 2."},
      {"unplugged and plugged in again", true, "orphaning strip 2 of a space no display lists."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture(*log::Filter::parse("drovik::ecs::display=debug"));
    Displays d;
    // The second display exists in the world alone. The listing does not name it, which is how its
    // removal shows up in the scan.
    const Entity second = d.fw.w.spawn(display(2, kRight));
    const Entity row0 = d.fw.add_strip(2, 0, false, second);
    const Entity row1 = d.fw.add_strip(2, 1, false, second);
    // The display returns with space 5 in place of space 2. It therefore survives the scan while
    // its two rows belong to a space that no display has.
    if (c.back) d.listing.push_back({display(2, kRight), {5}});
    d.settle(c.back ? events::Event(events::Event::DisplayAdded{2}) : events::Event(events::Event::DisplayRemoved{2}));

    EXPECT_EQ(d.fw.w.contains(second), c.back);
    // Both rows must outlive their display, so losing the parent must not take them along as an
    // ordinary despawn of the display would.
    for (const Entity row : {row0, row1}) {
      ASSERT_TRUE(d.fw.w.contains(row));
      EXPECT_FALSE(d.parent(row));
      ASSERT_TRUE(d.fw.w.has<Timeout>(row));
      EXPECT_EQ(d.fw.w.get<Timeout>(row)->timer.duration(), world::Duration(kOrphanTimeout));
    }
    // One line for each of the two rows. The row of the remaining display keeps its parent.
    EXPECT_EQ(count(capture.text(), c.line), 2u);
    EXPECT_EQ(d.parent(d.fw.strip), d.fw.display);
  }
}

TEST(ReconcileDisplays, DisplaysThatCameOrChanged) {
  struct Case {
    const char* name;
    std::function<void(Displays&)> act;
  };
  const Case cases[] = {
      {"a plugged display takes the rows of its spaces, and a new space gets row 0",
       [](Displays& d) {
         // Puts a row in the state a vanished display leaves behind: no parent and a running
         // timeout.
         const Entity orphan = d.fw.add_strip(2, 0, false);
         d.fw.w.remove_parent(orphan);
         d.fw.command([orphan](world::Commands& commands) {
           commands.entity(orphan).insert(Timeout{world::Timer(kOrphanTimeout), std::nullopt, nullptr});
         });
         // This row is no orphan. It shows that a listed space pulls its rows over from another
         // display as well.
         const Entity elsewhere = d.fw.add_strip(3, 1, false);
         d.listing = {{FocusWorld::display_info(), {1}}, {display(2, kRight), {2, 3, 4}}};
         d.settle(events::Event::DisplayAdded{2});

         const Entity added = d.display_with_id(2);
         ASSERT_NE(added, Entity());
         for (const Entity row : {orphan, elsewhere}) {
           EXPECT_EQ(d.parent(row), added);
           EXPECT_FALSE(d.fw.w.has<Timeout>(row));
         }
         // Space 4 is listed but has no row yet, so the scan has to make one.
         std::optional<Entity> fresh;
         for (const auto& [e, s] : d.fw.w.query<Entity, world::Ref<layout::LayoutStrip>>())
           if (s->id == 4) fresh = e;
         ASSERT_TRUE(fresh);
         EXPECT_EQ(d.parent(*fresh), added);
         EXPECT_EQ(d.fw.strip_of(*fresh).virtual_index, 0u);
         // The new row starts at the display's left edge, x = 1920, and 25 below its top, under
         // the menu bar.
         EXPECT_EQ(*d.fw.w.get<Position>(*fresh), (IVec2{1920, 25}));
         EXPECT_TRUE(d.fw.w.has<SelectedVirtualMarker>(*fresh));
         EXPECT_THAT(d.reads, ::testing::UnorderedElementsAre(added, d.fw.display));
       }},
      {"a display that moved and changed resolution: its record is replaced, its properties are read again "
       "and its rows move with it",
       [](Displays& d) {
         // These two fields are not in the record the scan brings. The comparison with `moved`
         // below therefore holds only if the whole record was replaced, and they must be read
         // again afterwards.
         d.fw.w.get_mut<Display>(d.fw.display)->get_mut().menubar_height_override = 40;
         d.fw.w.get_mut<Display>(d.fw.display)->get_mut().notch_height = 30;
         // The row stands 300 left of and 25 below the old origin. The origin moves by (100, -15),
         // which takes the row to (-200, 50) and keeps its offset from the display.
         d.fw.w.insert(d.fw.strip, Position{{-300, 65}});
         Display moved = FocusWorld::display_info();
         moved.bounds = {{100, 0}, {2660, 1440}};
         d.listing = {{moved, {1}}};
         d.settle(events::Event::DisplayMoved{1});

         EXPECT_EQ(*d.fw.w.get<Display>(d.fw.display), moved);
         EXPECT_EQ(d.reads, std::vector<Entity>{d.fw.display});
         EXPECT_EQ(d.parent(d.fw.strip), d.fw.display);
         // The origin went from (0, 40) to (100, 25): the row moved by as much.
         EXPECT_EQ(*d.fw.w.get<Position>(d.fw.strip), (IVec2{-200, 50}));
       }},
      {"a display whose resolution changed: its row is laid out for the new size",
       [](Displays& d) {
         d.fw.app.add_plugin(layout::LayoutEventsPlugin{});
         const FakeApp app = d.fw.application(100);
         const FakeWin a = d.fw.window(app, 1, {{0, 25}, {800, 1080}});
         const FakeWin b = d.fw.window(app, 2, {{800, 25}, {1600, 1080}});
         d.fw.edit(d.fw.strip).append(a.entity);
         d.fw.edit(d.fw.strip).append(b.entity);
         // Lays the row out at the old size first, so that the later result comes from the change
         // of resolution.
         d.fw.frame();
         Display smaller = FocusWorld::display_info();
         smaller.bounds = {{0, 0}, {1440, 900}};
         d.listing = {{smaller, {1}}};
         d.settle(events::Event::DisplayResized{1});
         // Gives the layout a further frame after the scan to fit the windows to the new size.
         d.fw.frame();

         for (const FakeWin* w : {&a, &b}) {
           const auto* resized = d.fw.w.get<ResizeMarker>(w->entity);
           // The new size may still be waiting in a ResizeMarker or may already be in Bounds. The
           // marker is newer, so it wins when there is one.
           const IVec2 size = resized ? static_cast<IVec2>(*resized) : static_cast<IVec2>(*d.fw.w.get<Bounds>(w->entity));
           // 900 minus the 25 of the menu bar leaves 875.
           EXPECT_EQ(size.y, 875) << "window " << w->id << ": the usable height below the menu bar";
         }
       }},
      {"a display that has just gone to a new full-screen space: the space change makes its row, not the scan",
       [](Displays& d) {
         ON_CALL(*d.fw.wm, is_fullscreen_space(1)).WillByDefault(Return(true));
         // The display already shows space 7, a full-screen one without a row. Space 5 is just as
         // new but not shown, so the scan makes a row for it and leaves 7 out.
         ON_CALL(*d.fw.wm, active_display_space(1)).WillByDefault(Return(Result<manager::SpaceId>(7)));
         d.listing = {{FocusWorld::display_info(), {1, 5, 7}}};
         d.settle(events::Event::DisplayConfigured{1});

         std::vector<std::uint64_t> spaces;
         for (const auto& [s] : d.fw.w.query<world::Ref<layout::LayoutStrip>>()) spaces.push_back(s->id);
         EXPECT_THAT(spaces, ::testing::UnorderedElementsAre(1, 5));
       }},
      {"a removed and an added display with the same spaces in one scan",
       [](Displays& d) {
         const Entity second = d.fw.w.spawn(display(2, kRight));
         // The row's display goes and another listing the same space arrives in one scan. The row
         // has to change hands without being lost with the old display and without keeping an
         // orphan's timeout.
         const Entity row = d.fw.add_strip(2, 0, false, second);
         d.listing = {{FocusWorld::display_info(), {1}}, {display(3, kRight), {2}}};
         d.settle(events::Event::DisplayAdded{3});

         EXPECT_FALSE(d.fw.w.contains(second));
         ASSERT_TRUE(d.fw.w.contains(row));
         EXPECT_EQ(d.parent(row), d.display_with_id(3));
         EXPECT_FALSE(d.fw.w.has<Timeout>(row));
         EXPECT_THAT(d.reads, ::testing::UnorderedElementsAre(d.display_with_id(3), d.fw.display));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a world of its own, so displays and listings do not carry over.
    Displays d;
    c.act(d);
  }
}

// ---- Orphans

// Space 2's rows without a display, each with its 30 s timeout.
struct Orphans : Displays {
  // Builds the orphan by hand, without going through a display's removal. `columns` is the number
  // of windows it gets, one to a column; with 0 the row is empty, which decides whether the search
  // discards it. Window ids come from `next`, so rows of one test do not share a window.
  Entity orphan(std::uint32_t index, std::size_t columns = 0) {
    const Entity row = fw.add_strip(2, index, false);
    fw.w.remove_parent(row);
    for (std::size_t i = 0; i < columns; ++i) fw.edit(row).columns.push_back(layout::Single{fw.window(app, next++).entity});
    fw.command([row](world::Commands& commands) {
      commands.entity(row).insert(Timeout{world::Timer(kOrphanTimeout), std::nullopt, nullptr});
    });
    return row;
  }
  // The next run of the one-second search.
  void search() { fw.frame(1s); }
  // The reading position is kept in `cursor` between calls, so each call counts the changes since
  // the one before. Calling it and ignoring the result discards what has happened so far.
  int display_changes() {
    int n = 0;
    world::MessageCursor<events::Event> reader(fw.w.message_store<events::Event>(), cursor);
    while (const events::Event* e = reader.next()) n += e->get_if<events::Event::DisplayChanged>() ? 1 : 0;
    return n;
  }

  FakeApp app = fw.application(100);
  manager::WindowId next = 10;
  std::uint64_t cursor = 0;
};

// The search treats a row by what it holds and whether its space has a home. Empty rows other than
// row 0 are removed, rows with a display lose their timeout, rows whose space is listed get that
// display, and the rest wait.
TEST(FindOrphanedWorkspaces, Table) {
  struct Case {
    const char* name;
    std::function<void(Orphans&)> act;
  };
  const Case cases[] = {
      {"an empty orphan that is not row 0 goes, an empty row 0 stays",
       [](Orphans& o) {
         const Entity first = o.orphan(0);
         const Entity third = o.orphan(2);
         o.search();
         EXPECT_TRUE(o.fw.w.contains(first));
         EXPECT_FALSE(o.fw.w.contains(third));
       }},
      {"an empty row 1 with a display again but still a timeout goes too",
       [](Orphans& o) {
         const Entity row = o.orphan(1);
         // Gives the row a display but leaves its timeout, so the search still has to deal with
         // it.
         o.fw.w.set_parent(row, o.fw.display);
         // The counterpart with a window in it: this row stays and merely loses its timeout.
         const Entity kept = o.orphan(0, 1);
         o.fw.w.set_parent(kept, o.fw.display);
         o.search();
         EXPECT_FALSE(o.fw.w.contains(row));
         EXPECT_FALSE(o.fw.w.has<Timeout>(kept));
       }},
      {"a space listed on a display: the orphans join it, re-anchored, with one display change",
       [](Orphans& o) {
         const Entity shown = o.orphan(0, 1);
         const Entity parked = o.orphan(1, 1);
         // A scroll offset from the old display means nothing on the new one. The row at x = -700
         // is brought back to (0, 25) and its ManualStripOffset is removed.
         o.fw.w.insert(shown, Position{{-700, 25}}, ManualStripOffset{});
         // A row with a stored previous position is a parked one, and it goes to (1910, 1070)
         // instead of the anchor at (0, 25).
         o.fw.w.insert(parked, workspace::PreviousStripPosition{{5, 5}, std::nullopt});
         o.listing = {{FocusWorld::display_info(), {1, 2}}};
         // Discards the display changes sent during set-up, so the count below covers the search
         // alone.
         o.display_changes();
         o.search();
         for (const Entity row : {shown, parked}) {
           EXPECT_EQ(o.parent(row), o.fw.display);
           EXPECT_FALSE(o.fw.w.has<Timeout>(row));
         }
         EXPECT_EQ(*o.fw.w.get<Position>(shown), (IVec2{0, 25}));
         EXPECT_FALSE(o.fw.w.has<ManualStripOffset>(shown));
         EXPECT_EQ(*o.fw.w.get<Position>(parked), (IVec2{1910, 1070}));
         // Two rows were taken in, yet a single change is sent for the display.
         EXPECT_EQ(o.display_changes(), 1);
       }},
      {"a space listed by two displays: the first listed with an entity wins",
       [](Orphans& o) {
         const Entity second = o.fw.w.spawn(display(2, kRight));
         const Entity row = o.orphan(0, 1);
         // Display 9 comes first but has no entity in the world, so it is skipped. Display 2 is
         // next and has one; the world's own display also lists the space but comes too late.
         o.listing = {{display(9, kRight), {2}}, {display(2, kRight), {2}}, {FocusWorld::display_info(), {1, 2}}};
         o.search();
         EXPECT_EQ(o.parent(row), second);
       }},
      {"a space no display lists: the orphan waits",
       [](Orphans& o) {
         const Entity row = o.orphan(0, 1);
         o.search();
         EXPECT_FALSE(o.parent(row));
         EXPECT_TRUE(o.fw.w.has<Timeout>(row));
       }},
      {"no orphan: the display list is not read",
       [](Orphans& o) {
         // `scans` counts reads by any system, so an unchanged number over two searches means that
         // nobody asked the OS.
         const int before = o.scans;
         o.search();
         o.search();
         EXPECT_EQ(o.scans, before);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Orphans o;
    c.act(o);
  }
}

TEST(FindOrphanedWorkspaces, AnOrphanThatTimesOutFloatsItsWindows) {
  log::Capture capture(*log::Filter::parse("drovik::ecs::display=debug"));
  Orphans o;
  const Entity second = o.fw.w.spawn(display(2, kRight));
  // The row starts out on a real display, so it becomes an orphan through the scan itself and not
  // by hand.
  const Entity row = o.fw.add_strip(2, 0, false, second);
  const FakeWin a = o.fw.window(o.app, 40);
  const FakeWin b = o.fw.window(o.app, 41);
  o.fw.edit(row).columns = {layout::Single{a.entity}, layout::Single{b.entity}};
  o.settle(events::Event::DisplayRemoved{2});
  ASSERT_TRUE(o.fw.w.has<Timeout>(row));

  // Four steps of 10 s pass the 30 s limit. The listing does not name space 2 in the meantime, so
  // the searches on the way find no home for the row.
  for (int i = 0; i < 4; ++i) o.fw.frame(10s);
  EXPECT_FALSE(o.fw.w.contains(row));
  // The row is gone but its windows must not go with it; they leave the layout and become
  // floating.
  for (const Entity w : {a.entity, b.entity}) {
    ASSERT_TRUE(o.fw.w.contains(w));
    ASSERT_TRUE(o.fw.w.has<Unmanaged>(w));
    EXPECT_EQ(*o.fw.w.get<Unmanaged>(w), Unmanaged::Floating);
  }
  // The three fragments are each expected once, although the row held two windows and several
  // frames ran after the limit.
  EXPECT_EQ(count(capture.text(), "Orphaned strip 2 ("), 1u);
  EXPECT_EQ(count(capture.text(), "could not be re-inserted after 30s."), 1u);
  EXPECT_EQ(count(capture.text(), "Rescue windows from timed out orphan 2."), 1u);
}

// The other outcome for an orphan: its space turns up again before the 30 s are over, and its
// windows stay in the row.
TEST(FindOrphanedWorkspaces, AReparentedOrphanKeepsItsWindowsManaged) {
  Orphans o;
  const Entity second = o.fw.w.spawn(display(2, kRight));
  const Entity row = o.fw.add_strip(2, 0, false, second);
  const FakeWin a = o.fw.window(o.app, 40);
  o.fw.edit(row).columns = {layout::Single{a.entity}};
  o.settle(events::Event::DisplayRemoved{2});
  ASSERT_TRUE(o.fw.w.has<Timeout>(row));
  // macOS hands the space to the remaining display a little later.
  o.listing = {{FocusWorld::display_info(), {1, 2}}};
  o.search();
  EXPECT_EQ(o.parent(row), o.fw.display);
  // The same 40 s as in the test above. The row survives them because joining a display also took
  // its timeout away; a leftover one would remove it here and float the window.
  for (int i = 0; i < 4; ++i) o.fw.frame(10s);
  EXPECT_TRUE(o.fw.w.contains(row));
  EXPECT_FALSE(o.fw.w.has<Unmanaged>(a.entity));
  EXPECT_TRUE(o.fw.strip_of(row).contains(a.entity));
}

}  // namespace
}  // namespace drovik::ecs::display::display_reconcile_test
