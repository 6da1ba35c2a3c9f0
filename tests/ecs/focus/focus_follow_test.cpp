// Following the focus the OS reports and the front application switching: where the marker
// lands, the per-space history, parked reports for unknown windows, hidden and floating windows,
// tabs brought to the front, the pass-through keys, and the retries of a front switch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ecs/workspace/markers.h"
#include "ecs/workspace/workspace.h"
#include "ecs/focus_world.h"
#include "log/filter.h"
#include "log/setup.h"
#include "platform/input/key_lists.h"

namespace drovik::ecs::triggers::focus_follow_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Return;
using testing::FakeApp;
using testing::FakeWin;
using testing::FocusWorld;
using world::Entity;

// The WindowFocused reports written since the last call.
std::vector<manager::WindowId> focus_reports(FocusWorld& fw, std::uint64_t& cursor) {
  // The reader moves the caller's cursor forward, so a second call with the same cursor yields
  // just the newer reports, while a cursor that starts at 0 also sees those already stored.
  world::MessageCursor<events::Event> reader(fw.w.message_store<events::Event>(), cursor);
  std::vector<manager::WindowId> out;
  // Events of other kinds are read past as well, so they do not come up again on the next call.
  // Reports keep their order and duplicates stay, which lets a test tell a replayed report from a
  // single one.
  while (const events::Event* e = reader.next())
    if (const auto* f = e->get_if<events::Event::WindowFocused>()) out.push_back(f->window_id);
  return out;
}

// The shared scene: one application with windows 1, 2 and 3, each in its own column, and window 1
// focused. The members depend on their order: fw must be built before app, and app before the
// windows, since each initializer uses the earlier ones.
struct Followed {
  FocusWorld fw;
  FakeApp app = fw.application(100);
  FakeWin a = fw.window(app, 1);
  FakeWin b = fw.window(app, 2);
  FakeWin c = fw.window(app, 3);
  Followed() {
    fw.edit(fw.strip).columns = {layout::Single{a.entity}, layout::Single{b.entity}, layout::Single{c.entity}};
    // The marker is set directly instead of through a report, so the focus history still has no
    // entry for space 1. Tests that expect an ignored report to leave no trace depend on that.
    fw.w.insert(a.entity, FocusedMarker{});
    fw.frame();
  }
};

TEST(FollowOsFocus, EdgeCases) {
  struct Case {
    const char* name;
    // Sets the scene, sends the reports; the frame runs after.
    std::function<void(Followed&)> act;
    // The window with the marker afterwards (by id), 0 for none.
    manager::WindowId focused;
    // The window remembered in the managed slot of space 1. An empty value means the history holds
    // no entry for the space at all, which is stricter than an entry with an empty slot.
    std::optional<manager::WindowId> managed_slot;
  };
  // Each script only queues its reports, and the loop runs the frame. With two reports in one
  // frame the later one decides: 2 then 3 leaves both the marker and the history on 3.
  const Case cases[] = {
      {"two reports in one frame", [](Followed& f) { f.fw.report_focus(2); f.fw.report_focus(3); }, 3, 3},
      {"the application names another of its windows",
       [](Followed& f) {
         // What the application itself answers outranks the id in the report: 2 is reported, the
         // application names 3, and 3 gets the marker and the history slot.
         f.app.focused(3);
         f.fw.report_focus(2);
       },
       3, 3},
      {"the application names a window of another application",
       [](Followed& f) {
         // Window 9 belongs to application 200 while application 100 names it as focused. The
         // report is then dropped entirely: the marker stays on 1, and neither 2 nor 9 is
         // recorded.
         const FakeApp other = f.fw.application(200);
         f.fw.window(other, 9);
         f.app.focused(9);
         f.fw.report_focus(2);
       },
       1, std::nullopt},
      {"a background application", [](Followed& f) { f.app.front(false); f.fw.report_focus(2); }, 1, std::nullopt},
      {"a managed window in no strip",
       [](Followed& f) {
         // Window 7 exists and carries no Unmanaged component, yet no column holds it. Such a
         // window does not take the focus, so tests that want a new window focused must append it
         // to a strip first.
         f.fw.window(f.app, 7);
         f.fw.report_focus(7);
       },
       1, std::nullopt},
  };
  for (const Case& c : cases) {
    Followed f;
    c.act(f);
    f.fw.frame();
    const auto focused = f.fw.focused();
    // Asserted, not just expected, because focused[0] is read next and would be out of range on an
    // empty result.
    ASSERT_EQ(focused.size(), 1u) << c.name;
    EXPECT_EQ((*f.fw.w.get<manager::windows::Window>(focused[0]))->id(), c.focused) << c.name;
    const auto& spaces = f.fw.history().spaces;
    if (c.managed_slot) {
      ASSERT_TRUE(spaces.contains(1)) << c.name;
      ASSERT_TRUE(spaces.at(1).managed) << c.name;
      EXPECT_EQ((*f.fw.w.get<manager::windows::Window>(*spaces.at(1).managed))->id(), *c.managed_slot) << c.name;
    } else {
      EXPECT_FALSE(spaces.contains(1)) << c.name;
    }
  }
}

TEST(FollowOsFocus, FloatingWindowsFillOnlyTheFloatingSlot) {
  Followed f;
  // Fills the managed slot with b first, so the later checks can show that focusing a floating
  // window keeps it.
  f.fw.report_focus(2);
  f.fw.frame();
  FakeWin panel = f.fw.window(f.app, 8);
  f.fw.w.insert(panel.entity, Unmanaged::Floating);
  FakeWin minimized = f.fw.window(f.app, 9);
  // Minimized is unmanaged but not floating. Its report below moves the marker, yet the history
  // stays at b and panel, so neither slot is overwritten.
  f.fw.w.insert(minimized.entity, Unmanaged::Minimized);
  f.fw.report_focus(8);
  f.fw.frame();
  EXPECT_THAT(f.fw.focused(), ElementsAre(panel.entity));
  // TierMemory lists the managed window first and the floating one second.
  EXPECT_EQ(f.fw.history().spaces.at(1), (focus::TierMemory{f.b.entity, panel.entity}));
  f.fw.report_focus(9);
  f.fw.frame();
  EXPECT_THAT(f.fw.focused(), ElementsAre(minimized.entity));
  EXPECT_EQ(f.fw.history().spaces.at(1), (focus::TierMemory{f.b.entity, panel.entity}));
}

TEST(FollowOsFocus, AHiddenWindowComesBackAndItsReportIsReplayed) {
  Followed f;
  f.fw.w.insert(f.b.entity, Unmanaged::Hidden);
  std::uint64_t cursor = 0;
  f.fw.report_focus(2);
  f.fw.frame();
  EXPECT_FALSE(f.fw.w.has<Unmanaged>(f.b.entity));
  // The first frame only takes the Unmanaged component off b. The marker stays on a until the
  // replayed report is handled in the next frame.
  EXPECT_THAT(f.fw.focused(), ElementsAre(f.a.entity));
  // The first 2 is the report sent by the test, the second the replay written while the window was
  // brought back.
  EXPECT_THAT(focus_reports(f.fw, cursor), ElementsAre(2, 2));
  f.fw.frame();
  EXPECT_THAT(f.fw.focused(), ElementsAre(f.b.entity));
}

TEST(FollowOsFocus, AReportBeforeItsWindowIsReplayedWhenTheWindowAppears) {
  for (const bool appears : {true, false}) {
    Followed f;
    // No window has id 42, so the report is parked as an entity carrying StrayFocusEvent instead
    // of being lost.
    f.fw.report_focus(42);
    f.fw.frame();
    EXPECT_EQ(f.fw.w.query<world::Ref<StrayFocusEvent>>().count(), 1u);
    // One second does not expire the parked report: the branch below can still replay it. The
    // other branch adds 1100ms, and 2.1s in total is past its lifetime.
    f.fw.frame(1s);
    if (appears) {
      log::Capture capture(*log::Filter::parse("drovik::ecs::focus=debug"));
      FakeWin late = f.fw.window(f.app, 42);
      // The log is checked before another frame runs, so the report is queued again as soon as the
      // window appears. The append matters for the frame that follows, as a window in no strip
      // would not take the focus.
      f.fw.edit(f.fw.strip).append(late.entity);
      EXPECT_THAT(capture.text(), HasSubstr("Re-queueing lost focus event for window id 42."));
      f.fw.frame();
      EXPECT_THAT(f.fw.focused(), ElementsAre(late.entity));
    } else {
      f.fw.frame(1100ms);
      // This extra frame would handle a report queued again during expiry, so the marker staying
      // on a shows that the report was discarded.
      f.fw.frame();
      EXPECT_THAT(f.fw.focused(), ElementsAre(f.a.entity));
    }
    EXPECT_EQ(f.fw.w.query<world::Ref<StrayFocusEvent>>().count(), 0u) << appears;
  }
}

TEST(FollowOsFocus, AReportOfTheFocusedWindowMakesItVisible) {
  struct Case {
    const char* name;
    std::function<void(Followed&)> set;
    bool ensure_visible;
  };
  // Window 1 is focused already, so its report moves no marker in these cases. What differs is
  // whether the strip should scroll to show it, which the last three conditions suppress.
  const Case cases[] = {
      {"plain", [](Followed&) {}, true},
      {"the pointer made the focus",
       [](Followed& f) { f.fw.w.get_resource_mut<SkipReshuffle>()->get_mut().value = true; }, false},
      {"start-up", [](Followed& f) { f.fw.w.insert_resource(Initializing{}); }, false},
      {"a workspace switch restores it",
       [](Followed& f) { f.fw.w.spawn(workspace::RestoreFocusMarker{f.a.entity}); }, false},
  };
  for (const Case& c : cases) {
    Followed f;
    c.set(f);
    f.fw.report_focus(1);
    f.fw.frame();
    EXPECT_EQ(f.fw.w.has<EnsureVisibleMarker>(f.a.entity), c.ensure_visible) << c.name;
    EXPECT_THAT(f.fw.focused(), ElementsAre(f.a.entity)) << c.name;
  }
  // A restore marker naming another window is reaped by the report.
  Followed f;
  // The marker names c while the report is for b. The check below looks for the entity itself, so
  // the whole entity has to be despawned, not just stripped of its component.
  const Entity stale = f.fw.w.spawn(workspace::RestoreFocusMarker{f.c.entity});
  f.fw.report_focus(2);
  f.fw.frame();
  EXPECT_FALSE(f.fw.w.contains(stale));
}

TEST(FollowOsFocus, ATabComesToTheFrontOfItsGroup) {
  Followed f;
  FakeWin d = f.fw.window(f.app, 4);
  FakeWin e = f.fw.window(f.app, 5);
  FakeWin g = f.fw.window(f.app, 6);
  f.fw.edit(f.fw.strip).columns = {
      layout::Tabs{{f.a.entity, f.b.entity, f.c.entity}},
      layout::Stack{{layout::Single{d.entity}, layout::Tabs{{e.entity, g.entity}}}}};
  f.fw.report_focus(3);
  f.fw.frame();
  f.fw.report_focus(6);
  f.fw.frame();
  // The reported tab swaps places with the front one: a, b, c becomes c, b, a. A rotation would
  // have given c, a, b.
  EXPECT_EQ(f.fw.strip_of(f.fw.strip).columns[0], (layout::Column{layout::Tabs{{f.c.entity, f.b.entity, f.a.entity}}}));
  // The tab group is found inside the stack too. Only its own order changes, from e, g to g, e,
  // and d keeps its place above it.
  EXPECT_EQ(f.fw.strip_of(f.fw.strip).columns[1],
            (layout::Column{layout::Stack{{layout::Single{d.entity}, layout::Tabs{{g.entity, e.entity}}}}}));
}

TEST(FollowOsFocus, PublishesThePassThroughKeysOfEachFocus) {
  config::InnerConfig inner;
  config::WindowParams rule;
  rule.title = config::TitlePattern::compile("Terminal").value();
  rule.parsed_passthrough = {{0x28, platform::Modifiers::CMD}};
  inner.windows = std::map<std::string, config::WindowParams>{{"terminal", rule}};
  FocusWorld fw(config::Config(std::move(inner)));
  const FakeApp app = fw.application(100);
  FakeWin terminal = fw.window(app, 1);
  {
    // The fake's state is guarded by its mutex, so the title is changed under the lock. It has to
    // be in place before the report, because the rule matches on the title.
    std::lock_guard lock(terminal.state->mutex);
    terminal.state->title = "Terminal";
  }
  FakeWin editor = fw.window(app, 2);
  fw.edit(fw.strip).columns = {layout::Single{terminal.entity}, layout::Single{editor.entity}};
  fw.report_focus(1);
  fw.frame();
  EXPECT_THAT(*platform::input::focused_passthrough(),
              ElementsAre(platform::input::PassthroughKey{0x28, platform::Modifiers::CMD}));
  // No rule matches the editor, so the published list must be replaced by an empty one. If it were
  // left alone, the terminal's key would keep passing through after the focus moved on. The list
  // is read through a free function, not through this world.
  fw.report_focus(2);
  fw.frame();
  EXPECT_THAT(*platform::input::focused_passthrough(), IsEmpty());
}

// ---- Reports that confirm a row switch's focus

// Row 0 (a, b) shown with a focused, row 1 (c) parked with c to focus when it is shown again.
struct TwoRows : Followed {
  Entity row1 = fw.add_strip(1, 1, false);
  TwoRows() {
    // Rebuilds the row from the base scene without c, so that c sits in row 1 alone and a focus on
    // it has a single row to bring up.
    fw.edit(fw.strip).columns = {layout::Single{a.entity}, layout::Single{b.entity}};
    fw.edit(row1).columns = {layout::Single{c.entity}};
    fw.w.insert(row1, workspace::PreviousStripPosition{{0, 25}, c.entity});
    fw.frame();
  }
  // Queues the command as an event, so the switch happens in the next frame. A script can
  // therefore place a report in the same frame as a switch, or in a later one, by where it calls
  // frame().
  void switch_row(types::commands::Direction::Kind to) {
    using types::commands::Command;
    using types::commands::Operation;
    events::Event event;
    event.value.emplace<events::Event::Command>().command.value.emplace<Command::Window>(
        Operation{Operation::Virtual{types::commands::Direction(to)}});
    fw.send(std::move(event));
  }
};

// The switch to row 1 asks the OS to focus c; what its report does once the user has switched
// back, and what a focus the user gives does.
TEST(FollowOsFocus, AReportThatALaterRowSwitchReplacedLeavesTheRowShown) {
  using Kind = types::commands::Direction::Kind;
  struct Case {
    const char* name;
    std::function<void(TwoRows&)> act;
    bool row1_shown;
    manager::WindowId focused;
  };
  // Windows a and c stand for the rows: ending on 1 means row 0 is shown, ending on 3 means row 1
  // is. The report of 3 is the same in each script, and what counts is which switches came before
  // it and whether they were confirmed.
  const Case cases[] = {
      {"the confirmation comes in the frame of the switch back",
       [](TwoRows& t) {
         t.switch_row(Kind::South);
         t.fw.frame();
         t.switch_row(Kind::North);
         t.fw.report_focus(3);
       },
       false, 1},
      {"the confirmation comes after the switch back",
       [](TwoRows& t) {
         t.switch_row(Kind::South);
         t.fw.frame();
         t.switch_row(Kind::North);
         t.fw.frame();
         // Clears the application's answer, which would otherwise outrank the reported id. The
         // report of 3 then has to be recognised as the late confirmation of the earlier switch.
         t.app.focused(std::nullopt);
         t.fw.report_focus(3);
       },
       false, 1},
      {"the confirmation comes before the switch back",
       [](TwoRows& t) {
         t.switch_row(Kind::South);
         t.fw.frame();
         t.fw.report_focus(3);
         t.fw.frame();
         t.switch_row(Kind::North);
       },
       false, 1},
      {"the switch is confirmed and stays",
       [](TwoRows& t) {
         t.switch_row(Kind::South);
         t.fw.frame();
         t.fw.report_focus(3);
       },
       true, 3},
      {"the user focuses c", [](TwoRows& t) { t.fw.report_focus(3); }, true, 3},
      {"the user focuses c once the switch back is confirmed",
       [](TwoRows& t) {
         t.switch_row(Kind::South);
         t.fw.frame();
         t.switch_row(Kind::North);
         t.fw.frame();
         // This report confirms the switch back. After it no confirmation is outstanding, so the
         // next report of 3 counts as the user's own focus and shows row 1. Without it, as in the
         // second case, the same report leaves row 0 shown.
         t.fw.report_focus(1);
         t.fw.frame();
         t.fw.report_focus(3);
       },
       true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoRows t;
    c.act(t);
    // The first frame handles what the script queued last, and the second handles anything that
    // frame wrote in turn, so the checks see a settled state.
    t.fw.frame();
    t.fw.frame();
    EXPECT_EQ(t.fw.w.has<ActiveWorkspaceMarker>(t.row1), c.row1_shown);
    EXPECT_EQ(t.fw.w.has<ActiveWorkspaceMarker>(t.fw.strip), !c.row1_shown);
    const auto focused = t.fw.focused();
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ((*t.fw.w.get<manager::windows::Window>(focused[0]))->id(), c.focused);
  }
}

// ---- Reports for windows on a space their display does not show

// Space 2, which display 1 does not show, has rows 0 and 1, row 0 selected; d sits in row 1. The
// OS focuses d without showing space 2: the focus follows, the shown row stays active and d's row
// becomes its space's selected one, whether the report comes from the OS or from a new window's
// placement. Once the display shows space 2, the space change brings d's row.
TEST(FollowOsFocus, AReportOnASpaceItsDisplayDoesNotShowLeavesTheShownRowActive) {
  for (const bool by_focus_request : {false, true}) {
    SCOPED_TRACE(by_focus_request ? "the daemon focuses d" : "the OS reports d focused");
    Followed f;
    const Entity row0 = f.fw.add_strip(2, 0, false);
    const Entity row1 = f.fw.add_strip(2, 1, false);
    // Row 0 starts as the selected row of space 2, so the test can see the selection move to row 1
    // when d is focused.
    f.fw.w.insert(row0, SelectedVirtualMarker{});
    FakeWin d = f.fw.window(f.app, 4);
    f.fw.edit(row1).columns = {layout::Single{d.entity}};
    std::uint64_t shown = 1;
    // The mock reads shown by reference on each call, so assigning 2 further down changes the
    // display's space without a new expectation. The variable must outlive the frames that query
    // it.
    ON_CALL(*f.fw.wm, active_display_space(1)).WillByDefault([&shown](manager::DisplayId) {
      return Result<manager::SpaceId>(shown);
    });
    f.fw.frame();
    if (by_focus_request) {
      f.fw.command([&](world::Commands commands) { focus_entity(commands, d.entity, true); });
    } else {
      f.fw.report_focus(4);
    }
    f.fw.frame();
    f.fw.frame();
    EXPECT_THAT(f.fw.focused(), ElementsAre(d.entity));
    EXPECT_THAT(f.fw.carrying<ActiveWorkspaceMarker>(), ElementsAre(f.fw.strip));
    // One row is selected per space: the original strip for space 1, and row 1 for space 2, where
    // it has displaced row 0.
    EXPECT_THAT(f.fw.carrying<SelectedVirtualMarker>(), ::testing::UnorderedElementsAre(f.fw.strip, row1));

    shown = 2;
    // Changing the mock's answer alone announces nothing. The event makes the world look again,
    // and the selection stored earlier then decides that row 1 becomes active and not row 0.
    f.fw.send(events::Event::SpaceChanged{});
    f.fw.frame();
    f.fw.frame();
    EXPECT_THAT(f.fw.carrying<ActiveWorkspaceMarker>(), ElementsAre(row1));
    EXPECT_THAT(f.fw.focused(), ElementsAre(d.entity));
  }
}

// The display shows space 2 already (the OS switched first): the report makes d's row the active
// one at once.
TEST(FollowOsFocus, AReportOnTheSpaceItsDisplayShowsMakesItsRowActive) {
  Followed f;
  const Entity row0 = f.fw.add_strip(2, 0, false);
  f.fw.w.insert(row0, SelectedVirtualMarker{});
  FakeWin d = f.fw.window(f.app, 4);
  f.fw.edit(row0).columns = {layout::Single{d.entity}};
  // The display answers space 2 while the active marker is still on the strip of space 1. No
  // SpaceChanged is sent, so the report alone has to move the marker.
  ON_CALL(*f.fw.wm, active_display_space(1)).WillByDefault(::testing::Return(Result<manager::SpaceId>(2)));
  f.fw.frame();
  f.fw.report_focus(4);
  f.fw.frame();
  EXPECT_THAT(f.fw.focused(), ElementsAre(d.entity));
  EXPECT_THAT(f.fw.carrying<ActiveWorkspaceMarker>(), ElementsAre(row0));
}

// ---- Front switches

struct Switched : Followed {
  std::uint64_t cursor = 0;
  // Reads past the reports left by the setup, so later calls with this cursor return only what the
  // front switch caused.
  Switched() { focus_reports(fw, cursor); }
  void switch_to(const FakeApp& target) {
    // The process is addressed by its serial number, whose low half is the pid in these tests and
    // whose high half is 0.
    fw.send(events::Event::ApplicationFrontSwitched{{0, static_cast<std::uint32_t>(target.state->pid)}});
  }
};

TEST(FrontSwitch, FollowsTheApplicationsFocusedWindow) {
  Switched s;
  // The application's focused window is the world's focused one, so the report moves no marker
  // and what the switch did to the flags stays visible.
  s.app.focused(1);
  ON_CALL(*s.fw.wm, cursor_position()).WillByDefault(Return(macos::cg::Point{10, 10}));
  ON_CALL(*s.fw.wm, find_window_at_point).WillByDefault(Return(Result<manager::WindowId>(1)));
  s.fw.w.get_resource_mut<SkipReshuffle>()->get_mut().value = true;
  s.fw.w.get_resource_mut<FocusFollowsMouse>()->get_mut().window_id = 7;
  s.switch_to(s.app);
  s.fw.frame();
  // A front switch does not set the marker itself. It asks the application for its focused window
  // and writes an ordinary focus report, which then takes the same path as one from the OS.
  EXPECT_THAT(focus_reports(s.fw, s.cursor), ElementsAre(1));
  EXPECT_EQ(s.fw.w.query<world::Ref<RetryFrontSwitch>>().count(), 0u);
  // The pointer rests on the focused window itself: the flags stay.
  EXPECT_TRUE(s.fw.w.get_resource<SkipReshuffle>()->value);
  EXPECT_EQ(s.fw.w.get_resource<FocusFollowsMouse>()->window_id, 7);
}

TEST(FrontSwitch, ThePointerOverAnotherWindowClearsThePointerFlags) {
  Switched s;
  s.app.focused(1);
  ON_CALL(*s.fw.wm, cursor_position()).WillByDefault(Return(macos::cg::Point{10, 10}));
  // Id 99 differs from the focused window 1, so the pointer cannot have made this focus. Both
  // flags must go, or the strip would stay still for a focus that came from elsewhere.
  ON_CALL(*s.fw.wm, find_window_at_point).WillByDefault(Return(Result<manager::WindowId>(99)));
  s.fw.w.get_resource_mut<SkipReshuffle>()->get_mut().value = true;
  s.fw.w.get_resource_mut<FocusFollowsMouse>()->get_mut().window_id = 7;
  s.switch_to(s.app);
  s.fw.frame();
  EXPECT_FALSE(s.fw.w.get_resource<SkipReshuffle>()->value);
  EXPECT_EQ(s.fw.w.get_resource<FocusFollowsMouse>()->window_id, std::nullopt);
}

// While the row glides after a swipe, the window under the still pointer is the one the row
// carried there: it says nothing of who made the focus, and the pointer's flags stay.
TEST(FrontSwitch, ThePointerOverAnotherWindowOfAGlidingRowLeavesThePointerFlags) {
  Switched s;
  s.app.focused(1);
  // The presence of Scrolling on the active row is what sets this test apart from the one before
  // it, where the same pointer answer clears the flags.
  s.fw.w.insert(s.fw.strip, Scrolling{platform::Instant{}, 2.0, -300, false});
  ON_CALL(*s.fw.wm, cursor_position()).WillByDefault(Return(macos::cg::Point{10, 10}));
  ON_CALL(*s.fw.wm, find_window_at_point).WillByDefault(Return(Result<manager::WindowId>(99)));
  s.fw.w.get_resource_mut<SkipReshuffle>()->get_mut().value = true;
  s.switch_to(s.app);
  s.fw.frame();
  EXPECT_THAT(focus_reports(s.fw, s.cursor), ElementsAre(1));
  EXPECT_TRUE(s.fw.w.get_resource<SkipReshuffle>()->value);
}

TEST(FrontSwitch, RetriesUntilTheApplicationAnswers) {
  Switched s;
  log::Capture capture(*log::Filter::parse("drovik::ecs=debug"));
  s.switch_to(s.app);
  s.fw.frame();
  // The application names no focused window yet, so the switch leaves one retry entity behind in
  // place of a report. It survives the next frame, in which the application is still silent.
  EXPECT_EQ(s.fw.w.query<world::Ref<RetryFrontSwitch>>().count(), 1u);
  s.fw.frame(16ms);
  s.app.focused(3);
  s.fw.frame(16ms);
  EXPECT_THAT(focus_reports(s.fw, s.cursor), ElementsAre(3));
  EXPECT_EQ(s.fw.w.query<world::Ref<RetryFrontSwitch>>().count(), 0u);
  EXPECT_THAT(capture.text(), HasSubstr("can not get current focus: "));
  EXPECT_THAT(capture.text(), HasSubstr("Front switch retry succeeded for window 3."));
  // The successful retry only wrote the report, so another frame is needed before the marker moves
  // to c.
  s.fw.frame();
  EXPECT_THAT(s.fw.focused(), ElementsAre(s.c.entity));
}

TEST(FrontSwitch, ARetryEndsWhenTheApplicationLeavesTheFrontOrTimesOut) {
  for (const bool leaves : {true, false}) {
    Switched s;
    log::Capture capture(*log::Filter::parse("drovik::ecs=debug"));
    s.switch_to(s.app);
    s.fw.frame();
    if (leaves) {
      s.app.front(false);
      s.fw.frame(16ms);
      EXPECT_THAT(capture.text(), HasSubstr("Discarding stale front switch retry (app no longer frontmost)."));
    } else {
      // Two seconds run past the retry's time limit, and the short frame after it gives the expiry
      // a chance to take effect before the log is read.
      s.fw.frame(2s);
      s.fw.frame(16ms);
      EXPECT_THAT(capture.text(), HasSubstr("Front switch retry for 'App100' timed out."));
    }
    EXPECT_EQ(s.fw.w.query<world::Ref<RetryFrontSwitch>>().count(), 0u) << leaves;
    // An abandoned retry must not write a report: the focus belongs to another application by
    // then, or was never learned.
    EXPECT_THAT(focus_reports(s.fw, s.cursor), IsEmpty()) << leaves;
  }
}

TEST(FrontSwitch, UnknownProcessesAndProcessesWithoutApplicationAreLogged) {
  Switched s;
  const FakeApp bare = s.fw.application(300);
  // Removes just the application entity. The process of pid 300 remains known, so this switch
  // fails at a later step than pid 999, which matches no process, and each gets its own log
  // message.
  s.fw.w.despawn(bare.entity);
  log::Capture capture(*log::Filter::parse("drovik::ecs::triggers=debug"));
  s.fw.send(events::Event::ApplicationFrontSwitched{{0, 999}});
  s.switch_to(bare);
  s.fw.frame();
  EXPECT_THAT(capture.text(), HasSubstr("Unable to find process with PSN ProcessSerialNumber { high: 0, low: 999 }"));
  EXPECT_THAT(capture.text(), HasSubstr("No application for process 'App300'."));
  EXPECT_THAT(focus_reports(s.fw, s.cursor), IsEmpty());
  // Neither failure leaves a retry behind, since there is no application that could answer later.
  EXPECT_EQ(s.fw.w.query<world::Ref<RetryFrontSwitch>>().count(), 0u);
}

}  // namespace
}  // namespace drovik::ecs::triggers::focus_follow_test
