// Pointer presses and releases, resizing with the chord held, and warps between stacked displays.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ecs/timeout.h"
#include "macos/sim/desktop.h"
#include "ecs/mouse_world.h"

namespace drovik::ecs::mouse::mouse_pointer_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeWin;
using testing::FocusWorld;
using ::testing::IsEmpty;
using testing::PointerWorld;
using world::Entity;

std::vector<Entity> held_windows(PointerWorld& p) {
  std::vector<Entity> out;
  for (const auto& [marker] : p.fw.w.query<world::Ref<MouseHeldMarker>>()) out.push_back(marker->window);
  return out;
}

TEST(MouseButtons, APressOnAWindowStopsTheStripAndHoldsItsReshuffleUntilTheRelease) {
  struct Case {
    const char* name;
    std::string options;
    // Each inner list is one frame of presses: which window each is on (0 for the desktop).
    std::vector<std::vector<manager::WindowId>> presses;
    bool scrolling_stopped;
    std::vector<manager::WindowId> held;
  };
  for (const Case& c : {
           Case{"on the desktop", "", {{0}}, false, {}},
           Case{"on B", "", {{2}}, true, {2}},
           Case{"two presses", "", {{1}, {2}}, true, {2}},
           Case{"two presses in one frame", "", {{1, 2}}, true, {2}},
           Case{"nothing hidden is kept", "window_hidden_ratio = 1.0", {{2}}, true, {}},
       }) {
    PointerWorld p(c.options);
    p.fw.w.insert(p.fw.strip, Scrolling{});
    for (const auto& frame : c.presses) {
      // The window server answers each press of the frame in turn.
      std::vector<manager::WindowId> answers = frame;
      ON_CALL(*p.fw.wm, find_window_at_point(::testing::_)).WillByDefault([answers](macos::cg::Point) mutable {
        const manager::WindowId id = answers.front();
        if (answers.size() > 1) answers.erase(answers.begin());
        return Result<manager::WindowId>(id);
      });
      for (std::size_t i = 0; i < frame.size(); ++i) p.press(500, 500);
      p.frame();
    }
    EXPECT_EQ(!p.fw.w.has<Scrolling>(p.fw.strip), c.scrolling_stopped) << c.name;
    std::vector<Entity> want;
    for (const manager::WindowId id : c.held) want.push_back(id == 1 ? p.a.entity : p.b.entity);
    EXPECT_EQ(held_windows(p), want) << c.name;
  }
}

// Both displays' rows glide: a press stops the glide of the row shown on the display it lands on
// and of the row pressed on, never that of a row on the other display. The active display moves
// at a click before the active row follows it: a press there leaves the glide of the active row,
// on the display the user turned from, alone.
TEST(MouseButtons, APressStopsTheGlideWhereItLandsAndOfTheRowPressedOn) {
  struct Case {
    const char* name;
    bool second_active;  // the second display is active, the active row still the first's
    double x;            // where the press lands
    bool on_c;           // on C, the second row's window, else on B
    bool active_stops, other_stops;
  };
  const Case cases[] = {
      {"on the active row", false, 1000, false, true, false},
      {"on the other display's row", false, 2000, true, false, true},
      {"on the other display's row, that display active", true, 2000, true, false, true},
      {"on the active row, the other display active", true, 1000, false, true, false},
      {"on the active row's window reaching onto the other display", false, 2000, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerWorld p;
    manager::display::Display second = FocusWorld::display_info();
    second.id = 2;
    second.bounds = {{1920, 0}, {3840, 1080}};
    const Entity display = p.fw.w.spawn(second);
    // The second display shows the gliding row's space.
    ON_CALL(*p.fw.wm, active_display_space(::testing::_)).WillByDefault([](manager::DisplayId id) {
      return Result<manager::SpaceId>(id == 2 ? 3 : 1);
    });
    if (c.second_active) {
      p.fw.w.remove<ActiveDisplayMarker>(p.fw.display);
      p.fw.w.insert(display, ActiveDisplayMarker{});
    }
    const FakeWin other = p.fw.window(p.owner, 3, {{1920, 25}, {2720, 1080}});
    const Entity gliding = p.fw.add_strip(3, 0, false, display);
    p.fw.edit(gliding).append(other.entity);
    p.fw.w.insert(gliding, Scrolling{platform::Instant{}, 2.0, 1920, false});
    p.fw.w.insert(p.fw.strip, Scrolling{platform::Instant{}, -2.0, 0, false});
    p.under_pointer = c.on_c ? other.id : p.b.id;
    p.press(c.x, 500);
    p.frame();
    EXPECT_EQ(!p.fw.w.has<Scrolling>(p.fw.strip), c.active_stops);
    EXPECT_EQ(!p.fw.w.has<Scrolling>(gliding), c.other_stops);
  }
}

// A row slides to a target, its windows springing along: a press on one of them, or elsewhere on
// the display where the row shows, stops the row and every window of it where they stand, so the
// window the hand takes is not pulled out of it. A press on the desktop stops nothing.
TEST(MouseButtons, APressStopsTheSlideOfTheRowWhereItStands) {
  struct Case {
    const char* name;
    int pressed;  // 2 for B, in the sliding row; 4 for a window in no row; 0 for the desktop
    bool stops;
  };
  const Case cases[] = {
      {"on a window of the row", 2, true},
      {"on a window in no row on the row's display", 4, true},
      {"on the desktop", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerWorld p;
    const FakeWin floating = p.floating(4, {{300, 300}, {600, 500}});
    // Halfway along: the row from 0 to -800, A from 0 to -800, B from 800 to 0.
    const Spring spring{{-400, 0}, {-3000, 0}};
    const auto slide = [&](Entity e, IVec2 at, IVec2 to) {
      p.fw.w.insert(e, Position{at});
      p.fw.w.insert(e, RepositionMarker{to});
      p.fw.w.insert(e, spring);
    };
    slide(p.fw.strip, {-400, 0}, {-800, 0});
    slide(p.a.entity, {-400, 25}, {-800, 25});
    slide(p.b.entity, {400, 25}, {0, 25});
    p.under_pointer = c.pressed == 2 ? p.b.id : c.pressed == 4 ? floating.id : manager::WindowId{0};
    p.press(c.pressed == 2 ? 700 : 450, 400);
    p.frame();
    // Not stopped, the frame's animation takes each to its target (moves are not animated by
    // default).
    EXPECT_EQ(static_cast<IVec2>(*p.fw.w.get<Position>(p.fw.strip)), (c.stops ? IVec2{-400, 0} : IVec2{-800, 0}));
    EXPECT_EQ(static_cast<IVec2>(*p.fw.w.get<Position>(p.a.entity)), (c.stops ? IVec2{-400, 25} : IVec2{-800, 25}));
    EXPECT_EQ(static_cast<IVec2>(*p.fw.w.get<Position>(p.b.entity)), (c.stops ? IVec2{400, 25} : IVec2{0, 25}));
    for (const Entity e : {p.fw.strip, p.a.entity, p.b.entity}) {
      EXPECT_FALSE(p.fw.w.has<RepositionMarker>(e));
      EXPECT_FALSE(p.fw.w.has<Spring>(e));
    }
  }
}

TEST(MouseButtons, TheReleaseReshufflesAroundTheHeldWindowEvenUnderMissionControl) {
  PointerWorld p;
  p.press(1000, 500);
  p.frame();
  ASSERT_THAT(held_windows(p), ElementsAre(p.b.entity));
  p.fw.w.insert_resource(MissionControlActive{true});
  p.release(10, 10);
  p.release(10, 10);
  p.frame();
  EXPECT_THAT(held_windows(p), IsEmpty());
  EXPECT_THAT(p.fw.carrying<ReshuffleAroundMarker>(), ElementsAre(p.b.entity));
  // Presses wait while Mission Control shows.
  p.press(1000, 500);
  p.frame();
  EXPECT_THAT(held_windows(p), IsEmpty());
}

// A key or a command asked for B, a focus checked once its time is up; A keeps the focus as the
// check comes. Where the user pressed A meanwhile (the application reporting it focused), that is
// the press's doing: B is not asked for again, nor taken out of its row. Without a press, the
// application kept A itself, and B is asked for again.
TEST(MouseButtons, APressBeforeAVerifiedFocusIsDueIsNoRefusalOfIt) {
  struct Case {
    const char* name;
    bool pressed_a;
    std::vector<std::string> calls_on_b;
  };
  const Case cases[] = {
      {"a press on A", true, {}},
      {"no press", false, {"focus_with_raise(100)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerWorld p;
    p.fw.command([&](world::Commands& commands) {
      commands.entity(p.b.entity).insert(VerifyFocus{false}, Timeout::for_component<VerifyFocus>(300ms));
      focus_entity(commands, p.b.entity, true);
    });
    p.frame();
    (void)p.b.take_calls();
    if (c.pressed_a) {
      p.under_pointer = p.a.id;
      p.press(400, 500);
      p.release(400, 500);
      p.frame();
    }
    p.owner.focused(p.a.id);
    p.fw.report_focus(p.a.id);
    p.frame(300ms);  // the check is due
    p.frame(16ms);
    EXPECT_EQ(p.b.take_calls(), c.calls_on_b);
    EXPECT_FALSE(p.fw.w.has<Unmanaged>(p.b.entity));
    if (c.pressed_a) {
      EXPECT_FALSE(p.fw.w.has<VerifyFocus>(p.b.entity));
      EXPECT_THAT(p.fw.focused(), ElementsAre(p.a.entity));
    }
  }
}

// The OS has the button up (the fake's default): a hold whose release never came ends after 5 s as a
// release ends it, once; a release seen late reshuffles nothing more.
TEST(MouseButtons, AHoldWithoutReleaseEndsAfterFiveSecondsAsAReleaseDoes) {
  PointerWorld p;
  p.press(1000, 500);
  p.frame();
  for (int i = 0; i < 6; ++i) p.frame(1s);
  EXPECT_THAT(held_windows(p), IsEmpty());
  EXPECT_THAT(p.fw.carrying<ReshuffleAroundMarker>(), ElementsAre(p.b.entity));
  p.fw.w.remove<ReshuffleAroundMarker>(p.b.entity);
  p.release(0, 0);
  p.frame();
  EXPECT_THAT(p.fw.carrying<ReshuffleAroundMarker>(), IsEmpty());
}

// A hold lasts as long as the OS has the button down: a drag held still for many seconds keeps its
// window until the release, which reshuffles around it. A release the daemon never saw, the OS
// having the button up, ends the hold as a release would within one hold (5 s) of it, and a release
// seen late reshuffles nothing more.
TEST(MouseButtons, AHoldLastsWhileTheOSHasTheButtonDown) {
  struct Case {
    const char* name;
    int down_for;                      // seconds the OS has the button down after the press
    std::optional<int> reshuffled_at;  // the first second a reshuffle is asked for, before the late release
  };
  for (const Case& c : {
           Case{"held down throughout", 20, std::nullopt},
           Case{"the release unseen at once", 0, 6},
           Case{"the release unseen after 7 s", 7, 11},
       }) {
    PointerWorld p;
    int elapsed = 0;
    ON_CALL(*p.fw.wm, mouse_button_down()).WillByDefault([&] { return elapsed < c.down_for; });
    p.press(1000, 500);
    p.frame();
    std::optional<int> reshuffled_at;
    for (; elapsed < 20; ++elapsed) {
      p.frame(1s);
      if (!reshuffled_at && !p.fw.carrying<ReshuffleAroundMarker>().empty()) {
        reshuffled_at = elapsed + 1;
        EXPECT_THAT(p.fw.carrying<ReshuffleAroundMarker>(), ElementsAre(p.b.entity)) << c.name;
        p.fw.w.remove<ReshuffleAroundMarker>(p.b.entity);
      }
    }
    EXPECT_EQ(reshuffled_at, c.reshuffled_at) << c.name;
    EXPECT_EQ(held_windows(p), !c.reshuffled_at ? std::vector<Entity>{p.b.entity} : std::vector<Entity>{}) << c.name;
    p.release(0, 0);
    p.frame();
    EXPECT_EQ(p.fw.carrying<ReshuffleAroundMarker>(),
              !c.reshuffled_at ? std::vector<Entity>{p.b.entity} : std::vector<Entity>{})
        << c.name;
  }
}

// The resize chord is alt; A spans 0 to 800 and B 800 to 1600, 1055 px tall, the strip at x 0.
// Frame changes take effect at once, so the outcome is read from the positions and sizes.
TEST(MouseResize, TheChordDragsTheEdgeNearerThePointer) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> path;
    std::int32_t b_width;
    IVec2 strip_at;
    IVec2 b_size;
    bool one_frame = false;  // every move read in one frame, as a busy daemon reads them
  };
  for (const Case& c : {
           Case{"4 px right in the right half", {{1400, 500}, {1404, 500}}, 800, {0, 0}, {820, 1055}},
           Case{"4 px right in the left half", {{900, 500}, {904, 500}}, 800, {20, 0}, {780, 1055}},
           Case{"2 px left in the left half", {{900, 500}, {898, 500}}, 800, {-10, 0}, {810, 1055}},
           Case{"the first move only takes the position", {{1400, 500}}, 800, {0, 0}, {800, 1055}},
           Case{"vertical moves resize nothing", {{1400, 500}, {1400, 600}}, 800, {0, 0}, {800, 1055}},
           // 15 px wide: narrowing by 20 px would leave no width, so neither the strip nor B moves.
           Case{"a window too narrow to shrink", {{801, 500}, {805, 500}}, 15, {0, 0}, {15, 1055}},
           Case{"4 px right in the right half in one frame",
                {{1400, 500}, {1402, 500}, {1404, 500}},
                800,
                {0, 0},
                {820, 1055},
                true},
           Case{"4 px right in the left half in one frame",
                {{900, 500}, {902, 500}, {904, 500}},
                800,
                {20, 0},
                {780, 1055},
                true},
       }) {
    PointerWorld p("mouse_resize_modifier = \"alt\"");
    {
      std::lock_guard lock(p.b.state->mutex);
      p.b.state->os_frame = {{800, 25}, {800 + c.b_width, 1080}};
    }
    ASSERT_TRUE(p.fw.w.get_mut<manager::windows::Window>(p.b.entity)->get_mut()->update_frame().has_value());
    p.fw.w.insert(p.b.entity, Bounds{{c.b_width, 1055}});
    for (const auto& [x, y] : c.path) {
      p.move(x, y, platform::Modifiers::LALT);
      if (!c.one_frame) p.frame();
    }
    if (c.one_frame) p.frame();
    EXPECT_EQ(static_cast<IVec2>(*p.fw.w.get<Position>(p.fw.strip)), c.strip_at) << c.name;
    EXPECT_EQ(static_cast<IVec2>(*p.fw.w.get<Position>(p.b.entity)), (IVec2{800, 25})) << c.name;
    EXPECT_EQ(static_cast<IVec2>(*p.fw.w.get<Bounds>(p.b.entity)), c.b_size) << c.name;
    EXPECT_THAT(p.fw.focused(), ElementsAre(p.a.entity)) << c.name;
  }
}

TEST(MouseResize, AWindowInNoStripMovesItselfAndANewHoldPicksAgain) {
  PointerWorld p("mouse_resize_modifier = \"alt\"");
  const FakeWin floating = p.floating(3, {{300, 300}, {600, 600}});
  p.under_pointer = floating.id;
  p.move(310, 400, platform::Modifiers::LALT);
  p.frame();
  p.move(312, 400, platform::Modifiers::LALT);
  p.frame();
  EXPECT_EQ(p.lookups.size(), 1u);
  EXPECT_EQ(static_cast<IVec2>(*p.fw.w.get<Position>(floating.entity)), (IVec2{310, 300}));
  EXPECT_EQ(static_cast<IVec2>(*p.fw.w.get<Bounds>(floating.entity)), (IVec2{290, 300}));
  EXPECT_EQ(static_cast<IVec2>(*p.fw.w.get<Position>(p.fw.strip)), (IVec2{0, 0}));

  // The pick lasts while the chord is held, whatever lies under the pointer now.
  p.under_pointer = p.b.id;
  p.move(314, 400, platform::Modifiers::LALT);
  p.frame();
  EXPECT_EQ(p.lookups.size(), 1u);
  EXPECT_EQ(static_cast<IVec2>(*p.fw.w.get<Bounds>(p.b.entity)), (IVec2{800, 1055}));

  // Let go, hold again over B: B is picked.
  p.move(1400, 500);
  p.frame();
  p.move(1400, 500, platform::Modifiers::LALT);
  p.frame();
  p.move(1401, 500, platform::Modifiers::LALT);
  p.frame();
  EXPECT_EQ(static_cast<IVec2>(*p.fw.w.get<Bounds>(p.b.entity)), (IVec2{805, 1055}));
}

// The main display is 1920 x 1080 below a 25 px menu bar; a second one is added where each case
// says. Pointer samples are `ms` apart on the desktop's clock.
TEST(EdgeWarp, ThePointerCrossesOntoTheDisplayAboveOrBelow) {
  struct Sample {
    double x, y;
    int ms;
  };
  struct Case {
    const char* name;
    std::string options;
    manager::IRect second;
    std::vector<Sample> samples;
    std::optional<IVec2> warp;
  };
  const manager::IRect below{{0, 1080}, {1920, 2160}};
  const manager::IRect above{{0, -1080}, {1920, 0}};
  const manager::IRect beside{{1920, 0}, {3840, 1080}};
  for (const Case& c : {
           // 30 px in 10 ms is 3000 px/s: a carry of 90 px, kept to 80.
           Case{"left edge at speed, option 1", "horizontal_mouse_warp = 1", below, {{32, 500, 0}, {2, 500, 10}},
                IVec2{1920 - 86, 1105 + 475}},
           Case{"samples 80+ ms apart", "horizontal_mouse_warp = 1", below, {{32, 500, 0}, {2, 500, 81}},
                IVec2{1920 - 6, 1105 + 475}},
           Case{"a first sample", "horizontal_mouse_warp = 1", below, {{1, 500, 0}}, IVec2{1914, 1580}},
           Case{"3 px from the edge", "horizontal_mouse_warp = 1", below, {{3, 500, 0}}, std::nullopt},
           Case{"right edge, option 1, nothing above", "horizontal_mouse_warp = 1", below, {{1919, 500, 0}},
                std::nullopt},
           Case{"right edge, option 1, a display above", "horizontal_mouse_warp = 1", above, {{1919, 500, 0}},
                IVec2{6, -1055 + 475}},
           Case{"right edge, option -1", "horizontal_mouse_warp = -1", below, {{1919, 500, 0}}, IVec2{6, 1580}},
           Case{"right edge, option 0", "horizontal_mouse_warp = 0", below, {{1919, 500, 0}}, IVec2{6, 1580}},
           Case{"left edge, option -1", "horizontal_mouse_warp = -1", below, {{1, 500, 0}}, std::nullopt},
           Case{"offset going down", "horizontal_mouse_warp = 1\nhorizontal_mouse_warp_offset = 20", below,
                {{1, 500, 0}}, IVec2{1914, 1600}},
           Case{"side by side", "horizontal_mouse_warp = 1", beside, {{1919, 500, 0}, {1921, 500, 10}}, std::nullopt},
           Case{"a shorter display below", "horizontal_mouse_warp = 1", {{0, 1080}, {1920, 1600}}, {{1, 900, 0}},
                std::nullopt},
           Case{"option unset", "", below, {{1, 500, 0}}, std::nullopt},
           // Under the menu bar the pointer is on no display.
           Case{"in the menu bar", "horizontal_mouse_warp = 1", below, {{1, 10, 0}}, std::nullopt},
       }) {
    macos::sim::DesktopScope desktop;
    desktop->use_manual_clock(1000s, 1'700'000'000s);
    PointerWorld p(c.options);
    manager::display::Display second = testing::FocusWorld::display_info();
    second.id = 2;
    second.bounds = c.second;
    p.fw.w.spawn(second);
    std::vector<IVec2> warps;
    ON_CALL(*p.fw.wm, warp_mouse(::testing::_)).WillByDefault([&](IVec2 to) { warps.push_back(to); });
    for (const Sample& s : c.samples) {
      desktop->advance_clock(std::chrono::milliseconds(s.ms));
      p.move(s.x, s.y);
      p.frame();
    }
    EXPECT_EQ(warps, c.warp ? std::vector<IVec2>{*c.warp} : std::vector<IVec2>{}) << c.name;
  }
}

TEST(EdgeWarp, TheSpeedIsMeasuredAlsoWhileTheOptionIsOff) {
  macos::sim::DesktopScope desktop;
  desktop->use_manual_clock(1000s, 1'700'000'000s);
  PointerWorld p;
  manager::display::Display lower = testing::FocusWorld::display_info();
  lower.id = 2;
  lower.bounds = {{0, 1080}, {1920, 2160}};
  p.fw.w.spawn(lower);
  std::vector<IVec2> warps;
  ON_CALL(*p.fw.wm, warp_mouse(::testing::_)).WillByDefault([&](IVec2 to) { warps.push_back(to); });
  p.move(32, 500);
  p.frame();
  p.fw.w.insert_resource(testing::config_of("[options]\nhorizontal_mouse_warp = 1"));
  desktop->advance_clock(10ms);
  p.move(2, 500);
  p.frame();
  EXPECT_EQ(warps, std::vector<IVec2>{(IVec2{1834, 1580})});
}

}  // namespace
}  // namespace drovik::ecs::mouse::mouse_pointer_test
