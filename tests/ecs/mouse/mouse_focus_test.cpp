// Focus follows mouse: when a pointer move asks the window server, and which window it focuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "log/setup.h"
#include "ecs/mouse_world.h"

namespace drovik::ecs::mouse::mouse_focus_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::FakeWin;
using testing::PointerWorld;
using world::Entity;

enum class Focus { A, B, Floating };

TEST(FocusFollowsMouse, LooksUpAndFocusesOnlyWhenNothingHoldsItBack) {
  struct Case {
    const char* name;
    std::string options;
    // Runs before the move; may answer the lookup differently.
    std::function<void(PointerWorld&, const FakeWin& floating)> setup;
    double x, y;
    platform::Modifiers modifiers;
    std::size_t lookups;
    Focus focused;
  };
  const auto none = [](PointerWorld&, const FakeWin&) {};
  const platform::Modifiers lalt = platform::Modifiers::LALT;
  // The daemon warped the pointer to (1000, 500); the pointer is at (x, y) now.
  const auto warped_to = [](double x, double y) {
    return [x, y](PointerWorld& p, const FakeWin&) {
      p.fw.w.insert_resource(PointerWarp{IVec2{1000, 500}});
      ON_CALL(*p.fw.wm, cursor_position()).WillByDefault(::testing::Return(macos::cg::Point{x, y}));
    };
  };
  for (const Case& c : {
           Case{"onto B", "", none, 1000, 500, {}, 1, Focus::B},
           Case{"resize chord held", "mouse_resize_modifier = \"alt\"", none, 1000, 500, lalt, 0, Focus::A},
           Case{"another chord than the resize one", "mouse_resize_modifier = \"alt\"", none, 1000, 500,
                platform::Modifiers::LCMD, 1, Focus::B},
           // The usable area ends 70 px higher above a bottom Dock.
           Case{"corner dead zone above a bottom Dock", "",
                [](PointerWorld& p, const FakeWin&) { p.fw.w.insert(p.fw.display, DockPosition::bottom(70)); }, 1900,
                1000, {}, 0, Focus::A},
           Case{"same point without a Dock", "", none, 1900, 1000, {}, 1, Focus::B},
           Case{"option off", "focus_follows_mouse = false", none, 1000, 500, {}, 0, Focus::A},
           Case{"a pointer focus on its way", "",
                [](PointerWorld& p, const FakeWin&) {
                  p.fw.w.get_resource_mut<FocusFollowsMouse>()->get_mut().window_id = 2;
                },
                1000, 500, {}, 0, Focus::A},
           Case{"a focus layout pending", "",
                [](PointerWorld& p, const FakeWin&) { p.fw.w.insert(p.a.entity, focus::PendingFocusLayout{}); }, 1000,
                500, {}, 0, Focus::A},
           Case{"the active strip slides", "",
                [](PointerWorld& p, const FakeWin&) { p.fw.w.insert(p.fw.strip, RepositionMarker{{-300, 0}}); }, 1000,
                500, {}, 0, Focus::A},
           Case{"a window of the active strip moves", "",
                [](PointerWorld& p, const FakeWin&) { p.fw.w.insert(p.b.entity, RepositionMarker{{700, 25}}); }, 1000,
                500, {}, 0, Focus::A},
           Case{"a window outside the strip moves", "",
                [](PointerWorld& p, const FakeWin& f) { p.fw.w.insert(f.entity, RepositionMarker{{0, 0}}); }, 1000,
                500, {}, 1, Focus::B},
           Case{"a slide after a pointer focus", "",
                [](PointerWorld& p, const FakeWin&) {
                  p.fw.w.get_resource_mut<SkipReshuffle>()->get_mut().value = true;
                  p.fw.w.insert(p.a.entity, focus::PendingFocusLayout{});
                  p.fw.w.insert(p.fw.strip, RepositionMarker{{-300, 0}});
                },
                1000, 500, {}, 1, Focus::B},
           // Windows slide under the still pointer, under the fingers or after them: none is chosen.
           Case{"the fingers slide the active strip", "",
                [](PointerWorld& p, const FakeWin&) {
                  p.fw.w.insert(p.fw.strip, Scrolling{platform::Instant{}, 2.0, -300, true});
                },
                1000, 500, {}, 0, Focus::A},
           Case{"the active strip coasts after a pointer focus", "",
                [](PointerWorld& p, const FakeWin&) {
                  p.fw.w.get_resource_mut<SkipReshuffle>()->get_mut().value = true;
                  p.fw.w.insert(p.fw.strip, Scrolling{platform::Instant{}, 2.0, -300, false});
                },
                1000, 500, {}, 0, Focus::A},
           // A coasting strip reports the pointer again while it rests where the daemon warped it
           // for the focus, also with a place taken before the warp.
           Case{"resting where the daemon warped it", "", warped_to(1000.4, 499.6), 1000.4, 499.6, {}, 0, Focus::A},
           Case{"reported from before the daemon's warp", "", warped_to(1000.4, 499.6), 1200, 500, {}, 0, Focus::A},
           Case{"moved on since the daemon's warp", "", warped_to(1002, 500), 1002, 500, {}, 1, Focus::B},
           Case{"swiped since the daemon's warp", "",
                [&](PointerWorld& p, const FakeWin& f) {
                  warped_to(1000, 500)(p, f);
                  p.fw.send(events::Event::Swipe{0.1, 3, 0});
                },
                1000, 500, {}, 1, Focus::B},
           Case{"inside the focused window alone", "", none, 100, 500, {}, 0, Focus::A},
           // The floating window stands at (300, 300) to (600, 600), over A.
           Case{"inside the focused window under a floating one", "",
                [](PointerWorld& p, const FakeWin& f) { p.under_pointer = f.id; }, 400, 400, {}, 1, Focus::Floating},
           Case{"the focused window is the one under the pointer", "",
                [](PointerWorld& p, const FakeWin&) { p.under_pointer = p.a.id; }, 400, 400, {}, 1, Focus::A},
           Case{"a window the world does not know", "", [](PointerWorld& p, const FakeWin&) { p.under_pointer = 77; },
                1000, 500, {}, 1, Focus::A},
           Case{"the lookup fails", "",
                [](PointerWorld& p, const FakeWin&) { p.under_pointer = fail(Error::invalid_window()); }, 1000, 500,
                {}, 1, Focus::A},
           Case{"Mission Control shows", "",
                [](PointerWorld& p, const FakeWin&) { p.fw.w.insert_resource(MissionControlActive{true}); }, 1000,
                500, {}, 0, Focus::A},
       }) {
    PointerWorld p(c.options);
    const FakeWin floating = p.floating(3, {{300, 300}, {600, 600}});
    c.setup(p, floating);
    p.move(c.x, c.y, c.modifiers);
    p.frame();
    EXPECT_EQ(p.lookups.size(), c.lookups) << c.name;
    const Entity want = c.focused == Focus::A ? p.a.entity : c.focused == Focus::B ? p.b.entity : floating.entity;
    EXPECT_THAT(p.fw.focused(), ElementsAre(want)) << c.name;
  }
}

TEST(FocusFollowsMouse, FocusesWithoutRaisingOrSlidingAndLeavesThePointerAlone) {
  PointerWorld p;
  EXPECT_CALL(*p.fw.wm, warp_mouse(::testing::_)).Times(0);
  p.move(1000.4, 499.5);
  p.frame();
  ASSERT_EQ(p.lookups.size(), 1u);
  // The window server is asked at the exact location.
  EXPECT_EQ(p.lookups[0].x, 1000.4);
  EXPECT_THAT(p.b.take_calls(), ElementsAre("focus_without_raise(100, 2, 100)"));
  EXPECT_THAT(p.fw.focused(), ElementsAre(p.b.entity));
  // The landed focus hands the pointer's claim back; the strip stays where it is.
  EXPECT_EQ(p.fw.w.get_resource<FocusFollowsMouse>()->window_id, std::nullopt);
  EXPECT_TRUE(p.fw.w.get_resource<SkipReshuffle>()->value);
  EXPECT_THAT(p.fw.carrying<ReshuffleAroundMarker>(), IsEmpty());
  EXPECT_THAT(p.fw.carrying<focus::PendingFocusLayout>(), IsEmpty());
  p.frame(16ms);
  EXPECT_THAT(p.fw.carrying<RepositionMarker>(), IsEmpty());
}

// The daemon's own look at the still pointer, sent as a row came to rest with A focused on display
// 1, focuses the window under the pointer unless it was overtaken on its way: another window took
// the focus, or the user turned to another display, which the OS has active already though its
// report has not come yet. A real move of the pointer focuses as ever. The daemon's own hand-over
// of the focus to A, from the window the swipe slid out of view as the row came to rest, is part
// of that rest and does not outdate the look.
TEST(FocusFollowsMouse, ALookAtThePointerOvertakenOnItsWayIsDropped) {
  struct Case {
    const char* name;
    bool look;
    manager::WindowId focused_then;
    Result<manager::DisplayId> os_display;
    Focus focused;
    layout::FocusHandOver handed = {};
  };
  const Case cases[] = {
      {"a look at rest", true, 1, 1, Focus::B},
      {"a look the OS does not say the display of", true, 1, fail(Error::invalid_input("no display")), Focus::B},
      {"a look sent before A took the focus", true, 3, 1, Focus::A},
      {"a look sent before the daemon handed the focus from 3 to A", true, 3, 1, Focus::B, {3, 1}},
      {"a look sent before A took the focus after a hand-over from 3", true, 3, 1, Focus::A, {3, 2}},
      {"a look sent while no window was focused", true, 0, 1, Focus::A},
      {"a look as the user turned to display 2", true, 1, 2, Focus::A},
      {"a look handed over to as the user turned to display 2", true, 3, 2, Focus::A, {3, 1}},
      {"a real move with display 2 active", false, 0, 2, Focus::B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerWorld p;
    p.fw.w.insert_resource(c.handed);
    ON_CALL(*p.fw.wm, active_display_id()).WillByDefault(::testing::Return(c.os_display));
    events::Event::MouseMoved moved{{1000, 500}, {}};
    if (c.look) moved.look = events::Event::PointerLook{c.focused_then, 1};
    p.fw.send(moved);
    p.frame();
    EXPECT_THAT(p.fw.focused(), ElementsAre(c.focused == Focus::A ? p.a.entity : p.b.entity));
  }
}

// The daemon asks for B's focus (a glide's hand-over, a key, a command), and B's application is
// slow: the OS reports B focused only later. A later choice stands at that landing: a press on C
// (reported focused by the click), or a focus the daemon asks for A since: the OS is asked for that
// window again, raised. Without a later choice, with the press on B itself, a press once the
// request is past landing, or where the OS refused the switch, the report of B is followed as any
// is: there it is the user's or the OS's. Within the application in front the OS reports B at once
// and again when its switch lands: a press after the first report still stands.
TEST(FocusFollowsMouse, AFocusTheDaemonAskedForThatLandsAfterALaterChoiceYieldsToIt) {
  enum class Keeps { B, C, A };
  struct Case {
    const char* name;
    std::optional<manager::WindowId> pressed;  // under the press; none: no press
    world::Duration before_press;
    bool daemon_asks_a;  // the daemon asks for A's focus after the press
    bool landed;         // B was reported focused before the press
    bool refused;        // the OS refuses the switch to B
    Keeps keeps;
  };
  const Case cases[] = {
      {"a press on C", 3, 0ms, false, false, false, Keeps::C},
      {"a press on C a while later", 3, 4s, false, false, false, Keeps::C},
      {"no press", std::nullopt, 0ms, false, false, false, Keeps::B},
      {"a press on B, the window asked for", 2, 0ms, false, false, false, Keeps::B},
      {"a press once the request is past landing", 3, focus::kRequestLands + 100ms, false, false, false, Keeps::B},
      {"a press on C, then a focus the daemon asks for", 3, 0ms, true, false, false, Keeps::A},
      {"a press on C after B's first report", 3, 0ms, false, true, false, Keeps::C},
      {"a press on C, the switch to B refused", 3, 0ms, false, false, true, Keeps::B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerWorld p;
    p.fw.w.insert_resource(focus::FocusOnItsWay{});
    FakeWin third = p.floating(3, {{1600, 25}, {1920, 1080}});
    p.fw.edit(p.fw.strip).append(third.entity);
    p.frame();
    {
      std::lock_guard lock(p.b.state->mutex);
      p.b.state->focus_refused = c.refused;
    }
    p.fw.command([&](world::Commands& commands) { focus_entity(commands, p.b.entity, true); });
    p.frame();
    (void)third.take_calls();
    (void)p.a.take_calls();
    if (c.landed) {
      p.owner.focused(2);
      p.fw.report_focus(2);
    }
    p.frame(c.before_press);
    if (c.pressed) {
      p.under_pointer = *c.pressed;
      p.press(1700, 500);
      p.release(1700, 500);
      p.frame();
      p.owner.focused(*c.pressed);
      p.fw.report_focus(*c.pressed);
      p.frame();
    }
    if (c.daemon_asks_a) {
      p.fw.command([&](world::Commands& commands) { focus_entity(commands, p.a.entity, false); });
      p.frame();
      (void)p.a.take_calls();
    }
    // B's switch lands.
    p.owner.focused(2);
    p.fw.report_focus(2);
    p.frame();
    switch (c.keeps) {
      case Keeps::C:
        EXPECT_THAT(p.fw.focused(), ElementsAre(third.entity));
        EXPECT_THAT(third.take_calls(), ElementsAre("focus_with_raise(100)"));
        break;
      case Keeps::A:
        EXPECT_THAT(p.fw.focused(), ElementsAre(p.a.entity));
        EXPECT_THAT(p.a.take_calls(), ElementsAre("focus_with_raise(100)"));
        break;
      case Keeps::B: EXPECT_THAT(p.fw.focused(), ElementsAre(p.b.entity)); break;
    }
  }
}

TEST(FocusFollowsMouse, AsksTheWindowServerAtMostOncePer50Ms) {
  PointerWorld p;
  // Over the desktop: a lookup that finds no window of the world.
  p.under_pointer = 0;
  p.move(1000, 500);
  p.frame();
  ASSERT_EQ(p.lookups.size(), 1u);
  // 40 ms later the pointer reaches B and stops: throttled, and nothing follows by itself.
  p.under_pointer = p.b.id;
  p.move(1010, 500);
  p.frame(40ms);
  p.frame(40ms);
  EXPECT_EQ(p.lookups.size(), 1u);
  EXPECT_THAT(p.fw.focused(), ElementsAre(p.a.entity));
  // The next move, 80 ms after the last lookup, focuses it.
  p.move(1011, 500);
  p.frame();
  EXPECT_EQ(p.lookups.size(), 2u);
  EXPECT_THAT(p.fw.focused(), ElementsAre(p.b.entity));
}

TEST(FocusFollowsMouse, AWindowWithASheetIsFocusedItselfAndTheChildIsLogged) {
  PointerWorld p;
  const FakeWin unreadable = p.floating(8, {{900, 100}, {1000, 200}});
  const FakeWin sheet = p.floating(9, {{900, 100}, {1300, 400}});
  {
    std::lock_guard lock(sheet.state->mutex);
    sheet.state->role = "AXSheet";
  }
  {
    std::lock_guard lock(unreadable.state->mutex);
    unreadable.state->role = std::nullopt;
  }
  // An unknown window, one whose role cannot be read, then the sheet.
  ON_CALL(*p.fw.wm, get_associated_windows(2)).WillByDefault(::testing::Return(std::vector<manager::WindowId>{50, 8, 9}));
  log::Capture capture(*log::Filter::parse("drovik::ecs::mouse=debug"));
  p.move(1000, 500);
  p.frame();
  EXPECT_THAT(capture.text(), HasSubstr("getting role 8: "));
  EXPECT_THAT(capture.text(), HasSubstr("found child of 9: 2"));
  EXPECT_THAT(p.fw.focused(), ElementsAre(p.b.entity));
}

}  // namespace
}  // namespace drovik::ecs::mouse::mouse_focus_test
