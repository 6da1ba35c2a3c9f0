// Sliding the active strip in a world: swipes and wheel steps move it, it coasts and comes to
// rest between its ends, paging swipes ask for one page a frame, vertical input switches rows.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/entity_events.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/stacking.h"
#include "ecs/resources.h"
#include "ecs/scroll/systems.h"
#include "ecs/workspace/markers.h"
#include "events/event.h"
#include "manager/display/display.h"
#include "source_paths.h"
#include "support/os_fakes.h"
#include "support/os_mocks.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::scroll::scroll_systems_test {
namespace {

using namespace std::chrono_literals;
using events::Event;
using types::commands::Command;
using types::commands::Direction;
using types::commands::Operation;

// Events the systems sent through SendMessageTrigger.
struct Sent {
  std::vector<Event> events;
};
void collect_sent(world::Trigger<SendMessageTrigger> trigger, world::ResMut<Sent> sent) {
  sent.get_mut().events.push_back(trigger->event);
}

// Stands in for the focus side of paging: takes the current gesture's request and is done with
// it at once, as a focus that arrives in the same frame would be.
struct Pages {
  std::vector<PageFocusRequest> taken;
};
void fake_focus_side(world::MessageReader<PageFocusRequest> requests, world::ResMut<PageGestureState> state,
                     world::ResMut<Pages> pages) {
  for (const PageFocusRequest& request : requests) {
    if (!std::holds_alternative<PageRequested>(state->pending) || request.serial != state->serial) continue;
    state.get_mut().pending = PageIdle{};
    pages.get_mut().taken.push_back(request);
  }
}

config::Config options(bool paging = false, bool continuous = true) {
  config::InnerConfig inner;
  inner.options.swipe_gesture_fingers = 3;
  inner.options.continuous_swipe = continuous;
  config::swipe::GestureOptions gesture;
  gesture.paging = paging;
  config::swipe::SwipeOptions swipe_options;
  swipe_options.gesture = gesture;
  inner.swipe = swipe_options;
  return config::Config(std::move(inner));
}

// Wheel ticks that step the focus, the swipe direction as given.
config::Config window_steps(config::swipe::SwipeGestureDirection direction) {
  config::InnerConfig inner;
  inner.options.swipe_gesture_fingers = 3;
  config::swipe::GestureOptions gesture;
  gesture.direction = direction;
  config::swipe::ScrollOptions scroll;
  scroll.window_step = true;
  config::swipe::SwipeOptions swipe_options;
  swipe_options.gesture = gesture;
  swipe_options.scroll = scroll;
  inner.swipe = swipe_options;
  return config::Config(std::move(inner));
}

// Stands in for the focus side of wheel steps in the rows of other displays.
struct RowSteps {
  std::vector<RowStepRequest> taken;
};
void take_row_steps(world::MessageReader<RowStepRequest> requests, world::ResMut<RowSteps> steps) {
  for (const RowStepRequest& request : requests) steps.get_mut().taken.push_back(request);
}

// A display 1000 x 800 at the origin (no menu bar, no Dock) whose active strip holds columns
// 600 px wide. The frame clock moves by 16 ms a frame.
class ScrollWorld {
 public:
  explicit ScrollWorld(config::Config config, int columns = 4) : w(app.world()) {
    app.world().insert_resource(world::RealTime([this] { return clock; }));
    app.insert_resource(std::move(config));
    app.insert_resource(Sent{});
    app.insert_resource(Pages{});
    app.insert_resource(RowSteps{});
    app.add_message<events::InputEvent>();
    app.add_plugin(ScrollEventsPlugin{});
    app.add_systems(world::Schedule::PreUpdate, world::SystemConfigs(fake_focus_side).after(paging_gesture));
    app.add_systems(world::Schedule::PreUpdate, world::SystemConfigs(take_row_steps).after(wheel_window_step));
    app.add_observer(collect_sent);

    manager::display::Display info;
    info.id = 1;
    info.bounds = manager::IRect{{0, 0}, {1000, 800}};
    display = w.spawn(std::move(info), ActiveDisplayMarker{});
    layout::LayoutStrip row(1, 0);
    for (int i = 0; i < columns; ++i) {
      const world::Entity window =
          w.spawn(test_support::FakeWindow::make(i + 1), Position{{600 * i, 0}}, Bounds{{600, 800}},
                  LayoutPosition{{600 * i, 0}}, WidthRatio{0.6});
      row.append(window);
    }
    strip = w.spawn(std::move(row), Position{{0, 0}}, ActiveWorkspaceMarker{});
    w.set_parent(strip, display);
    frame();  // the first frame has no delta
  }

  // A second display as large, right of the first, with a strip of `columns` columns 600 px wide
  // that is not the active one; the strip.
  world::Entity add_display_beside(int columns = 4) {
    manager::display::Display info;
    info.id = 2;
    info.bounds = manager::IRect{{1000, 0}, {2000, 800}};
    beside_display = w.spawn(std::move(info));
    layout::LayoutStrip row(2, 0);
    for (int i = 0; i < columns; ++i) {
      const world::Entity window = w.spawn(test_support::FakeWindow::make(i + 11), Position{{1000 + 600 * i, 0}},
                                           Bounds{{600, 800}}, LayoutPosition{{600 * i, 0}}, WidthRatio{0.6});
      row.append(window);
    }
    const world::Entity other = w.spawn(std::move(row), Position{{1000, 0}});
    w.set_parent(other, beside_display);
    return other;
  }

  void input(Event event) { w.write_message(events::InputEvent{std::move(event)}); }
  void frame() {
    app.update();
    clock += 16ms;
  }
  // A frame `delta` after the one before rather than 16 ms.
  void frame_after(world::Duration delta) {
    clock += delta - 16ms;
    frame();
  }
  const Scrolling* scrolling() const { return w.get<Scrolling>(strip); }
  std::int32_t x() const { return w.get<Position>(strip)->x; }
  std::vector<Event> sent() { return std::exchange(w.get_resource_mut<Sent>()->get_mut().events, {}); }

  world::App app;
  world::World& w;
  world::Entity display;
  world::Entity strip;
  world::Entity beside_display;
  world::Instant clock{};
};

Event swipe(double delta, std::uint64_t fingers = 3, double cm = 0) { return Event::Swipe{delta, fingers, cm}; }

std::string golden(const std::string& name) {
  std::ifstream in(std::string(DROVIK_SOURCE_DIR) + "/tests/golden/ecs/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ScrollSystems, SwipeCoastsAndComesToRest) {
  ScrollWorld world(options());
  auto pointer = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
  ON_CALL(*pointer, cursor_position()).WillByDefault(::testing::Return(macos::cg::Point{5, 6}));
  world.w.insert_resource(manager::WindowManager(std::move(pointer)));
  world.w.insert(world.w.get<layout::LayoutStrip>(world.strip)->all_windows().at(1), FocusedMarker{});
  world.frame();  // the focus is an old one by the swipe
  world.input(swipe(0.1));
  std::string trace;
  for (int frame = 1; frame <= 60; ++frame) {
    if (frame == 2) world.input(swipe(0.1));
    world.frame();
    const Scrolling* s = world.scrolling();
    trace += s ? fmt::format("{:2} offset {:.3f} velocity {:.6f} swiping {} x {}\n", frame, s->offset, s->velocity,
                             s->user_swiping, world.x())
               : fmt::format("{:2} at rest x {}\n", frame, world.x());
    if (!s) break;
  }
  EXPECT_EQ(trace, golden("scroll_swipe_trace.txt"));
  // One synthetic pointer move at the cursor, in the frame the strip comes to rest, so that the
  // window under the pointer is looked at again; none while it glides. It names the window focused
  // then (the second, FakeWindow 2) and the strip's display, which a focus or a turn to another
  // display on its way outdates.
  const std::vector<Event> moves = world.sent();
  EXPECT_EQ(moves.size(), 1u);
  for (const Event& e : moves) {
    const auto* moved = std::get_if<Event::MouseMoved>(&e.value);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->point.x, 5);
    EXPECT_EQ(moved->point.y, 6);
    ASSERT_TRUE(moved->look);
    EXPECT_EQ(moved->look->focused_window, 2);
    EXPECT_EQ(moved->look->display_id, 1u);
  }
}

// A glide that comes to rest marks its row with the window focused in it then, for the stacking step
// to look at once; a row without the focus, and a row still gliding, carry no such mark.
TEST(ScrollSystems, AGlideComingToRestMarksItsRowWithTheFocusItHolds) {
  enum class Focus : std::uint8_t { InTheRow, InTheOtherRow, None };
  struct Case {
    const char* name;
    Focus focus;
  };
  const Case cases[] = {
      {"the focus in the row", Focus::InTheRow},
      {"the focus in the row of the other display", Focus::InTheOtherRow},
      {"no focus", Focus::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollWorld world(options());
    const world::Entity other = world.add_display_beside();
    const world::Entity focused =
        world.w.get<layout::LayoutStrip>(c.focus == Focus::InTheOtherRow ? other : world.strip)->all_windows().at(1);
    if (c.focus != Focus::None) world.w.insert(focused, FocusedMarker{});
    world.frame();
    world.input(swipe(0.1));
    world.frame();
    ASSERT_NE(world.scrolling(), nullptr);
    for (int frame = 0; frame < 120 && world.scrolling() != nullptr; ++frame) {
      EXPECT_EQ(world.w.get<layout::GlideRest>(world.strip), nullptr) << "still gliding";
      world.frame();
    }
    ASSERT_EQ(world.scrolling(), nullptr);
    const layout::GlideRest* rest = world.w.get<layout::GlideRest>(world.strip);
    if (c.focus == Focus::InTheRow) {
      ASSERT_NE(rest, nullptr);
      EXPECT_EQ(rest->focus, focused);
    } else {
      EXPECT_EQ(rest, nullptr);
    }
    EXPECT_EQ(world.w.get<layout::GlideRest>(other), nullptr);
  }
}

// Fingers that fling the strip past its end: it stops at the end, and rests there by the second
// frame of the coast, looking once at the window under the pointer, rather than coasting on
// unseen against the end until its speed has died down.
TEST(ScrollSystems, ACoastHeldAtAnEndRestsAtOnce) {
  ScrollWorld world(options(false, false), 2);
  auto pointer = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
  ON_CALL(*pointer, cursor_position()).WillByDefault(::testing::Return(macos::cg::Point{5, 6}));
  world.w.insert_resource(manager::WindowManager(std::move(pointer)));
  for (int frame = 0; frame < 3; ++frame) {
    world.input(swipe(-0.3));
    world.frame();
  }
  const std::int32_t end = world.x();
  int coasting = 0;
  for (int frame = 0; frame < 60 && world.scrolling() != nullptr; ++frame) {
    world.frame();
    if (world.scrolling() != nullptr && !world.scrolling()->user_swiping) ++coasting;
    EXPECT_EQ(world.x(), end);
  }
  EXPECT_EQ(world.scrolling(), nullptr);
  EXPECT_LE(coasting, 1);
  EXPECT_EQ(world.sent().size(), 1u);
}

// Frames run early, 1 ms after the one before, as an event that must not wait makes them: the
// strip moves less in each but no slower, and with the display refresh known its coast goes on to
// where the same coast rests without them. Without a refresh known (a world without the frame
// pump) each frame counts for itself.
TEST(ScrollSystems, AFrameRunEarlyDoesNotEndACoast) {
  const auto coast = [](bool early, bool refresh_known) {
    ScrollWorld world(options());
    if (refresh_known) world.w.insert_resource(RefreshPeriod{16ms});
    world.w.insert(world.strip, Scrolling{platform::Instant{}, 2.0, 0.0, false});
    for (int frame = 0; frame < 120 && world.scrolling() != nullptr; ++frame) {
      if (early && frame % 4 == 3) {
        world.frame_after(1ms);
      } else {
        world.frame();
      }
    }
    EXPECT_EQ(world.scrolling(), nullptr);
    return world.x();
  };
  const std::int32_t alone = coast(false, true);
  EXPECT_LT(alone, -400);
  EXPECT_NEAR(coast(true, true), alone, 3);
  EXPECT_GT(coast(true, false), -200) << "a world without the refresh rests at the first early frame";
}

// Twenty finger events that the OS delivered late and together, handled in a frame 3 ms after the
// one before: the strip coasts as fast as the same events spaced 6 ms apart make it, and glides
// for a while, well short of the end of a 12,000 px row, rather than crossing it in a few frames.
// Events that carry no time stamps coast at most as fast as a flick.
TEST(ScrollSystems, ASwipeWhoseEventsArriveTogetherGlidesLikeOneWhoseEventsAreSpaced) {
  struct Case {
    const char* name;
    double elapsed;
    double velocity;
  };
  const Case cases[] = {
      {"stamped 6 ms apart", 0.006, 0.35 * 0.06 / 0.006},
      {"without time stamps", 0, 0.35 * 12 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollWorld world(options(), 20);
    world.clock -= 13ms;
    for (int i = 0; i < 20; ++i) world.input(Event::Swipe{0.06, 3, 0, c.elapsed});
    world.frame();
    ASSERT_NE(world.scrolling(), nullptr);
    EXPECT_NEAR(world.scrolling()->velocity, c.velocity, 1e-9);
    int frames = 0;
    for (; frames < 600 && world.scrolling() != nullptr; ++frames) world.frame();
    EXPECT_GT(frames, 30);
    EXPECT_GT(world.x(), -6000) << "the row ends at -11400";
  }
}

// A window that opened in the strip, or that something other than the pointer focused, while the
// fingers slide the strip: the strip follows the fingers while they move, and once they lift the
// coast gives way and the strip is made to show the window.
TEST(ScrollSystems, AWindowOpenedOrFocusedDuringASwipeIsShownOnceTheFingersLift) {
  for (const bool opened : {true, false}) {
    SCOPED_TRACE(opened ? "opened" : "focused");
    ScrollWorld world(options());
    world.input(swipe(0.1));
    world.frame();
    ASSERT_TRUE(world.scrolling() && world.scrolling()->user_swiping);
    const world::Entity window = world.w.get<layout::LayoutStrip>(world.strip)->all_windows().at(1);
    if (opened)
      world.w.insert(world.strip, ShowAfterSwipe{window});
    else
      world.w.insert(window, FocusedMarker{});
    world.input(swipe(0.1));
    world.frame();
    EXPECT_NE(world.w.get<ShowAfterSwipe>(world.strip), nullptr) << "the fingers still move";
    EXPECT_EQ(world.w.get<ReshuffleAroundMarker>(window), nullptr);

    for (int frame = 0; frame < 10 && world.w.get<ShowAfterSwipe>(world.strip) != nullptr; ++frame) world.frame();
    EXPECT_EQ(world.w.get<ShowAfterSwipe>(world.strip), nullptr);
    EXPECT_EQ(world.scrolling(), nullptr) << "the coast went on";
    EXPECT_NE(world.w.get<ReshuffleAroundMarker>(window), nullptr) << "the strip was not made to show the window";
  }
}

// A window focused while the strip coasts: focused by a command, a click or the OS, it stays where
// the user chose it, so the coast ends in that frame and the strip is made to show the window; one
// the pointer focused as the strip carried it under it is the coast's own doing, which goes on.
// A window on another display focused by a command, of a row there or floating on it (the display
// that holds the larger part of it), is no concern of the coast, which goes on.
TEST(ScrollSystems, AFocusDuringTheCoastEndsItUnlessThePointerMadeIt) {
  enum class Window { InStrip, BesideStrip, Floating };
  struct Case {
    const char* name;
    bool by_pointer;
    Window window;
    manager::IRect floating;  // the floating window's frame
    bool coasts_on;
  };
  const manager::IRect none{};
  const Case cases[] = {
      {"by a command", false, Window::InStrip, none, false},
      {"by the pointer", true, Window::InStrip, none, true},
      {"by a command, on another display", false, Window::BesideStrip, none, true},
      {"floating on the strip's display", false, Window::Floating, {{100, 100}, {500, 400}}, false},
      {"floating on another display", false, Window::Floating, {{1300, 100}, {1700, 400}}, true},
      {"floating across, mostly on another display", false, Window::Floating, {{800, 100}, {1500, 400}}, true},
      {"floating across, mostly on the strip's display", false, Window::Floating, {{500, 100}, {1200, 400}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollWorld world(options());
    const world::Entity beside = world.add_display_beside();
    world.input(swipe(0.1));
    for (int frame = 0; frame < 5; ++frame) world.frame();
    ASSERT_TRUE(world.scrolling() && !world.scrolling()->user_swiping) << "not coasting";
    const world::Entity window =
        c.window == Window::Floating
            ? world.w.spawn(test_support::FakeWindow::make(30, c.floating))
            : world.w.get<layout::LayoutStrip>(c.window == Window::BesideStrip ? beside : world.strip)
                  ->all_windows()
                  .at(2);
    world.w.insert_resource(SkipReshuffle{c.by_pointer});
    world.w.insert(window, FocusedMarker{});
    world.frame();
    EXPECT_EQ(world.scrolling() != nullptr, c.coasts_on);
    EXPECT_EQ(world.w.get<ReshuffleAroundMarker>(window) != nullptr, c.window == Window::InStrip && !c.coasts_on);
    EXPECT_EQ(world.w.get<ShowAfterSwipe>(world.strip), nullptr);
  }
}

TEST(ScrollSystems, WheelStepsNeverCoast) {
  ScrollWorld world(options());
  world.input(Event::Scroll{1.0});
  world.frame();
  ASSERT_NE(world.scrolling(), nullptr);
  EXPECT_EQ(world.scrolling()->velocity, 0.0);
  // 0.35 * (0.35 * 0.0725 + 0.005) * 1000 px, to the left.
  EXPECT_EQ(world.x(), -11);
  // The component goes in the first frame more than 50 ms after the step, the strip stays.
  for (int i = 0; i < 3; ++i) world.frame();
  EXPECT_NE(world.scrolling(), nullptr);
  world.frame();
  EXPECT_EQ(world.scrolling(), nullptr);
  EXPECT_EQ(world.x(), -11);
}

// The strip was sliding toward a window when the fingers came down: the fingers take over, as
// the windows are placed against where the strip is headed and would stand still under them.
TEST(ScrollSystems, ASwipeTakesOverFromASlideUnderWay) {
  ScrollWorld world(options());
  world.w.insert(world.strip, RepositionMarker{{-1200, 0}});
  world.input(swipe(0.1));
  world.frame();
  ASSERT_NE(world.scrolling(), nullptr);
  EXPECT_FALSE(world.w.has<RepositionMarker>(world.strip));
  EXPECT_LT(world.x(), 0);
}

TEST(ScrollSystems, IgnoredSwipesAndTouchDowns) {
  struct Case {
    const char* name;
    config::Config config;
    std::vector<Event> inputs;
    bool scrolling;
  };
  const Case cases[] = {
      {"another finger count", options(), {swipe(0.3, 4)}, false},
      {"paging on", options(true), {swipe(0.3)}, false},
      {"a touch-down alone", options(), {Event::TouchpadDown{}}, false},
      // What came before the touch-down does not move the strip.
      {"a touch-down drops the earlier steps", options(), {Event::Scroll{50.0}, Event::TouchpadDown{}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollWorld world(c.config);
    for (const Event& e : c.inputs) world.input(e);
    world.frame();
    EXPECT_EQ(world.scrolling() != nullptr, c.scrolling);
    EXPECT_EQ(world.x(), 0);
  }
}

TEST(ScrollSystems, ConstraintsHoldTheStripBetweenItsEnds) {
  struct Case {
    const char* name;
    bool continuous;
    int columns;
    double wheel;
    std::int32_t x;
  };
  // A wheel step of 1000 moves about 10600 px; the sign picks the end.
  const Case cases[] = {
      {"continuous: last column at the left edge", true, 4, 1000, -1800},
      {"continuous: first column alone at the right edge", true, 4, -1000, 400},
      {"strict: no gap right of the last column", false, 4, 1000, -1400},
      {"strict: no gap left of the first column", false, 4, -1000, 0},
      {"one column, continuous or not, stays inside", true, 1, -1000, 400},
      {"empty strip keeps its place", true, 0, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollWorld world(options(false, c.continuous), c.columns);
    world.input(Event::Scroll{c.wheel});
    world.frame();
    ASSERT_NE(world.scrolling(), nullptr);
    EXPECT_EQ(world.x(), c.x);
    EXPECT_EQ(world.scrolling()->velocity, 0.0);
  }
}

// Each sliding strip is held to the ends of the display it lies on and comes to rest there,
// whichever display is active: a click moves the active display before the active row follows
// it, and a row the user turned away from glides on where its display still shows it. Only the
// active strip, at rest on the active display, has the window under the pointer looked at again:
// with another display active, the user turned to it (a window there took the focus) before the
// active row followed, and the window under the pointer is not theirs to have.
TEST(ScrollSystems, EachSlidingStripGlidesToTheEndsOfItsOwnDisplay) {
  struct Case {
    const char* name;
    bool beside_active;  // the active display is the second one; the active strip stays the first's
    double velocity, beside_velocity;
    std::int32_t x, beside_x;  // where each strip rests
    std::size_t looks;
  };
  // A positive speed lowers the offset until the last column stands at the display's left edge:
  // x 0 - 1800 on the first display, 1000 - 1800 on the second; a negative one raises it until
  // the first column alone stands at the right edge: 2000 - 600 on the second.
  const Case cases[] = {
      {"the active strip, the other display active", true, 12.0, 0, -1800, 1000, 0},
      {"a strip beside the active one", false, 0, 12.0, 0, -800, 0},
      {"both at once, each to its own end", false, 12.0, -12.0, -1800, 1400, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollWorld world(options());
    auto pointer = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    ON_CALL(*pointer, cursor_position()).WillByDefault(::testing::Return(macos::cg::Point{5, 6}));
    world.w.insert_resource(manager::WindowManager(std::move(pointer)));
    const world::Entity beside = world.add_display_beside();
    if (c.beside_active) {
      world.w.remove<ActiveDisplayMarker>(world.display);
      world.w.insert(world.beside_display, ActiveDisplayMarker{});
    }
    if (c.velocity != 0) world.w.insert(world.strip, Scrolling{platform::Instant{}, c.velocity, 0.0, false});
    if (c.beside_velocity != 0)
      world.w.insert(beside, Scrolling{platform::Instant{}, c.beside_velocity, 1000.0, false});
    for (int frame = 0; frame < 300 && (world.scrolling() || world.w.get<Scrolling>(beside)); ++frame) world.frame();
    EXPECT_EQ(world.scrolling(), nullptr);
    EXPECT_EQ(world.w.get<Scrolling>(beside), nullptr);
    EXPECT_EQ(world.x(), c.x);
    EXPECT_EQ(world.w.get<Position>(beside)->x, c.beside_x);
    EXPECT_EQ(world.sent().size(), c.looks);
  }
}

// Touch-downs and swipes act on the row of the display the pointer is on, whichever display is
// active: the active display follows a click or a focus before the active row does, and the user
// may reach over to the other display without either. The first display's row coasts meanwhile;
// only where the pointer rests on it does a touch-down stop it. A display that shows a space of
// no row takes no swipe.
TEST(ScrollSystems, TouchesAndSwipesActOnTheRowOfTheDisplayThePointerIsOn) {
  struct Case {
    const char* name;
    bool beside_active;  // the second display is active, the active row still the first's
    macos::cg::Point pointer;
    std::uint64_t beside_space;  // the space the OS shows on the second display
    bool coasts_on;              // the first display's row
    bool beside_swiped;
  };
  const Case cases[] = {
      {"on the other display", false, {1500, 400}, 2, true, true},
      {"on the other display, which is active", true, {1500, 400}, 2, true, true},
      {"on the row's own display, the other one active", true, {500, 400}, 2, false, false},
      {"on the other display, showing another space", false, {1500, 400}, 9, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollWorld world(options());
    auto os = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    ON_CALL(*os, cursor_position()).WillByDefault(::testing::Return(c.pointer));
    ON_CALL(*os, active_display_space(::testing::_)).WillByDefault([&c](manager::DisplayId id) {
      return Result<manager::SpaceId>(id == 2 ? c.beside_space : 1);
    });
    world.w.insert_resource(manager::WindowManager(std::move(os)));
    const world::Entity beside = world.add_display_beside();
    if (c.beside_active) {
      world.w.remove<ActiveDisplayMarker>(world.display);
      world.w.insert(world.beside_display, ActiveDisplayMarker{});
    }
    world.w.insert(world.strip, Scrolling{platform::Instant{}, 1.0, 0.0, false});
    world.input(Event::TouchpadDown{});
    world.frame();
    EXPECT_EQ(world.scrolling() != nullptr && world.scrolling()->velocity > 0, c.coasts_on) << "touched";
    for (int frame = 0; frame < 3; ++frame) {
      world.input(swipe(-0.1));
      world.frame();
    }
    EXPECT_EQ(world.scrolling() != nullptr && world.scrolling()->velocity > 0, c.coasts_on) << "swiped";
    const Scrolling* swiped = world.w.get<Scrolling>(beside);
    EXPECT_EQ(swiped != nullptr && swiped->user_swiping, c.beside_swiped);
    EXPECT_EQ(world.w.get<Position>(beside)->x > 1000, c.beside_swiped);
  }
}

// A gesture acts on the row of the display it began on, to its end, wherever the pointer goes
// meanwhile: a touch gesture from where its touch-down was made (or, with none, the pointer at its
// first swipe) until its fingers lift; wheel ticks from where the first was made for a run without
// a pause over 50 ms, or, for window steps, which the tap lets through one in 180 ms, over 360 ms.
// The next gesture decides anew. Display 1 (x 0 to 1000) shows the active row, display 2 the row
// beside; a row acts by sliding, or with window steps by a step of the focus in it.
TEST(ScrollSystems, AGestureKeepsTheRowItBeganOn) {
  struct Step {
    std::optional<macos::cg::Point> pointer;  // where the pointer is now, when it moves
    std::vector<Event> inputs;                // the frame's
    world::Duration after;                    // since the frame before
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool first_moves, beside_moves;
    bool window_steps = false;
  };
  const macos::cg::Point on_first{500, 400}, on_beside{1500, 400};
  const Event down = Event::TouchpadDown{}, up = Event::TouchpadUp{};
  const Case cases[] = {
      {"touched on display 1, the pointer moved to display 2 before the last step and the lift",
       {{on_first, {down, swipe(-0.1)}, 16ms}, {on_beside, {swipe(-0.1), up}, 16ms}},
       true,
       false},
      {"the pointer moved to display 2 between the touch-down and the first step",
       {{on_first, {down}, 16ms}, {on_beside, {swipe(-0.1), swipe(-0.1), up}, 16ms}},
       true,
       false},
      {"touched on display 2, the pointer moved to display 1",
       {{on_beside, {down, swipe(-0.1)}, 16ms}, {on_first, {swipe(-0.1), up}, 16ms}},
       false,
       true},
      {"the touch-down read after the pointer went on to display 2: where the fingers touched decides",
       {{on_beside, {Event::TouchpadDown{on_first}, swipe(-0.1)}, 16ms}, {on_beside, {swipe(-0.1), up}, 16ms}},
       true,
       false},
      {"no touch-down: the first swipe's pointer decides",
       {{on_beside, {swipe(-0.1)}, 16ms}, {on_first, {swipe(-0.1), up}, 16ms}},
       false,
       true},
      {"a second swipe after the lift, on display 2",
       {{on_first, {down, swipe(-0.1), up}, 16ms}, {on_beside, {down, swipe(-0.1)}, 16ms}},
       true,
       true},
      {"wheel steps with pauses under 50 ms",
       {{on_first, {Event::Scroll{1.0}}, 16ms},
        {on_beside, {Event::Scroll{1.0}}, 40ms},
        {std::nullopt, {Event::Scroll{1.0}}, 40ms}},
       true,
       false},
      {"wheel steps after a pause of 100 ms",
       {{on_first, {Event::Scroll{1.0}}, 16ms}, {on_beside, {Event::Scroll{1.0}}, 100ms}},
       true,
       true},
      {"wheel ticks made over display 2 read after the pointer went on to display 1: where they were made decides",
       {{on_first, {Event::Scroll{1.0, on_beside}, Event::Scroll{1.0, on_beside}}, 16ms}},
       false,
       true},
      {"a vertical tick likewise", {{on_first, {Event::VerticalScrollTick{1.0, on_beside}}, 16ms}}, false, true},
      {"window steps of a steady turn, 180 to 360 ms apart, the pointer crossing onto display 2",
       {{on_first, {Event::Scroll{1.0, on_first}}, 16ms},
        {on_beside, {Event::Scroll{1.0, on_beside}}, 180ms},
        {on_beside, {Event::Scroll{1.0, on_beside}}, 350ms}},
       true,
       false,
       true},
      {"window steps after a pause of 400 ms",
       {{on_first, {Event::Scroll{1.0, on_first}}, 16ms}, {on_beside, {Event::Scroll{1.0, on_beside}}, 400ms}},
       true,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollWorld world(c.window_steps ? window_steps(config::swipe::SwipeGestureDirection::Natural) : options());
    macos::cg::Point pointer = on_first;
    auto os = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    ON_CALL(*os, cursor_position()).WillByDefault([&pointer] { return std::optional(pointer); });
    ON_CALL(*os, active_display_space(::testing::_)).WillByDefault([](manager::DisplayId id) {
      return Result<manager::SpaceId>(id == 2 ? 2 : 1);
    });
    world.w.insert_resource(manager::WindowManager(std::move(os)));
    const world::Entity beside = world.add_display_beside();
    bool first_stepped = false;
    for (const Step& step : c.steps) {
      if (step.pointer) pointer = *step.pointer;
      for (const Event& input : step.inputs) world.input(input);
      world.frame_after(step.after);
      for (const Event& sent : world.sent()) first_stepped = first_stepped || sent.is<Event::Command>();
    }
    EXPECT_EQ(world.x() != 0 || first_stepped, c.first_moves);
    EXPECT_EQ(world.w.get<Position>(beside)->x != 1000 || world.w.has<workspace::SwitchRowMarker>(beside) ||
                  !world.w.get_resource<RowSteps>()->taken.empty(),
              c.beside_moves);
  }
}

// Two displays, display 1 (x 0 to 1000) with the active row and display 2 beside it, and the
// pointer where a frame's inputs say: the OS shows the rows' spaces on both.
struct TwoDisplays {
  explicit TwoDisplays(config::Config config) : world(std::move(config)) {
    auto os = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    ON_CALL(*os, cursor_position()).WillByDefault([this] { return std::optional(pointer); });
    ON_CALL(*os, active_display_space(::testing::_)).WillByDefault([](manager::DisplayId id) {
      return Result<manager::SpaceId>(id == 2 ? 2 : 1);
    });
    world.w.insert_resource(manager::WindowManager(std::move(os)));
    beside = world.add_display_beside();
  }
  ScrollWorld world;
  macos::cg::Point pointer{500, 400};
  world::Entity beside;
};

// Inputs of two gestures, display 1's (gesture 1) and display 2's (gesture 2), frame by frame, as
// a daemon running late reads them.
struct GestureInputOf {
  int gesture;
  Event event;
};
struct LateFrame {
  macos::cg::Point pointer;
  std::vector<GestureInputOf> inputs;
};
const macos::cg::Point kOnFirst{500, 400}, kOnBeside{1500, 400};

// Runs the frames with the inputs of the gesture given (0: of both), and three frames after.
void run_late_frames(TwoDisplays& two, const std::vector<LateFrame>& frames, int only) {
  for (const LateFrame& frame : frames) {
    two.pointer = frame.pointer;
    for (const GestureInputOf& input : frame.inputs)
      if (only == 0 || input.gesture == only) two.world.input(input.event);
    two.world.frame();
  }
  for (int i = 0; i < 3; ++i) two.world.frame();
}

// Two swipes that a late frame reads together, display 1's fingers going right and display 2's
// left: each row ends exactly where its own swipe alone takes it, glides as fast, and the steps of
// one never slide the other's row. In every order: the first swipe's last steps, its lift, the
// second's touch-down and first steps; both whole in one frame; display 2's first; the second
// begun by a step with no touch-down read; the lift and the touch-down alone in a frame.
TEST(ScrollSystems, TwoSwipesReadInOneFrameEachSlideTheirOwnRow) {
  struct Case {
    const char* name;
    std::vector<LateFrame> frames;
  };
  const Event down1 = Event::TouchpadDown{kOnFirst}, down2 = Event::TouchpadDown{kOnBeside}, up = Event::TouchpadUp{};
  const Event right = swipe(0.1), left = swipe(-0.1);
  const Case cases[] = {
      {"display 1's last steps, its lift, display 2's touch-down and first steps",
       {{kOnFirst, {{1, down1}, {1, right}}},
        {kOnBeside, {{1, right}, {1, up}, {2, down2}, {2, left}}},
        {kOnBeside, {{2, left}, {2, up}}}}},
      {"both whole in one frame",
       {{kOnBeside, {{1, down1}, {1, right}, {1, right}, {1, up}, {2, down2}, {2, left}, {2, left}, {2, up}}}}},
      {"display 2's first",
       {{kOnBeside, {{2, down2}, {2, left}}},
        {kOnFirst, {{2, left}, {2, up}, {1, down1}, {1, right}}},
        {kOnFirst, {{1, right}, {1, up}}}}},
      {"the second begun by a step, its touch-down not read",
       {{kOnFirst, {{1, down1}, {1, right}}},
        {kOnBeside, {{1, right}, {1, up}, {2, left}}},
        {kOnBeside, {{2, left}, {2, up}}}}},
      {"the lift and the touch-down alone in a frame",
       {{kOnFirst, {{1, down1}, {1, right}}},
        {kOnBeside, {{1, up}, {2, down2}}},
        {kOnBeside, {{2, left}, {2, left}, {2, up}}}}},
  };
  struct Rows {
    std::int32_t first = 0, beside = 0;
    double first_velocity = 0, beside_velocity = 0;
  };
  const auto rows_after = [](const Case& c, int only) {
    TwoDisplays two(options());
    run_late_frames(two, c.frames, only);
    const Scrolling* first = two.world.scrolling();
    const Scrolling* beside = two.world.w.get<Scrolling>(two.beside);
    return Rows{two.world.x(), two.world.w.get<Position>(two.beside)->x, first ? first->velocity : 0.0,
                beside ? beside->velocity : 0.0};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rows both = rows_after(c, 0), first = rows_after(c, 1), second = rows_after(c, 2);
    ASSERT_LT(first.first, 0) << "display 1's swipe alone slides its row left";
    ASSERT_GT(second.beside, 1000) << "display 2's swipe alone slides its row right";
    EXPECT_EQ(both.first, first.first);
    EXPECT_EQ(both.first_velocity, first.first_velocity);
    EXPECT_EQ(both.beside, second.beside);
    EXPECT_EQ(both.beside_velocity, second.beside_velocity);
  }
}

// Paging swipes of two gestures read in one frame: each page is asked for in the row of the
// gesture that swiped it. A touch-down drops the pages still queued of its own row, as fingers that
// touch again there do; a touch on the other display leaves them be.
TEST(ScrollSystems, PagesOfTwoGesturesReadInOneFrameAreAskedForInTheirOwnRows) {
  struct Case {
    const char* name;
    std::vector<LateFrame> frames;
    std::vector<int> rows;  // the display of each page asked for, in order
  };
  const Event down1 = Event::TouchpadDown{kOnFirst}, down2 = Event::TouchpadDown{kOnBeside}, up = Event::TouchpadUp{};
  const Event page = swipe(0.0, 3, 2.5);
  const Case cases[] = {
      {"display 1's page, its lift, display 2's gesture begun by a page",
       {{kOnBeside, {{1, down1}, {1, page}, {1, up}, {2, page}}}},
       {1, 2}},
      {"display 1's page, its lift, display 2's touch-down and page",
       {{kOnBeside, {{1, down1}, {1, page}, {1, up}, {2, down2}, {2, page}}}},
       {1, 2}},
      {"display 1's two pages, its lift, display 2's touch-down",
       {{kOnBeside, {{1, down1}, {1, page}, {1, page}, {1, up}, {2, down2}}}},
       {1, 1}},
      {"display 1's two pages, its lift, a touch-down there again",
       {{kOnFirst, {{1, down1}, {1, page}, {1, page}, {1, up}, {1, down1}}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDisplays two(options(true));
    run_late_frames(two, c.frames, 0);
    std::vector<int> rows;
    for (const PageFocusRequest& r : two.world.w.get_resource<Pages>()->taken)
      rows.push_back(r.row == two.beside ? 2 : r.row == two.world.strip ? 1 : 0);
    EXPECT_EQ(rows, c.rows);
  }
}

// Vertical swipes of two gestures read together switch each gesture's row: display 1's, the
// active row, by the row command; display 2's by asking its row to switch. A gesture on another
// row may switch at once, without the pause one gesture needs to switch again; so may a vertical
// wheel tick, which switches the row under the pointer.
TEST(ScrollSystems, VerticalSwipesOfTwoGesturesReadTogetherSwitchTheirOwnRows) {
  struct Case {
    const char* name;
    std::vector<LateFrame> frames;
    std::size_t commands;  // switches of the active row
    bool beside_switched;
  };
  const Event down1 = Event::TouchpadDown{kOnFirst}, down2 = Event::TouchpadDown{kOnBeside}, up = Event::TouchpadUp{};
  const Event upward = Event::VerticalSwipe{0.5, 3};
  const Case cases[] = {
      {"both in one frame", {{kOnBeside, {{1, down1}, {1, upward}, {1, up}, {2, down2}, {2, upward}}}}, 1, true},
      {"display 2's in the next frame",
       {{kOnFirst, {{1, down1}, {1, upward}, {1, up}}}, {kOnBeside, {{2, down2}, {2, upward}}}},
       1,
       true},
      {"a wheel tick over display 2 after display 1's swipe",
       {{kOnBeside, {{1, down1}, {1, upward}, {1, up}, {2, Event::VerticalScrollTick{1.0}}}}},
       1,
       true},
      {"one swipe switches once",
       {{kOnFirst, {{1, down1}, {1, upward}}}, {kOnBeside, {{1, upward}, {1, up}}}},
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDisplays two(options());
    run_late_frames(two, c.frames, 0);
    EXPECT_EQ(two.world.sent().size(), c.commands);
    EXPECT_EQ(two.world.w.has<workspace::SwitchRowMarker>(two.beside), c.beside_switched);
  }
}

// With window steps, a wheel tick moves the focus one column in its run's row and slides no strip:
// over the active row by the focus command, east for a movement to the right, west for one to the
// left or with the reversed direction; over display 2's row by a step asked for in that row.
TEST(ScrollSystems, AWheelStepMovesTheFocusInTheWheelRunsRow) {
  using config::swipe::SwipeGestureDirection;
  struct Case {
    const char* name;
    SwipeGestureDirection direction;
    macos::cg::Point pointer;
    double delta;
    std::optional<Direction::Kind> command;  // a focus command
    std::optional<Direction::Kind> beside;   // a step in display 2's row
  };
  const Case cases[] = {
      {"to the right, over display 1", SwipeGestureDirection::Natural, kOnFirst, 1.0, Direction::East, std::nullopt},
      {"to the left, over display 1", SwipeGestureDirection::Natural, kOnFirst, -1.0, Direction::West, std::nullopt},
      {"reversed, over display 1", SwipeGestureDirection::Reversed, kOnFirst, 1.0, Direction::West, std::nullopt},
      {"to the right, over display 2", SwipeGestureDirection::Natural, kOnBeside, 1.0, std::nullopt, Direction::East},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDisplays two(window_steps(c.direction));
    two.pointer = c.pointer;
    two.world.input(Event::Scroll{c.delta});
    two.world.frame();
    std::optional<Direction::Kind> command;
    for (const Event& e : two.world.sent()) {
      const auto* sent = std::get_if<Event::Command>(&e.value);
      ASSERT_NE(sent, nullptr);
      const auto& op = std::get<Command::Window>(sent->command.value).operation;
      command = std::get<Operation::Focus>(op.value).direction.kind();
    }
    EXPECT_EQ(command, c.command);
    const auto& taken = two.world.w.get_resource<RowSteps>()->taken;
    ASSERT_EQ(taken.size(), c.beside ? 1u : 0u);
    if (c.beside) {
      EXPECT_EQ(taken.front().row, two.beside);
      EXPECT_EQ(taken.front().direction.kind(), *c.beside);
    }
    EXPECT_EQ(two.world.x(), 0);
    EXPECT_EQ(two.world.w.get<Position>(two.beside)->x, 1000);
  }
}

// Paging and vertical swipes act on the gesture's row too: a page request names the row of the
// display the fingers touched on; a vertical swipe switches the active row by the row command, and
// asks the row of another display to switch there.
TEST(ScrollSystems, PagingAndVerticalSwipesActOnTheGesturesRow) {
  for (const bool on_beside : {false, true}) {
    SCOPED_TRACE(on_beside ? "on display 2" : "on display 1");
    ScrollWorld world(options(true));
    auto os = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    const macos::cg::Point touched = on_beside ? macos::cg::Point{1500, 400} : macos::cg::Point{500, 400};
    ON_CALL(*os, cursor_position()).WillByDefault(::testing::Return(touched));
    ON_CALL(*os, active_display_space(::testing::_)).WillByDefault([](manager::DisplayId id) {
      return Result<manager::SpaceId>(id == 2 ? 2 : 1);
    });
    world.w.insert_resource(manager::WindowManager(std::move(os)));
    const world::Entity beside = world.add_display_beside();
    const world::Entity row = on_beside ? beside : world.strip;
    world.w.insert(row, Scrolling{});
    world.input(Event::TouchpadDown{});
    world.input(swipe(0.0, 3, 2.5));
    world.frame();
    world.frame();
    EXPECT_FALSE(world.w.has<Scrolling>(row)) << "a paging swipe stops free sliding";
    const auto& taken = world.w.get_resource<Pages>()->taken;
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front().row, row);
    world.input(Event::TouchpadUp{});
    world.frame_after(200ms);
    (void)world.sent();

    world.input(Event::TouchpadDown{});
    world.input(Event::VerticalSwipe{0.5, 3});
    world.frame();
    const std::vector<Event> sent = world.sent();
    EXPECT_EQ(sent.size(), on_beside ? 0u : 1u) << "the row command";
    const auto* asked = world.w.get<workspace::SwitchRowMarker>(beside);
    ASSERT_EQ(asked != nullptr, on_beside);
    if (asked) {
      EXPECT_EQ(asked->direction, Direction(Direction::North));
    }
  }
}

TEST(ScrollSystems, PagingRequestsOnePageAFrame) {
  ScrollWorld world(options(true));
  const PageGestureState& state = *world.w.get_resource<PageGestureState>();
  world.w.insert(world.strip, Scrolling{});

  world.input(swipe(0.0, 3, 4.5));
  world.frame();
  const std::uint64_t serial = state.serial;
  EXPECT_EQ(world.scrolling(), nullptr) << "a paging swipe stops free sliding";
  world.frame();
  world.frame();
  const auto& taken = world.w.get_resource<Pages>()->taken;
  ASSERT_EQ(taken.size(), 2u);
  for (const PageFocusRequest& r : taken) {
    EXPECT_EQ(r.direction, Direction(Direction::East));
    EXPECT_EQ(r.serial, serial);
  }
  EXPECT_DOUBLE_EQ(state.travel_cm, 0.5);

  // Another finger count in the middle of the gesture drops the queued pages.
  world.input(swipe(0.0, 3, 5.0));
  world.input(swipe(0.0, 4, 0.0));
  world.frame();
  world.frame();
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_TRUE(state.queue.empty());
  EXPECT_GT(state.serial, serial);
}

TEST(ScrollSystems, VerticalInputSwitchesRows) {
  ScrollWorld world(options());
  const auto rows = [&] {
    std::vector<Direction::Kind> out;
    for (const Event& e : world.sent()) {
      const auto& command = std::get<Event::Command>(e.value).command;
      const auto& op = std::get<Command::Window>(command.value).operation;
      out.push_back(std::get<Operation::Virtual>(op.value).direction.kind());
    }
    return out;
  };
  world.input(Event::VerticalSwipe{0.2, 3});
  world.frame();
  EXPECT_TRUE(rows().empty());
  world.input(Event::VerticalSwipe{0.25, 3});
  world.frame();
  EXPECT_EQ(rows(), std::vector<Direction::Kind>{Direction::North});
  // The same swipe goes on: no second switch. Wheel ticks switch every time regardless.
  world.input(Event::VerticalSwipe{0.9, 3});
  world.input(Event::VerticalScrollTick{1.0});
  world.input(Event::VerticalScrollTick{-1.0});
  world.frame();
  EXPECT_EQ(rows(), (std::vector<Direction::Kind>{Direction::North, Direction::South}));
}

}  // namespace
}  // namespace drovik::ecs::scroll::scroll_systems_test
