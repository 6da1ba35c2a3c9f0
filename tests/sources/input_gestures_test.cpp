// Trackpad gestures and the scroll wheel through a real tap on the simulated desktop: which
// gesture and wheel events are swallowed and what they send, on the desktop's manual clock.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input_fixture.h"
#include "log/setup.h"
#include "macos/appkit.h"
#include "macos/sim/calls.h"

namespace drovik::platform::input::input_gestures_test {
namespace {

namespace appkit = macos::appkit;
using macos::sim::Call;
using macos::sim::Fault;
using macos::sim::InputFate;
using testing::InputTap;
using namespace std::chrono_literals;

// Fingers of one gesture event: finger i at (x + dx[i], y + dy[i]).
struct Fingers {
  std::vector<std::int64_t> ids;
  double x = 0.5;
  double y = 0.5;
  double width = 400;
  appkit::TouchPhase phase = appkit::touch_phase_moved;

  std::vector<appkit::Touch> touches() const {
    std::vector<appkit::Touch> out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      appkit::Touch& t = out.emplace_back();
      t.identity = macos::cf::Value::integer(ids[i]);
      t.normalized_position = {x, y + 0.1 * static_cast<double>(i)};
      t.device_size = {width, 300};
      t.phase = phase;
    }
    return out;
  }
};

std::vector<std::int64_t> ids(std::int64_t n, std::int64_t first = 1) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = 0; i < n; ++i) out.push_back(first + i);
  return out;
}

class Gestures : public InputTap {
 protected:
  // One gesture event; its outcome.
  std::string gesture(const Fingers& f, appkit::EventPhase phase = appkit::event_phase_changed) {
    desktop->gesture(phase, f.touches());
    return outcome();
  }
  std::string land(Fingers f) {
    f.phase = appkit::touch_phase_began;
    return gesture(f, appkit::event_phase_began);
  }
  std::string lift(Fingers f) {
    f.phase = appkit::touch_phase_ended;
    return gesture(f, appkit::event_phase_ended);
  }
};

TEST_F(Gestures, SwipesNeedTheConfiguredFingersOfAtLeastThree) {
  for (const char* toml : {"", "[swipe.gesture]\nfingers_count = 2\n", "[options]\nswipe_gesture_fingers = 1\n"}) {
    start(toml);
    desktop->swipe(3, 0.3, 3, 400);
    desktop->swipe(2, 0.3, 3, 400);
    EXPECT_EQ(outcome(), "delivered delivered delivered delivered delivered delivered delivered delivered delivered "
                         "delivered")
        << toml;
    guard.reset();
  }
}

TEST_F(Gestures, AThreeFingerSwipeFramedByTouchDownAndUp) {
  start("[swipe.gesture]\nfingers_count = 3\n");
  Fingers f{ids(3)};
  EXPECT_EQ(land(f), "swallowed | TouchpadDown");
  // Each finger 0.01 of the width to the right on a 400-point trackpad.
  f.x += 0.01;
  EXPECT_EQ(gesture(f), "swallowed | Swipe -0.0300 3 -0.1411");
  f.x -= 0.02;
  EXPECT_EQ(gesture(f), "swallowed | Swipe 0.0600 3 0.2822");
  // The lift goes on to the applications, whatever the count.
  EXPECT_EQ(lift(Fingers{ids(2)}), "delivered | TouchpadUp");
  f.phase = appkit::touch_phase_cancelled;
  EXPECT_EQ(gesture(f, appkit::event_phase_cancelled), "delivered | TouchpadUp");
}

TEST_F(Gestures, AFingerLiftedMidGestureStartsTheCountAfresh) {
  start("[swipe.gesture]\nfingers_count = 4\n");
  Fingers four{ids(4)};
  EXPECT_EQ(land(four), "swallowed | TouchpadDown");
  four.x += 0.01;
  EXPECT_EQ(gesture(four), "swallowed | Swipe -0.0400 4 -0.1411");
  EXPECT_EQ(gesture(Fingers{ids(3), four.x}), "delivered");
  // Four again: only stored, then a swipe from there.
  four.x += 0.01;
  EXPECT_EQ(gesture(four), "swallowed");
  four.x += 0.01;
  EXPECT_EQ(gesture(four), "swallowed | Swipe -0.0400 4 -0.1411");
  // A landing finger among four stores afresh and says so.
  Fingers landing = four;
  landing.ids.back() = 99;
  EXPECT_EQ(gesture(Fingers{ids(3), four.x}), "delivered");
  EXPECT_EQ(land(landing), "swallowed | TouchpadDown");
  // A stranger among the four (no stored partner) is stored, not measured.
  Fingers stranger = landing;
  stranger.ids.front() = 77;
  stranger.x += 0.01;
  EXPECT_EQ(gesture(stranger), "swallowed");
  stranger.x += 0.01;
  EXPECT_EQ(gesture(stranger), "swallowed | Swipe -0.0400 4 -0.1411");
}

TEST_F(Gestures, SmallMovesAccumulateAgainstTheOlderSamples) {
  start("[swipe.gesture]\nfingers_count = 3\n");
  Fingers f{ids(3)};
  land(f);
  f.x += 0.0003;
  EXPECT_EQ(gesture(f), "swallowed");
  f.x += 0.0003;
  EXPECT_EQ(gesture(f), "swallowed | Swipe -0.0018 3 -0.0085");
}

// Gesture events that the tap gets to late and together: each swipe step carries the time it
// took by the events' own time stamps, also one measured against older samples.
TEST_F(Gestures, ASwipeStepTakesItsTimeFromTheEventsStamps) {
  start("[swipe.gesture]\nfingers_count = 3\n");
  Fingers f{ids(3)};
  f.phase = appkit::touch_phase_began;
  desktop->gesture(appkit::event_phase_began, f.touches());
  f.phase = appkit::touch_phase_moved;
  for (const auto& [gap, dx] : {std::pair{8ms, 0.01}, {5ms, 0.01}, {12ms, 0.01}, {4ms, 0.0001}, {6ms, 0.01}}) {
    desktop->advance_clock(gap);
    f.x += dx;
    desktop->gesture(appkit::event_phase_changed, f.touches());
  }
  pump();
  std::vector<double> elapsed;
  while (auto e = receiver->try_recv())
    if (const auto* swipe = e->get_if<events::Event::Swipe>()) elapsed.push_back(swipe->elapsed);
  EXPECT_THAT(elapsed, ::testing::ElementsAre(::testing::DoubleNear(0.008, 1e-9), ::testing::DoubleNear(0.005, 1e-9),
                                              ::testing::DoubleNear(0.012, 1e-9), ::testing::DoubleNear(0.010, 1e-9)));
}

TEST_F(Gestures, WithoutADeviceWidthTheDistanceIsZeroAndWarnedOncePerGesture) {
  start("[swipe.gesture]\nfingers_count = 3\n");
  log::Capture capture(*log::Filter::parse("drovik::platform::input=warn"));
  for (int gesture_count = 0; gesture_count < 2; ++gesture_count) {
    desktop->swipe(3, 0.3, 3, 0);
    EXPECT_EQ(outcome(),
              "swallowed swallowed swallowed swallowed delivered | TouchpadDown | Swipe -0.3000 3 0.0000 | Swipe "
              "-0.3000 3 0.0000 | Swipe -0.3000 3 0.0000 | TouchpadUp");
  }
  const std::string text = capture.text();
  std::size_t warnings = 0;
  for (auto at = text.find("trackpad did not provide a valid device size for paging"); at != std::string::npos;
       at = text.find("trackpad did not provide a valid device size for paging", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u) << text;
}

TEST_F(Gestures, VerticalSwipesSwitchRowsUnlessDisabled) {
  struct Case {
    const char* toml;
    const char* up;
    const char* then_sideways;
  };
  const Case cases[] = {
      {"[swipe.gesture]\nfingers_count = 3\n", "swallowed | VerticalSwipe -0.0600 3",
       "swallowed | Swipe -0.0300 3 -0.1411"},
      // Passed on, but the samples still move: the next sideways step measures from here.
      {"[swipe.gesture]\nfingers_count = 3\nvertical = false\n", "delivered", "swallowed | Swipe -0.0300 3 -0.1411"},
  };
  for (const Case& c : cases) {
    start(c.toml);
    Fingers f{ids(3)};
    land(f);
    f.y += 0.02;
    EXPECT_EQ(gesture(f), c.up) << c.toml;
    f.x += 0.01;
    EXPECT_EQ(gesture(f), c.then_sideways) << c.toml;
    guard.reset();
  }
}

TEST_F(Gestures, AnEventThatDoesNotConvertGoesOn) {
  start("[swipe.gesture]\nfingers_count = 3\n");
  desktop->inject_fault(Call::EventWithCgEvent, Fault::null().once());
  log::Capture capture(*log::Filter::parse("drovik::platform::input=error"));
  EXPECT_EQ(land(Fingers{ids(3)}), "delivered");
  EXPECT_NE(capture.text().find("drovik::platform::input::InputHandler::handle_swipe: Unable to convert CGEvent to "
                                "NSEvent"),
            std::string::npos)
      << capture.text();
}

// ---- The wheel

constexpr std::uint64_t kGestureLeftOption = 0x80020;

TEST_F(InputTap, WheelModifiersDecideWhatTheWheelMoves) {
  struct Case {
    const char* name;
    const char* toml;
    double dx;
    double dy;
    std::uint64_t flags;
    const char* outcome;
  };
  const char* vertical = "[swipe.scroll]\nmodifier = \"alt\"\nvertical_modifier = \"shift\"\n";
  const Case cases[] = {
      {"option slides the strip", "", 0, 1.5, kGestureLeftOption, "swallowed | Scroll 1.5"},
      {"no modifier goes on", "", 0, 1.5, 0, "delivered"},
      {"the horizontal axis first", "", 2, 1, kGestureLeftOption, "swallowed | Scroll 2"},
      {"quiet axes go on", "", 0.001, -0.001, kGestureLeftOption, "delivered"},
      {"option and shift switch rows", vertical, 0, 1.5, kGestureLeftOption | 0x20000 | 0x2, "swallowed | VerticalScrollTick 1.5"},
      {"option alone still slides", vertical, 0, 1.5, kGestureLeftOption, "swallowed | Scroll 1.5"},
      {"shift alone goes on", vertical, 0, 1.5, 0x20000 | 0x2, "delivered"},
      {"the side-less flag satisfies alt", "", 0, 1, 0x80000, "swallowed | Scroll 1"},
      {"but not lalt", "[swipe.scroll]\nmodifier = \"lalt\"\n", 0, 1, 0x80000, "delivered"},
      {"nor ralt", "[swipe.scroll]\nmodifier = \"ralt\"\n", 0, 1, 0x80000, "delivered"},
      {"lalt with the left key", "[swipe.scroll]\nmodifier = \"lalt\"\n", 0, 1, kGestureLeftOption, "swallowed | Scroll 1"},
      {"the side-less shift flag completes shift", vertical, 0, 1, kGestureLeftOption | 0x20000,
       "swallowed | VerticalScrollTick 1"},
  };
  for (const Case& c : cases) {
    start(c.toml);
    desktop->scroll(c.dx, c.dy, c.flags);
    EXPECT_EQ(outcome(), c.outcome) << c.name;
    guard.reset();
  }
}

// A tick the tap takes carries where the pointer stood as the wheel turned: the world reads it
// later, maybe with the pointer on another display by then, and acts on the row shown there.
TEST_F(InputTap, AWheelTickCarriesWhereTheWheelTurned) {
  struct Case {
    const char* name;
    const char* toml;
    double dx, dy;
    std::uint64_t flags;
  };
  const Case cases[] = {
      {"a slide", "", 1, 0, kGestureLeftOption},
      {"a row switch", "[swipe.scroll]\nvertical_modifier = \"shift\"\n", 0, 1, kGestureLeftOption | 0x20000 | 0x2},
      {"a window step", "[swipe.scroll]\nwindow_step = true\n", 1, 0, kGestureLeftOption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.toml);
    desktop->move_pointer({1500, 300});
    outcome();
    desktop->scroll(c.dx, c.dy, c.flags);
    desktop->move_pointer({500, 300});
    pump();
    std::optional<macos::cg::Point> point;
    while (auto e = receiver->try_recv()) {
      if (const auto* tick = e->get_if<events::Event::Scroll>()) point = tick->point;
      if (const auto* tick = e->get_if<events::Event::VerticalScrollTick>()) point = tick->point;
    }
    ASSERT_TRUE(point);
    EXPECT_EQ(point->x, 1500);
    EXPECT_EQ(point->y, 300);
    desktop->clear_input_log();
    guard.reset();
  }
}

TEST_F(InputTap, TheWheelIsSwallowedForAWhileAfterASwipe) {
  start("[swipe.gesture]\nfingers_count = 3\n");
  desktop->swipe(3, 0.3, 1, 400);
  outcome();
  desktop->advance_clock(1100ms);
  desktop->scroll(0, 1, 0);
  EXPECT_EQ(outcome(), "swallowed");
  desktop->advance_clock(200ms);
  desktop->scroll(0, 1, 0);
  EXPECT_EQ(outcome(), "delivered");
  desktop->scroll(0, 1, kGestureLeftOption);
  EXPECT_EQ(outcome(), "swallowed | Scroll 1");
}

TEST_F(InputTap, WindowStepsMoveTheFocusOncePerNotch) {
  start("[swipe.scroll]\nwindow_step = true\n");
  // Ten notches in 100 ms one way: one step.
  for (int i = 0; i < 10; ++i) {
    desktop->scroll(0, 1, kGestureLeftOption);
    pump();
    desktop->advance_clock(10ms);
  }
  EXPECT_EQ(outcome(),
            "swallowed swallowed swallowed swallowed swallowed swallowed swallowed swallowed swallowed "
            "swallowed | Scroll 1");
  // The other way within the 180 ms: a step at once.
  desktop->scroll(-1, 0, kGestureLeftOption);
  EXPECT_EQ(outcome(), "swallowed | Scroll -1");
  desktop->advance_clock(179ms);
  desktop->scroll(-1, 0, kGestureLeftOption);
  EXPECT_EQ(outcome(), "swallowed");
  desktop->advance_clock(1ms);
  desktop->scroll(-1, 0, kGestureLeftOption);
  EXPECT_EQ(outcome(), "swallowed | Scroll -1");
  // Momentum after a flick: swallowed, no step.
  desktop->advance_clock(500ms);
  desktop->scroll(3, 0, kGestureLeftOption, 1);
  desktop->scroll(2, 0, kGestureLeftOption, 2);
  EXPECT_EQ(outcome(), "swallowed swallowed");
}

// The tap lets the notch through as it came; the world turns it into a step west
// (ScrollSystems.AWheelStepMovesTheFocusInTheWheelRunsRow).
TEST_F(InputTap, WindowStepsFollowAReversedSwipeDirection) {
  start("[swipe.scroll]\nwindow_step = true\n[swipe.gesture]\ndirection = \"Reversed\"\n");
  desktop->scroll(1, 0, kGestureLeftOption);
  EXPECT_EQ(outcome(), "swallowed | Scroll 1");
}

}  // namespace
}  // namespace drovik::platform::input::input_gestures_test
