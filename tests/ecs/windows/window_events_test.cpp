// Closed windows, the appearance, Mission Control, titles and native tabs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/systems/native_tabs.h"
#include "log/setup.h"
#include "macos/sim/desktop.h"
#include "ecs/three_columns.h"

namespace drovik::ecs::triggers::window_events_test {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Return;
using testing::FakeWin;

// Adds closing to a world of three columns a, b and c, whose windows have ids 1, 2 and 3 and of
// which b starts focused. close() only sends the report; the window goes when the next fw.frame()
// handles it, which lets a test put several reports into one frame. Tests steer what the system
// would answer through the window and application states, which are guarded by a mutex.
struct Closing : testing::ThreeColumns {
  using ThreeColumns::ThreeColumns;
  // The source matters: an Accessibility report is taken at its word, while a SpaceNotification
  // removes the window only if it no longer answers.
  void close(manager::WindowId id, events::DestroySource source = events::DestroySource::Accessibility) {
    fw.send(events::Event::WindowDestroyed{id, source});
  }
  bool exists(const FakeWin& w) { return fw.w.contains(w.entity); }
};

TEST(ClosedWindow, HandsTheFocusOnAndLeavesTheWorld) {
  struct Case {
    const char* name;
    std::function<void(Closing&)> arrange;
    int closed;                  // 0 = a, 1 = b, 2 = c
    std::optional<int> focused;  // nothing: still b
  };
  // The focus goes to the neighbour of the closed window, even if another window had it: with c
  // focused, closing a gives it to b. In the middle of a row the right neighbour comes first, so
  // closing b leads to c and not to a.
  const std::vector<Case> cases = {
      {"the middle of three", [](Closing&) {}, 1, 2},
      {"an unfocused window", [](Closing& t) { t.fw.w.insert(t.c.entity, FocusedMarker{}); }, 0, 1},
      {"a stack shown as tabs: the row below",
       [](Closing& t) {
         (void)t.fw.edit(t.fw.strip).stack(t.c.entity);
         // The stack is b above c, and it is marked as tabbed through b, the very window that is
         // then closed.
         t.fw.edit(t.fw.strip).tabbed_stacks.insert(t.b.entity);
         t.fw.w.insert(t.a.entity, FocusedMarker{});
       },
       1, 2},
      {"the last window",
       [](Closing& t) {
         // a and c leave the strip but stay in the world. The last window therefore means the last
         // in the row, and windows outside it do not inherit the focus.
         t.fw.edit(t.fw.strip).remove(t.a.entity);
         t.fw.edit(t.fw.strip).remove(t.c.entity);
       },
       1, std::nullopt},
      {"a floating window",
       [](Closing& t) {
         t.fw.w.insert(t.a.entity, Unmanaged::Floating);
         t.fw.w.insert(t.c.entity, FocusedMarker{});
       },
       0, 1},
  };
  for (const Case& c : cases) {
    Closing t;
    c.arrange(t);
    // A value to be cleared: without it the check for an empty window_id below could pass though
    // nothing had reset it.
    t.fw.w.get_resource_mut<FocusFollowsMouse>()->get_mut().window_id = 9;
    const FakeWin* all[] = {&t.a, &t.b, &t.c};
    t.close(all[c.closed]->id);
    t.fw.frame();
    EXPECT_FALSE(t.exists(*all[c.closed])) << c.name;
    if (c.focused) {
      EXPECT_THAT(t.fw.focused(), ElementsAre(all[*c.focused]->entity)) << c.name;
      EXPECT_EQ(t.fw.w.get_resource<FocusFollowsMouse>()->window_id, std::nullopt) << c.name;
    } else {
      EXPECT_THAT(t.fw.focused(), IsEmpty()) << c.name << ": the closed window took its marker with it";
    }
  }
}

TEST(ClosedWindow, ForgetsTheWindowInTheFocusHistoryAndStopsObserving) {
  Closing t;
  {
    // The block ends the mutable access to the history before the frame runs.
    auto& spaces = t.fw.w.get_resource_mut<focus::FocusHistory>()->get_mut().spaces;
    // Space 1 remembers b in both of its slots and space 2 in one. Slots are cleared one by one in
    // each space: a stays remembered in space 2, and space 1 keeps its entry with two empty slots.
    spaces[1] = {t.b.entity, t.b.entity};
    spaces[2] = {t.a.entity, t.b.entity};
  }
  {
    // The lock is confined to this block, so it is not held while the frame works with the
    // application.
    std::lock_guard lock(t.app.state->mutex);
    t.app.state->observed_windows = {1, 2, 3};
  }
  t.close(2);
  t.fw.frame();
  const auto& spaces = t.fw.history().spaces;
  EXPECT_EQ(spaces.at(1), (focus::TierMemory{std::nullopt, std::nullopt}));
  EXPECT_EQ(spaces.at(2), (focus::TierMemory{t.a.entity, std::nullopt}));
  std::lock_guard lock(t.app.state->mutex);
  EXPECT_THAT(t.app.state->observed_windows, ElementsAre(1, 3));
}

TEST(ClosedWindow, RepeatsAndSpaceChangesAreNotClosings) {
  struct Case {
    const char* name;
    std::function<void(Closing&)> reports;
    bool b_exists;
    const char* line;
  };
  // The second report of a window is logged as a duplicate and otherwise ignored, whether it comes
  // in the same frame or after the window has gone. The first case shows why the window server is
  // not believed outright: it reports windows that merely left with a change of space.
  const std::vector<Case> cases = {
      {"window server, window still answers", [](Closing& t) { t.close(2, events::DestroySource::SpaceNotification); },
       true, "Window 2 still present, this was SLS workspace change."},
      {"window server, window gone",
       [](Closing& t) {
         {
           std::lock_guard lock(t.b.state->mutex);
           t.b.state->alive = false;
         }
         t.close(2, events::DestroySource::SpaceNotification);
       },
       false, ""},
      {"both sources in one frame",
       [](Closing& t) {
         {
           std::lock_guard lock(t.b.state->mutex);
           t.b.state->alive = false;
         }
         t.close(2);
         t.close(2, events::DestroySource::SpaceNotification);
       },
       false, "Duplicate event: window 2 already destroyed."},
      {"again in a later frame",
       [](Closing& t) {
         // The window still answers here, yet the report from Accessibility removes it without
         // asking.
         t.close(2);
         t.fw.frame();
         t.close(2);
       },
       false, "Duplicate event: window 2 already destroyed."},
  };
  for (const Case& c : cases) {
    Closing t;
    // Starts capturing before the reports are sent, at debug level, because the expected lines
    // would be missing from a coarser capture.
    log::Capture capture(*log::Filter::parse("drovik::ecs::triggers=debug"));
    c.reports(t);
    t.fw.frame();
    EXPECT_EQ(t.exists(t.b), c.b_exists) << c.name;
    EXPECT_THAT(capture.text(), HasSubstr(c.line)) << c.name;
    EXPECT_THAT(capture.text(), Not(HasSubstr("ERROR"))) << c.name;
    EXPECT_TRUE(t.exists(t.a) && t.exists(t.c)) << c.name;
  }
}

TEST(ClosedWindow, AWindowWithoutApplicationStays) {
  Closing t;
  // Only the component goes; the entity that b belongs to remains. The handler finds no
  // application to work with, logs an error and leaves the window as it was.
  t.fw.w.remove<manager::app::Application>(t.app.entity);
  log::Capture capture(*log::Filter::parse("drovik::ecs::triggers=error"));
  t.close(2);
  t.fw.frame();
  EXPECT_TRUE(t.exists(t.b));
  EXPECT_THAT(capture.text(), HasSubstr("Window 2 has no parent!"));
}

TEST(ClosedWindow, AMinimisedWindowDoesNotComeBackWhileGoing) {
  Closing t;
  t.fw.send(events::Event::WindowMinimized{2});
  // The minimising is handled in a frame of its own, so the window is already minimised when its
  // closing is reported.
  t.fw.frame();
  {
    std::lock_guard lock(t.b.state->mutex);
    t.b.state->alive = false;
  }
  t.close(2);
  t.fw.frame();
  EXPECT_FALSE(t.exists(t.b));
  // The row is checked too, since a handler that restored the window on its way out would leave a
  // column for an entity that no longer exists.
  EXPECT_THAT(t.fw.strip_of(t.fw.strip).all_columns(), ElementsAre(t.a.entity, t.c.entity));
}

// Dimming is switched on at 0.6 in either case. The colour is the only difference, and the tests
// below show that it decides whether a theme change dims windows again.
config::Config dimming(bool with_colour) {
  config::InnerConfig inner;
  inner.options.dim_inactive_windows = 0.6f;
  if (with_colour) inner.options.dim_inactive_color.emplace("#000000");
  return config::Config(std::move(inner));
}

TEST(Appearance, RedimsEveryWindowButTheFocusedOnceAndOnlyOnRealChanges) {
  macos::sim::DesktopScope desktop;
  Closing t{dimming(false)};
  std::vector<std::vector<manager::WindowId>> calls;
  EXPECT_CALL(*t.fw.wm, dim_windows(_, 0.6f)).WillRepeatedly([&](std::span<const manager::WindowId> ids, float) {
    // Copies the ids, because the span is only a view of the caller's list and may not outlive the
    // call.
    calls.emplace_back(ids.begin(), ids.end());
  });
  log::Capture capture(*log::Filter::parse("drovik::ecs::triggers=info"));
  t.fw.send(events::Event::ThemeChanged{});
  t.fw.frame();
  EXPECT_THAT(calls, IsEmpty()) << "still light: no change";
  desktop->set_dark_appearance(true);
  t.fw.send(events::Event::ThemeChanged{});
  t.fw.frame();
  // The same event again with the appearance unchanged. It must neither dim a second time nor log
  // a second line.
  t.fw.send(events::Event::ThemeChanged{});
  t.fw.frame();
  // Exactly one call, with a and c; b has the focus and is left out.
  EXPECT_THAT(calls, ElementsAre(ElementsAre(1, 3)));
  EXPECT_TRUE(t.fw.w.get_resource<SystemTheme>()->dark);
  // The first and the last place of the line are the same, so it was not logged twice.
  EXPECT_EQ(capture.text().find("System theme changed: dark_mode=true"),
            capture.text().rfind("System theme changed: dark_mode=true"));
}

TEST(Appearance, NothingIsDimmedWithADimColour) {
  macos::sim::DesktopScope desktop;
  Closing t{dimming(true)};
  EXPECT_CALL(*t.fw.wm, dim_windows(_, _)).Times(0);
  desktop->set_dark_appearance(true);
  t.fw.send(events::Event::ThemeChanged{});
  t.fw.frame();
  // The new theme is recorded all the same; only the dimming is left out.
  EXPECT_TRUE(t.fw.w.get_resource<SystemTheme>()->dark);
}

TEST(MissionControl, StopsScrollingAndDropsWindowsDraggedAway) {
  Closing t;
  t.fw.w.insert_resource(MissionControlActive{false});
  // A scroll in progress on the strip, which opening Mission Control has to end by removing the
  // component.
  t.fw.w.insert(t.fw.strip, Scrolling{{}, 3.0, 0, true});
  t.fw.send(events::Event::MissionControlShowAllWindows{});
  t.fw.frame();
  EXPECT_TRUE(t.fw.w.get_resource<MissionControlActive>()->value);
  EXPECT_FALSE(t.fw.w.get<Scrolling>(t.fw.strip));

  // The answers are used up in order: the first exit gets an error, the second a list without
  // window 2. A third query would break the expectation.
  EXPECT_CALL(*t.fw.wm, windows_in_workspace(1))
      .WillOnce(
          [] { return Result<std::vector<manager::WindowId>>(std::unexpected(errors::Error::not_found("space"))); })
      .WillOnce(Return(std::vector<manager::WindowId>{1, 3}));
  t.fw.send(events::Event::MissionControlExit{});
  t.fw.frame();
  EXPECT_FALSE(t.fw.w.get_resource<MissionControlActive>()->value);
  EXPECT_THAT(t.fw.strip_of(t.fw.strip).all_columns(), ElementsAre(t.a.entity, t.b.entity, t.c.entity))
      << "a failed space query changes nothing";

  log::Capture capture(*log::Filter::parse("drovik::ecs::triggers=debug"));
  t.fw.send(events::Event::MissionControlShowDesktop{});
  // Entering and leaving are handled within one frame, and the exit still compares the row with
  // the windows the space lists.
  t.fw.send(events::Event::MissionControlExit{});
  t.fw.frame();
  EXPECT_THAT(t.fw.strip_of(t.fw.strip).all_columns(), ElementsAre(t.a.entity, t.c.entity));
  EXPECT_THAT(capture.text(), HasSubstr(fmt::format("window 2 {} moved, removing from workspace 1", t.b.entity)));
  EXPECT_TRUE(t.fw.w.contains(t.b.entity)) << "the window itself is left alone";
}

TEST(WindowTitle, IsReadAfreshAfterItChanged) {
  Closing t;
  // Goes through the world's window and not the fake state, so it shows what the window has
  // remembered.
  const auto title = [&] { return (*t.fw.w.get<manager::windows::Window>(t.b.entity))->title().value(); };
  {
    std::lock_guard lock(t.b.state->mutex);
    t.b.state->title = "Old";
  }
  // This first read also makes the window remember the title. The change below therefore stays
  // unseen until an event for this window arrives.
  EXPECT_EQ(title(), "Old");
  {
    std::lock_guard lock(t.b.state->mutex);
    t.b.state->title = "New";
  }
  t.fw.send(events::Event::WindowTitleChanged{99});
  t.fw.frame();
  EXPECT_EQ(title(), "Old") << "another window's event";
  // The event that names window 2 discards what was remembered, so the next read fetches the new
  // title.
  t.fw.send(events::Event::WindowTitleChanged{2});
  t.fw.frame();
  EXPECT_EQ(title(), "New");
}

}  // namespace
}  // namespace drovik::ecs::triggers::window_events_test
