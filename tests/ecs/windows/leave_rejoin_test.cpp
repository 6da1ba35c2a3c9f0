// Windows leaving the strip (floating, minimised, hidden, closed) and coming back, and where the
// focus goes meanwhile.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/systems.h"
#include "ecs/windows/managed.h"
#include "log/setup.h"
#include "ecs/three_columns.h"

namespace drovik::ecs::triggers::leave_rejoin_test {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing::FakeWin;

// Each test builds a fresh fixture with windows a, b and c (ids 1, 2 and 3) in one strip, all of
// application pid 100 and with b focused at first. A test changes the world or sends an event,
// runs a frame where events are involved, and then reads strips, markers and the calls recorded by
// the fake windows.
struct Three : testing::ThreeColumns {
  using ThreeColumns::ThreeColumns;
  // Copies the component out, so the result does not depend on the world afterwards. An empty
  // result means that the window is managed, as there is no separate value for that state.
  std::optional<Unmanaged> reason(const FakeWin& w) {
    const auto r = fw.w.get<Unmanaged>(w.entity);
    return r ? std::optional(*r) : std::nullopt;
  }
  // Inserting the component is what makes a window leave the strip. The tests look at the effects
  // straight after this call, without running a frame.
  void set_unmanaged(const FakeWin& w, Unmanaged reason) {
    fw.command([&](world::Commands& commands) { commands.entity(w.entity).insert(reason); });
  }
  // Managing a window again is nothing more than removing `Unmanaged`; what places it in the strip
  // reacts to that removal.
  void set_managed(const FakeWin& w) {
    fw.command([&](world::Commands& commands) { commands.entity(w.entity).remove<Unmanaged>(); });
  }
  // Only `focused` (0 = a, 1 = b, 2 = c) was asked to take the focus since the calls were last
  // taken, and now has it; nothing: no window was.
  void expect_focused_anew(std::optional<int> focused, const std::string& name) {
    FakeWin* all[] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
      // Taking the calls also empties the list, so each window is drained on every check,
      // including those from which no call is expected.
      const auto calls = all[i]->take_calls();
      // An empty optional equals no index, so with nothing expected all three windows go to the
      // branch that wants no calls.
      if (focused == i)
        EXPECT_THAT(calls, AllOf(Not(IsEmpty()), Each(StartsWith("focus_with_raise")))) << name << ": window " << i;
      else
        EXPECT_THAT(calls, IsEmpty()) << name << ": window " << i;
    }
    // With nothing expected, only the absence of calls has been checked here; a caller that cares
    // where the focus stayed has to check that itself.
    if (focused) {
      EXPECT_THAT(fw.focused(), ElementsAre(all[*focused]->entity)) << name;
    }
  }
};

// The expected numbers leave out the top 25 px of the display: 1200x925 gives an area of 1200x900,
// four fifths of which is 960x720. A 1000x800 window would fit the area but exceeds that, so it is
// cut to 960x720. In the 120x125 display the limit is 96x80, the origin is pulled back to (120-96,
// 125-80) = (24, 45), and no shift of 32 px fits from there.
TEST(FloatingWindow, IsFittedIntoTheUsableArea) {
  struct Case {
    const char* name;
    manager::IRect display;
    manager::IRect frame;
    std::optional<IVec2> moved_to;
    std::optional<IVec2> resized_to;
  };
  const std::vector<Case> cases = {
      {"fits: moved by 32 px", {{0, 0}, {1200, 925}}, {{100, 100}, {700, 500}}, IVec2{132, 132}, std::nullopt},
      {"too large: four fifths", {{0, 0}, {1200, 925}}, {{100, 100}, {1100, 900}}, IVec2{132, 132}, IVec2{960, 720}},
      {"as large as the area", {{0, 0}, {1200, 925}}, {{0, 25}, {1200, 925}}, IVec2{32, 57}, IVec2{960, 720}},
      {"no room to shift", {{0, 0}, {120, 125}}, {{100, 100}, {700, 500}}, IVec2{24, 45}, IVec2{96, 80}},
  };
  for (const Case& c : cases) {
    Three t;
    // The display and the frame have to be in place before `Unmanaged` is inserted, because the
    // target is worked out from them at that moment.
    t.fw.w.get_mut<manager::display::Display>(t.fw.display)->get_mut().bounds = c.display;
    t.fw.w.insert(t.b.entity, Position{c.frame.min}, Bounds{c.frame.size()});
    t.set_unmanaged(t.b, Unmanaged::Floating);
    EXPECT_THAT(t.columns(), ElementsAre(t.a.entity, t.c.entity)) << c.name;
    const auto moved = t.fw.w.get<RepositionMarker>(t.b.entity);
    const auto resized = t.fw.w.get<ResizeMarker>(t.b.entity);
    // An absent marker is compared as an empty optional, so the cases also prove that a window of
    // acceptable size gets no resize request.
    EXPECT_EQ(moved ? std::optional<IVec2>(*moved) : std::nullopt, c.moved_to) << c.name;
    EXPECT_EQ(resized ? std::optional<IVec2>(*resized) : std::nullopt, c.resized_to) << c.name;
    EXPECT_THAT(t.fw.focused(), ElementsAre(t.b.entity)) << c.name << ": floating keeps the focus";
  }
}

TEST(FloatingWindow, OnARowNotShownKeepsItsFrame) {
  Three t;
  const world::Entity row1 = t.fw.add_strip(1, 1, false);
  // c is moved by hand into row 1 of the same space, which is created as not shown. It is still
  // managed there, so floating it has to take it out of that row.
  t.fw.edit(t.fw.strip).remove(t.c.entity);
  t.fw.edit(row1).append(t.c.entity);
  // The capture has to exist before the window floats, and its filter has to let debug lines of
  // the triggers through for the message to be found.
  log::Capture capture(*log::Filter::parse("drovik::ecs::triggers=debug"));
  t.set_unmanaged(t.c, Unmanaged::Floating);
  EXPECT_FALSE(t.fw.strip_of(row1).contains(t.c.entity));
  EXPECT_FALSE(t.fw.w.get<RepositionMarker>(t.c.entity));
  EXPECT_FALSE(t.fw.w.get<ResizeMarker>(t.c.entity));
  EXPECT_THAT(capture.text(), HasSubstr("is floating on a hidden virtual row, keeping its frame."));
}

// Each diagonal case leaves room for a single diagonal. From (10, 50) to (50, 90), going down
// would end at 122, beyond 100, and going left would start at -22, so only up right remains: x
// 10+32 = 42 and y 50-32 = 18. Touching the bounds still counts as fitting, as the full-height
// frame shows. A frame that already fits is moved all the same and stays put only when no shift
// fits.
TEST(FloatingWindow, OffsetsAreTriedInOrderAndTheFrameItselfIsNoCandidate) {
  const manager::IRect bounds{{0, 0}, {100, 100}};
  struct Case {
    manager::IRect frame;
    manager::IRect expected;
  };
  const std::vector<Case> cases = {
      {{{10, 10}, {50, 50}}, {{42, 42}, {82, 82}}},  // down right
      {{{10, 50}, {50, 90}}, {{42, 18}, {82, 58}}},  // up right
      {{{50, 10}, {90, 50}}, {{18, 42}, {58, 82}}},  // down left
      {{{50, 50}, {90, 90}}, {{18, 18}, {58, 58}}},  // up left
      {{{10, 0}, {50, 100}}, {{42, 0}, {82, 100}}},  // sideways only
      {{{0, 10}, {100, 50}}, {{0, 42}, {100, 82}}},  // downwards only
      {{{0, 0}, {100, 100}}, {{0, 0}, {100, 100}}},  // nothing fits: unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(offset_frame_within_bounds(c.frame, bounds), c.expected);
}

TEST(MinimisedWindow, LeavesAndComesBackToItsColumn) {
  Three t;
  // Any id would do here; what matters is that it is set, so that the check below can see the
  // departure clear it.
  t.fw.w.get_resource_mut<FocusFollowsMouse>()->get_mut().window_id = 9;
  t.fw.send(events::Event::WindowMinimized{2});
  t.fw.frame();
  EXPECT_EQ(t.reason(t.b), Unmanaged::Minimized);
  EXPECT_THAT(t.columns(), ElementsAre(t.a.entity, t.c.entity));
  // Leaving records space, row and column, the latter two counted from zero, so b as the middle
  // window of the first row gives column 1 and virtual index 0. The restore relies on this record.
  const auto previous = t.fw.w.get<PreviousManagedStrip>(t.b.entity);
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->space_id, 1u);
  EXPECT_EQ(previous->column, 1u);
  EXPECT_EQ(previous->virtual_index, 0u);
  EXPECT_THAT(t.fw.focused(), ElementsAre(t.c.entity)) << "nearest the display's centre";
  EXPECT_EQ(t.fw.w.get_resource<FocusFollowsMouse>()->window_id, std::nullopt);

  // This changes the centres that a placement by position would compare, while the recorded column
  // 1 still puts b between a and c.
  t.fw.w.insert(t.c.entity, Position{{300, 25}});  // the strip moved meanwhile
  t.fw.send(events::Event::WindowDeminimized{2});
  t.fw.frame();
  EXPECT_FALSE(t.reason(t.b));
  EXPECT_THAT(t.columns(), ElementsAre(t.a.entity, t.b.entity, t.c.entity));
  // The record is used up by the return. The strip is then asked to lay itself out around the
  // window that came back.
  EXPECT_FALSE(t.fw.w.get<PreviousManagedStrip>(t.b.entity));
  EXPECT_TRUE(t.fw.w.get<ReshuffleAroundMarker>(t.b.entity));
}

TEST(MinimisedWindow, LeavingAndComingBackLeftOfTheFocusedOneKeepsTheFocusedOneInView) {
  Three t;
  // The layout has to run here, because the test follows `LayoutPosition` and the strip's target
  // as columns come and go.
  t.fw.app.add_plugin(layout::LayoutEventsPlugin{});
  // B as wide as the display and shown whole, A out of view on its left: any column taken from or
  // put back in front of B moves it along.
  t.fw.w.insert(t.b.entity, Bounds{{1920, 1055}});
  t.fw.frame();
  // a is 800 px wide and b starts right after it, so a strip origin of -800 puts b's left edge at
  // 0.
  t.fw.w.insert(t.fw.strip, Position{{-800, 25}});
  t.fw.frame();
  // Where B's left edge goes: the strip's target plus B's place in it.
  const auto b_left = [&] {
    // A strip on its way has its target in the marker; one at rest has none, and its current
    // position is the answer. Reading only the position would judge a move before it has finished.
    const auto* moving = t.fw.w.get<RepositionMarker>(t.fw.strip);
    const IVec2 origin =
        moving ? static_cast<IVec2>(*moving) : static_cast<IVec2>(*t.fw.w.get<Position>(t.fw.strip));
    return origin.x + t.fw.w.get<LayoutPosition>(t.b.entity)->x;
  };
  ASSERT_EQ(b_left(), 0);

  // Without a, b's place in the strip drops from 800 to 0, so the strip's target has to go from
  // -800 to 0 in step. The restore needs the opposite change.
  t.fw.send(events::Event::WindowMinimized{1});
  t.fw.frame();
  ASSERT_THAT(t.fw.focused(), ElementsAre(t.b.entity));
  EXPECT_EQ(b_left(), 0) << "minimised: B fills the display where the strip goes";

  t.fw.send(events::Event::WindowDeminimized{1});
  t.fw.frame();
  EXPECT_THAT(t.columns(), ElementsAre(t.a.entity, t.b.entity, t.c.entity));
  EXPECT_EQ(b_left(), 0) << "restored: B fills the display where the strip goes";
}

// A window has one reason at a time. Minimising replaces floating, so the floating state is
// forgotten and a restore makes the window managed again. Hiding leaves a minimised window's
// reason alone, which is why showing the application does not bring that window back. A restore
// report acts only on a minimised window, so a floating one ignores it.
TEST(MinimisedWindow, ReasonsFollowTheStateTable) {
  struct Case {
    const char* name;
    std::function<void(Three&)> steps;
    std::optional<Unmanaged> b_reason;
    std::vector<int> columns;  // 0 = a, 1 = b, 2 = c
  };
  // Runs a frame after each event, so that every step of a case sees the finished result of the
  // one before it.
  const auto send = [](Three& t, events::Event e) {
    t.fw.send(std::move(e));
    t.fw.frame();
  };
  const std::vector<Case> cases = {
      {"hide", [&](Three& t) { send(t, events::Event::ApplicationHidden{100}); }, Unmanaged::Hidden, {}},
      {"hide and show: same order",
       [&](Three& t) {
         send(t, events::Event::ApplicationHidden{100});
         send(t, events::Event::ApplicationVisible{100});
       },
       std::nullopt,
       {0, 1, 2}},
      {"floating, then minimised: reason replaced, no other change",
       [&](Three& t) {
         t.set_unmanaged(t.b, Unmanaged::Floating);
         t.fw.w.remove<RepositionMarker>(t.b.entity);
         send(t, events::Event::WindowMinimized{2});
       },
       Unmanaged::Minimized,
       {0, 2}},
      {"floating, minimised, restored: managed again by its centre",
       [&](Three& t) {
         t.set_unmanaged(t.b, Unmanaged::Floating);
         send(t, events::Event::WindowMinimized{2});
         send(t, events::Event::WindowDeminimized{2});
       },
       std::nullopt,
       {0, 1, 2}},
      {"minimised, then hidden: stays minimised",
       [&](Three& t) {
         send(t, events::Event::WindowMinimized{2});
         send(t, events::Event::ApplicationHidden{100});
         send(t, events::Event::ApplicationVisible{100});
       },
       Unmanaged::Minimized,
       {0, 2}},
      {"floating, restore report: stays floating",
       [&](Three& t) {
         t.set_unmanaged(t.b, Unmanaged::Floating);
         send(t, events::Event::WindowDeminimized{2});
       },
       Unmanaged::Floating,
       {0, 2}},
      {"unknown pids change nothing",
       [&](Three& t) {
         send(t, events::Event::ApplicationHidden{555});
         send(t, events::Event::ApplicationVisible{555});
       },
       std::nullopt,
       {0, 1, 2}},
  };
  for (const Case& c : cases) {
    Three t;
    c.steps(t);
    EXPECT_EQ(t.reason(t.b), c.b_reason) << c.name;
    const world::Entity all[] = {t.a.entity, t.b.entity, t.c.entity};
    // The table holds indices because entities exist only once the fixture of the case is built;
    // here they are turned into that fixture's entities.
    std::vector<world::Entity> expected;
    for (const int i : c.columns) expected.push_back(all[i]);
    EXPECT_EQ(t.columns(), expected) << c.name;
  }
}

// Hiding takes all windows of the application, so the choice of the next one must skip a, although
// it is nearer the centre than c, and go to c of application 200. Minimising b takes only b, so a
// stays eligible and wins by distance.
TEST(HiddenApplication, NoneOfItsWindowsTakesTheFocus) {
  struct Case {
    const char* name;
    bool c_of_another_app;
    events::Event event;
    std::optional<int> focused;  // 0 = a, 1 = b, 2 = c; nothing: no window is focused anew
  };
  const std::vector<Case> cases = {
      {"hidden: its window nearest the centre goes too", true, events::Event::ApplicationHidden{100}, 2},
      {"hidden: every window of the row goes", false, events::Event::ApplicationHidden{100}, std::nullopt},
      {"minimised: a window of the same application may take it", true, events::Event::WindowMinimized{2}, 0},
  };
  for (const Case& c : cases) {
    Three t;
    // C far right: of a and C, a is nearer the centre.
    t.fw.w.insert(t.c.entity, Position{{2400, 25}});
    // The new parent decides which windows the hide event for pid 100 reaches; with c under
    // application 200, c is the only one left in the row.
    if (c.c_of_another_app) t.fw.w.set_parent(t.c.entity, t.fw.application(200).entity);
    t.fw.frame();
    FakeWin* all[] = {&t.a, &t.b, &t.c};
    // Drops the focus calls made while the case was set up, so that the check sees only those
    // caused by the event.
    for (FakeWin* w : all) (void)w->take_calls();
    t.fw.send(c.event);
    t.fw.frame();
    t.expect_focused_anew(c.focused, c.name);
  }
}

// Several windows can be minimised at once while their reports arrive one by one or in any order.
// The next window is therefore judged by its actual state too: when only b has been reported, c is
// already minimised and must be passed over, which leaves a.
TEST(MinimisedTogether, TheFocusGoesOnlyToAWindowThatStays) {
  struct Case {
    const char* name;
    std::vector<int> minimised;  // 0 = a, 1 = b (focused), 2 = c; all minimised on the desktop
    std::vector<int> reported;   // whose reports arrive in this frame
    std::optional<int> focused;  // nothing: no window is focused anew
  };
  const std::vector<Case> cases = {
      {"every window", {0, 1, 2}, {0, 1, 2}, std::nullopt},
      {"every window, reported the other way round", {0, 1, 2}, {2, 1, 0}, std::nullopt},
      {"the focused one and the one nearest the centre", {1, 2}, {1, 2}, 0},
      {"the one nearest the centre is reported later", {1, 2}, {1}, 0},
  };
  for (const Case& c : cases) {
    Three t;
    FakeWin* all[] = {&t.a, &t.b, &t.c};
    for (const int i : c.minimised) {
      // The fake's state is guarded by its mutex, so the flag is set under the lock. It is set for
      // all minimised windows before any report is sent, as on the desktop.
      std::lock_guard lock(all[i]->state->mutex);
      all[i]->state->minimized = true;
    }
    for (FakeWin* w : all) (void)w->take_calls();
    for (const int i : c.reported) t.fw.send(events::Event::WindowMinimized{all[i]->id});
    t.fw.frame();
    t.expect_focused_anew(c.focused, c.name);
  }
}

// The two events use different pids, so each message can be matched to its own event. Neither pid
// belongs to an application of the fixture.
TEST(MinimisedWindow, UnknownPidsAreLogged) {
  Three t;
  log::Capture capture(*log::Filter::parse("drovik::ecs::triggers=warn"));
  t.fw.send(events::Event::ApplicationHidden{555});
  t.fw.send(events::Event::ApplicationVisible{556});
  t.fw.frame();
  EXPECT_THAT(capture.text(), HasSubstr("Unable to find with pid 555"));
  EXPECT_THAT(capture.text(), HasSubstr("Unable to find application with pid 556"));
}

TEST(MinimisedWindow, ReturnsToItsRowWhenThatRowIsNotShown) {
  Three t;
  const world::Entity row1 = t.fw.add_strip(1, 1, false);
  const FakeWin d = t.fw.window(t.app, 4);
  const FakeWin e = t.fw.window(t.app, 5);
  t.fw.edit(row1).append(d.entity);
  t.fw.edit(row1).append(e.entity);
  // The focus is put on c in the shown row, so the departure of d from the other row has a focus
  // it could wrongly move, either to e or within the shown row.
  t.fw.w.insert(t.c.entity, FocusedMarker{});
  t.fw.send(events::Event::WindowMinimized{4});
  t.fw.frame();
  EXPECT_THAT(t.fw.strip_of(row1).all_columns(), ElementsAre(e.entity));
  EXPECT_THAT(t.fw.focused(), ElementsAre(t.c.entity)) << "the focus stays where the user put it";
  // The record names row 1, and that is what brings d back in front of e there rather than into
  // the row on screen.
  EXPECT_EQ(t.fw.w.get<PreviousManagedStrip>(d.entity)->virtual_index, 1u);

  t.fw.send(events::Event::WindowDeminimized{4});
  t.fw.frame();
  EXPECT_THAT(t.fw.strip_of(row1).all_columns(), ElementsAre(d.entity, e.entity));
  EXPECT_THAT(t.columns(), ElementsAre(t.a.entity, t.b.entity, t.c.entity));
  EXPECT_FALSE(t.fw.w.get<RepositionMarker>(d.entity)) << "a row not shown is only laid out again";
}

TEST(MinimisedWindow, GoesToTheActiveStripWhenItsRowIsGone) {
  Three t;
  t.fw.send(events::Event::WindowMinimized{2});
  t.fw.frame();
  // Replaces the record written when b was minimised, so it has to come after that frame. It names
  // a row that space 1 does not have and a column beyond the two that are left, so b joins the
  // active strip behind c.
  t.fw.w.insert(t.b.entity, PreviousManagedStrip{1, 7, 3});
  t.fw.send(events::Event::WindowDeminimized{2});
  t.fw.frame();
  EXPECT_THAT(t.columns(), ElementsAre(t.a.entity, t.c.entity, t.b.entity)) << "column clamped to the end";
}

// Window 4 was minimised in row 0 of space 3, whose display went meanwhile. Restored, it joins
// the shown row of the space the OS lists it on (space 2's selected row 1), else the active row.
TEST(MinimisedWindow, NeverReturnsToARowWithoutADisplay) {
  struct Case {
    const char* name;
    bool listed;
  };
  const Case cases[] = {{"listed on space 2", true}, {"listed nowhere", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Three t;
    const world::Entity orphan = t.fw.add_strip(3, 0, false);
    const world::Entity row0 = t.fw.add_strip(2, 0, false);
    const world::Entity row1 = t.fw.add_strip(2, 1, false);
    // Marks row 1 as the one selected in space 2; without it nothing would set it apart from row
    // 0, which must not receive the window.
    t.fw.w.insert(row1, SelectedVirtualMarker{});
    const FakeWin d = t.fw.window(t.app, 4);
    t.fw.edit(orphan).append(d.entity);
    t.fw.send(events::Event::WindowMinimized{4});
    t.fw.frame();
    // The strip entity survives with d's record pointing to its space and row, but it no longer
    // belongs to a display. This comes after the minimising, so that the record is made while the
    // strip is still attached.
    t.fw.w.remove_parent(orphan);
    ON_CALL(*t.fw.wm, present_displays())
        .WillByDefault(::testing::Return(std::vector<std::pair<manager::display::Display, std::vector<std::uint64_t>>>{
            {testing::FocusWorld::display_info(), {1, 2}}}));
    if (c.listed)
      ON_CALL(*t.fw.wm, windows_in_workspace(2))
          .WillByDefault(::testing::Return(Result<std::vector<manager::WindowId>>(std::vector<manager::WindowId>{4})));

    t.fw.send(events::Event::WindowDeminimized{4});
    t.fw.frame();
    EXPECT_FALSE(t.fw.strip_of(orphan).contains(d.entity));
    EXPECT_FALSE(t.fw.strip_of(row0).contains(d.entity));
    // Exactly one of the two rows may hold the window: the selected row of space 2 if the OS lists
    // it there, otherwise the active row.
    EXPECT_EQ(t.fw.strip_of(row1).contains(d.entity), c.listed);
    EXPECT_EQ(t.fw.strip_of(t.fw.strip).contains(d.entity), !c.listed);
  }
}

TEST(MinimisedWindow, TheRuleIndexWinsOverTheRecordedColumn) {
  config::InnerConfig inner;
  config::WindowParams rule;
  rule.title = config::TitlePattern::compile("Mail").value();
  rule.index = 0;
  inner.windows = std::map<std::string, config::WindowParams>{{"mail", rule}};
  Three t{config::Config(std::move(inner))};
  {
    // c gets the title only after the fixture has put it last, so its recorded column is 2. On the
    // return the title matches the rule, and index 0 puts it in front of a instead.
    std::lock_guard lock(t.c.state->mutex);
    t.c.state->title = "Mail";
  }
  t.fw.send(events::Event::WindowMinimized{3});
  t.fw.frame();
  t.fw.send(events::Event::WindowDeminimized{3});
  t.fw.frame();
  EXPECT_THAT(t.columns(), ElementsAre(t.c.entity, t.a.entity, t.b.entity));
}

TEST(ManageToggle, PlacesTheWindowByItsCentre) {
  Three t;
  t.set_unmanaged(t.a, Unmanaged::Floating);
  // Drops the move queued when the window began to float, so that the marker checked below can
  // only come from managing it again.
  t.fw.w.remove<RepositionMarker>(t.a.entity);
  // The frame is set while a floats, as if the user had dragged it there: 1000 + 500/2 = 1250.
  t.fw.w.insert(t.a.entity, Position{{1000, 25}}, Bounds{{500, 1055}});  // centre 1250: between b and c
  t.set_managed(t.a);
  EXPECT_THAT(t.columns(), ElementsAre(t.b.entity, t.a.entity, t.c.entity));
  // The target is the window's own current origin.
  EXPECT_EQ(*t.fw.w.get<RepositionMarker>(t.a.entity), (RepositionMarker{{1000, 25}}));
  ASSERT_TRUE(t.fw.w.get<VerifyWindowPosition>(t.a.entity));
  EXPECT_EQ(t.fw.w.get<VerifyWindowPosition>(t.a.entity)->remaining, 3);
  EXPECT_TRUE(t.fw.w.get<ReshuffleAroundMarker>(t.a.entity));
}

// Within a stack shown as tabs the neighbouring row is next: the one below, or the one above when
// the bottom row leaves. Otherwise the window nearest the display's centre is next, measured by
// where it is going. With the fixture's own frames that is c when b leaves, so the cases with a
// pending move, a pending resize and a tie each have to turn the choice to a.
TEST(GiveAwayFocus, PicksTheNextWindow) {
  struct Case {
    const char* name;
    std::function<void(Three&)> arrange;
    int leaving;  // 0 = a, 1 = b, 2 = c; focused when it leaves
    std::optional<int> focused;  // nothing: the focus stays where it was
  };
  const std::vector<Case> cases = {
      {"the only window", [](Three& t) {
         t.fw.edit(t.fw.strip).remove(t.a.entity);
         t.fw.edit(t.fw.strip).remove(t.c.entity);
       }, 1, std::nullopt},
      {"a tab column: nothing", [](Three& t) { (void)t.fw.edit(t.fw.strip).convert_to_tabs(t.a.entity, t.b.entity); },
       1, std::nullopt},
      {"a stack shown as tabs: the row below", [](Three& t) {
         (void)t.fw.edit(t.fw.strip).stack(t.b.entity);
         (void)t.fw.edit(t.fw.strip).stack(t.c.entity);
         // The two calls above fold b and c into a's column, giving the rows a, b and c from top
         // to bottom. a leaves from the top, so b is the row below it.
         t.fw.edit(t.fw.strip).tabbed_stacks.insert(t.a.entity);
       }, 0, 1},
      {"a stack shown as tabs: the row above for the bottom row", [](Three& t) {
         (void)t.fw.edit(t.fw.strip).stack(t.b.entity);
         (void)t.fw.edit(t.fw.strip).stack(t.c.entity);
         t.fw.edit(t.fw.strip).tabbed_stacks.insert(t.c.entity);
       }, 2, 1},
      {"a pending move counts", [](Three& t) { t.fw.w.insert(t.a.entity, RepositionMarker{{560, 25}}); }, 1, 0},
      {"a pending resize counts", [](Three& t) { t.fw.w.insert(t.a.entity, ResizeMarker{{2000, 1055}}); }, 1, 0},
      {"a tie: the left one", [](Three& t) { t.fw.w.insert(t.a.entity, Position{{-80, 25}}); }, 1, 0},
  };
  for (const Case& c : cases) {
    Three t;
    c.arrange(t);
    const FakeWin* all[] = {&t.a, &t.b, &t.c};
    t.fw.w.insert(all[c.leaving]->entity, FocusedMarker{});
    t.fw.frame();
    t.fw.send(events::Event::WindowMinimized{all[c.leaving]->id});
    t.fw.frame();
    // With nothing expected, the marker has to be still on the window that left.
    EXPECT_THAT(t.fw.focused(), ElementsAre(all[c.focused.value_or(c.leaving)]->entity)) << c.name;
  }
}

// The person typing in a window keeps the keyboard when another window leaves the row; only a
// focused window leaving, or its application hidden, moves the focus on.
TEST(LeavingWindow, MovesTheFocusOnOnlyWhenItHasIt) {
  struct Case {
    const char* name;
    std::function<void(Three&)> arrange;  // c belongs to application 200
    events::Event event;
    int focused;                        // 0 = a, 1 = b, 2 = c: focused before
    std::optional<int> focused_anew;    // nothing: the focus stays where it was
  };
  // An application's hide event covers several windows, and the focused one need not be handled
  // first; a going before b must not settle the matter. c of application 200 is then the only
  // window left to take the focus. A floating window outside the strip passes the focus on in the
  // same way when its application is hidden.
  const std::vector<Case> cases = {
      {"an unfocused window minimised", [](Three&) {}, events::Event::WindowMinimized{3}, 1, std::nullopt},
      {"an unfocused window left of the focused one minimised", [](Three&) {}, events::Event::WindowMinimized{1}, 1,
       std::nullopt},
      {"another application hidden", [](Three&) {}, events::Event::ApplicationHidden{200}, 1, std::nullopt},
      {"the focused window's application hidden, reported for another window first", [](Three&) {},
       events::Event::ApplicationHidden{100}, 1, 2},
      {"the focused window floats and its application is hidden",
       [](Three& t) { t.set_unmanaged(t.b, Unmanaged::Floating); }, events::Event::ApplicationHidden{100}, 1, 2},
      {"the focused window minimised", [](Three&) {}, events::Event::WindowMinimized{3}, 2, 1},
      {"a window of a row not shown minimised",
       [](Three& t) {
         const world::Entity row1 = t.fw.add_strip(1, 1, false);
         t.fw.edit(t.fw.strip).remove(t.a.entity);
         t.fw.edit(row1).append(t.a.entity);
       },
       events::Event::WindowMinimized{1}, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    Three t;
    t.fw.w.set_parent(t.c.entity, t.fw.application(200).entity);
    c.arrange(t);
    FakeWin* all[] = {&t.a, &t.b, &t.c};
    t.fw.w.insert(all[c.focused]->entity, FocusedMarker{});
    // Lets the focus set by hand settle before the recorded calls are dropped, so that none of
    // them is mistaken for an effect of the event.
    t.fw.frame();
    for (FakeWin* w : all) (void)w->take_calls();
    t.fw.send(c.event);
    t.fw.frame();
    t.expect_focused_anew(c.focused_anew, c.name);
    // No call was made, but the marker could still have been moved or removed, so its place is
    // checked as well.
    if (!c.focused_anew) {
      EXPECT_THAT(t.fw.focused(), ElementsAre(all[c.focused]->entity)) << c.name;
    }
  }
}

}  // namespace
}  // namespace drovik::ecs::triggers::leave_rejoin_test
