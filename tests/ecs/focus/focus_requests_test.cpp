// Focus and raise requests: which OS call a request makes, the marker kept on one window, the
// pointer's own focus, the row a focus activates, one verification at a time, and which windows
// a raise brings up first. Also the workspace markers that a row activation keeps singular.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/entity_events.h"
#include "ecs/timeout.h"
#include "ecs/focus_world.h"

namespace drovik::ecs::focus::focus_requests_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeApp;
using testing::FakeWin;
using testing::FocusWorld;
using world::Entity;

TEST(FocusRequest, AsksTheOsForTheRequestedWindow) {
  struct Case {
    const char* name;
    bool other_application;
    bool raise;
    std::string call;
  };
  for (const Case& c : {
           Case{"same application, raised", false, true, "focus_with_raise(100)"},
           // The marker already sits on B when the OS is asked, so B is its own previous window.
           Case{"same application, not raised", false, false, "focus_without_raise(100, 2, 100)"},
           Case{"other application, raised", true, true, "focus_with_raise(200)"},
           Case{"other application, not raised", true, false, "focus_without_raise(200, 2, 200)"},
       }) {
    FocusWorld fw;
    const FakeApp first = fw.application(100);
    const FakeApp second = c.other_application ? fw.application(200) : first;
    FakeWin a = fw.window(first, 1);
    FakeWin b = fw.window(second, 2);
    fw.command([&](world::Commands& cmd) { focus_entity(cmd, a.entity, true); });
    a.take_calls();
    fw.command([&](world::Commands& cmd) { focus_entity(cmd, b.entity, c.raise); });
    EXPECT_THAT(b.take_calls(), ElementsAre(c.call)) << c.name;
    EXPECT_THAT(a.take_calls(), IsEmpty()) << c.name;
    EXPECT_THAT(fw.focused(), ElementsAre(b.entity)) << c.name;
    EXPECT_THAT(fw.carrying<PendingFocusLayout>(), ElementsAre(a.entity, b.entity)) << c.name;
  }
}

TEST(FocusRequest, WithoutApplicationOrForAGoneEntityNothingIsAsked) {
  FocusWorld fw;
  const FakeApp app = fw.application(100);
  FakeWin orphan = fw.window(app, 1);
  fw.w.remove<manager::app::Application>(app.entity);
  fw.command([&](world::Commands& cmd) { focus_entity(cmd, orphan.entity, true); });
  EXPECT_THAT(orphan.take_calls(), IsEmpty());
  const Entity gone = fw.w.spawn();
  fw.w.despawn(gone);
  fw.command([&](world::Commands& cmd) { focus_entity(cmd, gone, true); });
  EXPECT_THAT(fw.focused(), ElementsAre(orphan.entity));
}

TEST(FocusRequest, RefocusingTheFocusedWindowChangesNoMarker) {
  FocusWorld fw;
  const FakeApp app = fw.application(100);
  FakeWin a = fw.window(app, 1);
  fw.command([&](world::Commands& cmd) { focus_entity(cmd, a.entity, false); });
  fw.w.remove<PendingFocusLayout>(a.entity);
  a.take_calls();
  fw.command([&](world::Commands& cmd) { focus_entity(cmd, a.entity, false); });
  EXPECT_THAT(a.take_calls(), ElementsAre("focus_without_raise(100, 1, 100)"));
  // No observer of the addition ran.
  EXPECT_FALSE(fw.w.has<PendingFocusLayout>(a.entity));
}

TEST(FocusRequest, APointerFocusKeepsTheStripStill) {
  for (const bool pointer : {true, false}) {
    FocusWorld fw;
    const FakeApp app = fw.application(100);
    FakeWin a = fw.window(app, 1);
    FakeWin b = fw.window(app, 2);
    fw.w.insert(a.entity, FocusedMarker{});
    fw.w.get_resource_mut<SkipReshuffle>()->get_mut().value = true;
    if (pointer) fw.w.get_resource_mut<FocusFollowsMouse>()->get_mut().window_id = b.id;
    fw.command([&](world::Commands& cmd) { focus_entity(cmd, b.entity, false); });
    EXPECT_THAT(fw.focused(), ElementsAre(b.entity)) << pointer;
    EXPECT_EQ(fw.w.get_resource<FocusFollowsMouse>()->window_id, std::nullopt) << pointer;
    EXPECT_EQ(fw.w.get_resource<SkipReshuffle>()->value, pointer) << pointer;
    EXPECT_EQ(fw.w.has<PendingFocusLayout>(b.entity), !pointer) << pointer;
  }
}

TEST(FocusRequest, AWindowOfAParkedRowActivatesThatRow) {
  FocusWorld fw;
  // The active row is on a second display; space 1 has rows 0 (selected) and 1 (parked).
  const Entity second_display = fw.w.spawn(FocusWorld::display_info());
  const Entity other = fw.add_strip(2, 0, false, second_display);
  fw.w.remove<ActiveWorkspaceMarker>(fw.strip);
  fw.w.insert(other, ActiveWorkspaceMarker{});
  fw.w.insert(fw.strip, SelectedVirtualMarker{});
  const Entity parked = fw.add_strip(1, 1, false);
  const FakeApp app = fw.application(100);
  FakeWin b = fw.window(app, 2);
  fw.edit(parked).append(b.entity);
  ASSERT_THAT(fw.carrying<SelectedVirtualMarker>(), ElementsAre(fw.strip, other));

  fw.command([&](world::Commands& cmd) { focus_entity(cmd, b.entity, true); });
  EXPECT_THAT(fw.carrying<ActiveWorkspaceMarker>(), ElementsAre(parked));
  // One selected row per space; the other display's row keeps its selection.
  EXPECT_THAT(fw.carrying<SelectedVirtualMarker>(), ElementsAre(other, parked));

  // A window already in the active row, or in none, activates nothing.
  FakeWin floating = fw.window(app, 3);
  fw.command([&](world::Commands& cmd) { focus_entity(cmd, floating.entity, true); });
  EXPECT_THAT(fw.carrying<ActiveWorkspaceMarker>(), ElementsAre(parked));
}

TEST(FocusRequest, OnlyTheLatestVerifiedRequestStaysUnderVerification) {
  FocusWorld fw;
  const FakeApp app = fw.application(100);
  FakeWin a = fw.window(app, 1);
  FakeWin b = fw.window(app, 2);
  for (const FakeWin* win : {&a, &b}) {
    fw.command([&](world::Commands& cmd) {
      cmd.entity(win->entity).insert(VerifyFocus{false}, Timeout::for_component<VerifyFocus>(300ms));
      focus_entity(cmd, win->entity, true);
    });
  }
  EXPECT_THAT(fw.carrying<VerifyFocus>(), ElementsAre(b.entity));
  EXPECT_THAT(fw.carrying<Timeout>(), ElementsAre(b.entity));
  // A plain request for another window ends the verification too.
  fw.command([&](world::Commands& cmd) { focus_entity(cmd, a.entity, true); });
  EXPECT_THAT(fw.carrying<VerifyFocus>(), IsEmpty());
}

TEST(RaiseWindow, RaisesTheOthersThatShowMoreThanFiftyPixelsFirst) {
  FocusWorld fw;
  const FakeApp app = fw.application(100);
  FakeWin fifty = fw.window(app, 1, {{-750, 25}, {50, 1080}});
  FakeWin fifty_one = fw.window(app, 2, {{-749, 25}, {51, 1080}});
  FakeWin right_edge = fw.window(app, 3, {{1870, 25}, {2670, 1080}});
  FakeWin target = fw.window(app, 4, {{500, 25}, {1300, 1080}});
  fw.edit(fw.strip).columns = {layout::Single{fifty.entity}, layout::Single{fifty_one.entity},
                               layout::Single{target.entity}, layout::Single{right_edge.entity}};
  fw.command([&](world::Commands& cmd) { cmd.trigger_targets(RaiseWindow{target.entity, true}, target.entity); });
  EXPECT_THAT(fifty.take_calls(), IsEmpty());
  EXPECT_THAT(right_edge.take_calls(), IsEmpty());
  EXPECT_THAT(fifty_one.take_calls(), ElementsAre("raise_without_focus"));
  EXPECT_THAT(target.take_calls(), ElementsAre("raise_without_focus"));
  // Without raise_others only the window is raised.
  fw.command([&](world::Commands& cmd) { cmd.trigger_targets(RaiseWindow{target.entity, false}, target.entity); });
  EXPECT_THAT(fifty_one.take_calls(), IsEmpty());
  EXPECT_THAT(target.take_calls(), ElementsAre("raise_without_focus"));
}

TEST(WorkspaceMarkers, ActivationAndSelectionStaySingular) {
  FocusWorld fw;
  const Entity row1 = fw.add_strip(1, 1, false);
  const Entity row2 = fw.add_strip(1, 2, false);
  const Entity other_space = fw.add_strip(2, 0, false);
  fw.w.insert(other_space, SelectedVirtualMarker{});
  ASSERT_THAT(fw.carrying<SelectedVirtualMarker>(), ElementsAre(fw.strip, other_space));
  fw.w.insert(row2, ActiveWorkspaceMarker{});
  EXPECT_THAT(fw.carrying<ActiveWorkspaceMarker>(), ElementsAre(row2));
  EXPECT_THAT(fw.carrying<SelectedVirtualMarker>(), ElementsAre(row2, other_space));
  // Selecting a row of a space leaves the selections of other spaces alone.
  fw.w.insert(row1, SelectedVirtualMarker{});
  EXPECT_THAT(fw.carrying<SelectedVirtualMarker>(), ElementsAre(row1, other_space));
  // A selection on an entity that is no strip removes nothing.
  fw.w.insert(fw.w.spawn(), SelectedVirtualMarker{});
  EXPECT_EQ(fw.carrying<SelectedVirtualMarker>().size(), 3u);
}

}  // namespace
}  // namespace drovik::ecs::focus::focus_requests_test
