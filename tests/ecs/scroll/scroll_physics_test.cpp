// The strip scrolling arithmetic, frame by frame.

#include "ecs/scroll/physics.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace drovik::ecs::scroll::scroll_physics_test {
namespace {

// Checks the arithmetic that turns a frame's swipe and wheel steps into a strip offset, calling
// the physics functions directly with plain numbers, so no world or clock is needed. The checks
// follow the path of a frame: steps are gathered in a SwipeFrame, which yields an offset step and
// a speed; the speed then decays, moves the offset, is joined by the snap pull, and the result is
// held between bounds until the strip may rest. Most tests are tables whose expected values are
// written as formulas, so a changed constant shows up in the row that uses it. NaN, zero and
// negative times recur because each function has its own answer to them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One input of a frame. A touch-down carries no distance, so its row may leave out the delta,
// which collect() then ignores.
struct FrameEvent {
  enum Kind { Swipe, Wheel, TouchDown } kind;
  double delta = 0;
};

// Feeds the events to a fresh frame in the order given. The order matters, because a touch-down
// discards only the offset gathered before it. The weight applies to wheel steps alone.
SwipeFrame collect(const std::vector<FrameEvent>& events, double weight) {
  SwipeFrame frame;
  for (const FrameEvent& e : events) {
    switch (e.kind) {
      case FrameEvent::Swipe: frame.swipe(e.delta); break;
      case FrameEvent::Wheel: frame.wheel(e.delta, weight); break;
      case FrameEvent::TouchDown: frame.touch_down(); break;
    }
  }
  return frame;
}

TEST(SwipeFrameTest, CollectsOffsetAndVelocityDeltasSeparately) {
  const double k = wheel_weight(0.35);
  // The weight is 0.025375 + 0.005 = 0.030375. It is pinned before the table uses it, where a
  // wheel step of 2.0 must move the offset by 0.06075.
  EXPECT_DOUBLE_EQ(k, 0.35 * 0.0725 + 0.005);
  struct Case {
    const char* name;
    std::vector<FrameEvent> events;
    double frame_delta, swipe_delta;
    bool swiped, moved, touched;
  };
  const Case cases[] = {
      {"nothing", {}, 0, 0, false, false, false},
      {"two swipes", {{FrameEvent::Swipe, 0.1}, {FrameEvent::Swipe, 0.2}}, 0.3, 0.3, true, true, false},
      {"wheel is weighted and does not feed the velocity", {{FrameEvent::Wheel, 2.0}}, 2.0 * k, 0, false, true,
       false},
      // The touch-down drops what came before it from the offset but not from the velocity.
      {"touch-down mid-run",
       {{FrameEvent::Swipe, 0.5}, {FrameEvent::TouchDown}, {FrameEvent::Swipe, 0.1}},
       0.1, 0.6, true, true, true},
      {"touch-down alone", {{FrameEvent::TouchDown}}, 0, 0, false, false, true},
      {"non-finite steps move nothing",
       {{FrameEvent::Swipe, kNaN}, {FrameEvent::Swipe, 0.1}, {FrameEvent::Wheel, kInf}},
       0.1, 0.1, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SwipeFrame f = collect(c.events, k);
    // A tolerance is needed because sums such as 0.1 + 0.2 are not exactly 0.3 in binary.
    EXPECT_NEAR(f.frame_delta, c.frame_delta, 1e-12);
    EXPECT_NEAR(f.swipe_delta, c.swipe_delta, 1e-12);
    EXPECT_EQ(f.swiped, c.swiped);
    EXPECT_EQ(f.moved, c.moved);
    EXPECT_EQ(f.touched, c.touched);
  }
}

TEST(SwipeFrameTest, VelocityAndOffsetStep) {
  SwipeFrame swipe;
  swipe.swipe(0.1);
  // 0.35 * 0.1 * 1728 = 60.48 px, against the natural direction.
  EXPECT_NEAR(swipe_offset_step(swipe, 0.35, 1728, direction_sign(false)), -60.48, 1e-9);
  // The flag flips only the sign; the distance stays the same.
  EXPECT_NEAR(swipe_offset_step(swipe, 0.35, 1728, direction_sign(true)), 60.48, 1e-9);

  struct Case {
    const char* name;
    double delta;
    double dt;
    // Empty means there is no earlier speed to blend with. A stored 0.0 is a speed and still
    // blends, so 3.5 becomes 0.3 * 3.5 = 1.05.
    std::optional<double> previous;
    double velocity;
  };
  // The rows that fall back to 1 ms use a step of 0.01, giving a speed of 3.5. A step of 0.1 would
  // give 35 and run into the upper limit on the speed, hiding the fallback.
  const Case cases[] = {
      {"plain", 0.1, 0.016, std::nullopt, 0.35 * 0.1 / 0.016},
      {"dt of 0 counts as 1 ms", 0.01, 0.0, std::nullopt, 0.35 * 0.01 / 0.001},
      {"NaN dt counts as 1 ms", 0.01, kNaN, std::nullopt, 0.35 * 0.01 / 0.001},
      {"negative dt counts as 1 ms", 0.01, -1.0, std::nullopt, 0.35 * 0.01 / 0.001},
      {"blends 0.3 new with 0.7 old", 0.1, 0.01, 2.0, 0.3 * 3.5 + 0.7 * 2.0},
      {"blend after a touch-down zeroed it", 0.1, 0.01, 0.0, 0.3 * 3.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwipeFrame frame;
    frame.swipe(c.delta);
    EXPECT_NEAR(swipe_velocity(frame, 0.35, c.dt, c.previous, 3), c.velocity, 1e-9);
  }

  SwipeFrame wheel;
  wheel.wheel(3.0, wheel_weight(0.35));
  // The previous speed of 5.0 must not leak through either: blending it would leave 0.7 * 5.0 =
  // 3.5 and start a coast.
  EXPECT_EQ(swipe_velocity(wheel, 0.35, 0.016, 5.0, 3), 0.0) << "wheel scrolling never coasts";
}

// The speed of a frame's swipe steps is the distance over the time they took by their events'
// own time stamps, whenever the frame ran; it never passes a flick's, three fingers each a dozen
// trackpad widths a second.
TEST(SwipeFrameTest, TheSpeedIsTheStepsOwnAndAtMostAFlicks) {
  // The elapsed time is in seconds and belongs to this step alone; 0 stands for a step without a
  // time stamp.
  struct Step {
    double delta, elapsed;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    double dt;
    double velocity;
  };
  // The steps add up to 1.2 in 0.12 s, a speed of 3.5. Dividing by the 3 ms frame instead would
  // give 140.
  const std::vector<Step> burst(20, Step{0.06, 0.006});
  // The limit is 12.6 and holds for the magnitude, so a fast swipe the other way ends at -12.6.
  const double flick = 0.35 * 12 * 3;
  // One unstamped step makes the whole frame fall back to the frame's time: 0.2 over 0.02 s gives
  // 3.5, although the other step's 16 ms are known.
  const Case cases[] = {
      {"twenty steps 6 ms apart, handled 3 ms after the last frame", burst, 0.003, 0.35 * 1.2 / 0.12},
      {"the same steps handled a frame later", burst, 0.5, 0.35 * 1.2 / 0.12},
      {"one step over its own 16 ms", {{0.1, 0.016}}, 0.004, 0.35 * 0.1 / 0.016},
      {"a step without a time stamp: the frame's time", {{0.1, 0.016}, {0.1, 0}}, 0.02, 0.35 * 0.2 / 0.02},
      {"untimed steps in a 3 ms frame: a flick's", std::vector<Step>(20, Step{0.06, 0}), 0.003, flick},
      {"stamps 1 ms apart: a flick's", std::vector<Step>(4, Step{-0.3, 0.001}), 0.016, -flick},
      {"a non-finite time counts as none", {{0.1, kNaN}}, 0.02, 0.35 * 0.1 / 0.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwipeFrame frame;
    for (const Step& s : c.steps) frame.swipe(s.delta, s.elapsed);
    EXPECT_NEAR(swipe_velocity(frame, 0.35, c.dt, std::nullopt, 3), c.velocity, 1e-9);
  }
}

TEST(ScrollPhysicsTest, InertiaDecaysAndStops) {
  struct Case {
    const char* name;
    double velocity, dt, expected;
  };
  // The stop threshold is tested on the incoming speed, before the time is looked at, which is why
  // a NaN time still yields 0 for -0.0005. The decayed result is not tested: after 10 s it is
  // about 8.5e-18 rather than 0, and only a further call would stop it.
  const Case cases[] = {
      {"decays exponentially", 2.0, 0.016, 2.0 * std::exp(-4.0 * 0.016)},
      {"negative velocity too", -2.0, 0.5, -2.0 * std::exp(-2.0)},
      {"at most 0.001 stops", 0.001, 0.016, 0.0},
      {"stops whatever dt is", -0.0005, kNaN, 0.0},
      {"dt of 0 keeps the speed", 2.0, 0.0, 2.0},
      {"NaN dt keeps the speed", 2.0, kNaN, 2.0},
      {"negative dt never speeds up", 2.0, -1.0, 2.0},
      {"dt is not capped", 2.0, 10.0, 2.0 * std::exp(-40.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is relative, so the tiny result of the 10 s row is told apart from 0; a fixed
    // tolerance of 1e-9 would accept either.
    EXPECT_DOUBLE_EQ(decay_velocity(c.velocity, 4.0, c.dt), c.expected);
  }
}

TEST(ScrollPhysicsTest, SnapPullsTowardTheNearestCentredColumn) {
  // Centre 720; columns of 600 px at 0 and 600 centre at offsets 420 and -180.
  const std::vector<SnapColumn> columns{{0, 300}, {600, 300}};
  // The error is the offset minus the nearest centring offset, and each column gives its left edge
  // and half its width. The first centres at 720 - 0 - 300 = 420, so an offset of 400 is off by
  // -20.
  EXPECT_DOUBLE_EQ(snap_error(400, 720, columns), -20.0);
  EXPECT_DOUBLE_EQ(snap_error(-150, 720, columns), 30.0);
  // Halfway between both centred offsets: the left column wins the tie.
  EXPECT_DOUBLE_EQ(snap_error(120, 720, columns), 120.0 - 420.0);
  // Without columns there is nothing to snap to, and an error of 0 leaves the offset alone.
  EXPECT_DOUBLE_EQ(snap_error(120, 720, {}), 0.0);

  const double reach = 0.45 * 1440;
  struct Case {
    const char* name;
    double error, dt, offset;
  };
  // The share pulled is 10 * dt, held to at most 1: 0.016 s takes 16 of 100, while 0.5 s would
  // take five times the error and overshoot. The reach is 648 px and exclusive, so 647 is pulled
  // and 648 is not.
  const Case cases[] = {
      {"a frame pulls 10 * dt of the error", 100, 0.016, 100 - 16},
      {"at most the whole error", 100, 0.5, 0},
      {"NaN dt pulls the whole error", 100, kNaN, 0},
      {"dt of 0 does not pull", 100, 0.0, 100},
      {"just inside the reach", reach - 1, 1.0, 100 - (reach - 1)},
      {"exactly the reach is not pulled", reach, 1.0, 100},
      {"beyond the reach, either side", -reach - 1, 1.0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(apply_snap(100, c.error, reach, c.dt), c.offset, 1e-9);
  }
}

TEST(ScrollPhysicsTest, IntegratorCapsTheFrameTime) {
  const double s = direction_sign(false);
  struct Case {
    const char* name;
    double velocity, dt, offset;
  };
  // Speed is in widths per second, so 1.0 over 0.01 s on 1000 px moves 10 px. A NaN time takes the
  // cap of 1/30 s, but a negative one counts as no time. The crawl would move 0.001 px, which the
  // tolerance would notice, so it must be dropped outright.
  const Case cases[] = {
      {"natural: positive velocity lowers the offset", 1.0, 0.01, 100 - 0.01 * 1000},
      {"dt capped at 1/30", 1.0, 0.5, 100 - 1000.0 / 30},
      {"NaN dt counts as 1/30", 1.0, kNaN, 100 - 1000.0 / 30},
      {"negative dt moves nothing", 1.0, -0.5, 100},
      {"a crawl does not move", 0.0001, 0.01, 100},
      {"NaN velocity does not move", kNaN, 0.01, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(integrate_offset(100, c.velocity, s, c.dt, 1000), c.offset, 1e-9);
  }
  EXPECT_NEAR(integrate_offset(100, 1.0, direction_sign(true), 0.01, 1000), 110, 1e-9);
}

TEST(ScrollPhysicsTest, ConstraintsKeepTheStripBetweenItsEnds) {
  // Usable area from 0 to 1000.
  struct Case {
    const char* name;
    // Given by position: the usable area's left and right edges, the last column's left edge and
    // width, then the first column's width, empty for a strip of one column.
    StripEnds ends;
    bool continuous;
    OffsetBounds bounds;
  };
  // Continuous bounds run from left edge - last column's position to right edge - first column's
  // width: 0 - 1800 and 1000 - 600. Strict ones compare the strip's whole width with the area:
  // 1800 + 600 = 2400 exceeds 1000 by 1400, hence -1400 to 0.
  const Case cases[] = {
      {"continuous: last column at the left edge, first column alone at the right edge",
       {0, 1000, 1800, 600, 600}, true, {-1800, 400}},
      {"continuous with one column uses the strict bounds", {0, 1000, 0, 600, std::nullopt}, true, {0, 400}},
      {"strict, narrower than the usable area stays inside it", {0, 1000, 300, 400, 300}, false, {0, 300}},
      {"strict, exactly as wide", {0, 1000, 500, 500, 500}, false, {0, 0}},
      {"strict, wider leaves no gap", {0, 1000, 1800, 600, 600}, false, {-1400, 0}},
      {"offset usable area", {100, 1100, 1800, 600, 600}, false, {-1300, 100}},
      {"extreme positions saturate",
       {std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::max(), 10, 5}, true,
       {std::numeric_limits<std::int32_t>::min(), -5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OffsetBounds b = offset_bounds(c.ends, c.continuous);
    EXPECT_EQ(b.lo, c.bounds.lo);
    EXPECT_EQ(b.hi, c.bounds.hi);
  }
}

TEST(ScrollPhysicsTest, ClampRoundsAndHoldsTheOffset) {
  struct Case {
    const char* name;
    double offset;
    OffsetBounds bounds;
    std::int32_t expected;
  };
  // Rounding comes with saturation, since converting 1e300 straight to an integer is undefined in
  // C++. NaN becomes 0 before the bounds apply, so bounds of 10 to 100 turn it into 10. With
  // inverted bounds the lower one is tested first, an input for which std::clamp has no defined
  // result.
  const Case cases[] = {
      {"inside, rounded half away from zero", -10.5, {-100, 100}, -11},
      {"fraction below half dropped", 10.49, {-100, 100}, 10},
      {"below", -150.2, {-100, 100}, -100},
      {"above", 150.7, {-100, 100}, 100},
      {"NaN counts as 0", kNaN, {-100, 100}, 0},
      {"NaN outside the bounds still lands on them", kNaN, {10, 100}, 10},
      {"huge saturates then clamps", 1e300, {-100, 100}, 100},
      {"inverted bounds: below lo", -50, {100, -100}, 100},
      {"inverted bounds: otherwise hi", 150, {100, -100}, -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clamp_viewport_offset(c.offset, c.bounds), c.expected);
  }
}

TEST(ScrollPhysicsTest, RestsUnderFivePixelsPerFrameOrRefresh) {
  struct Case {
    const char* name;
    double velocity, dt;
    bool rests;
    // Seconds between display refreshes; 0, the default, means not known, and the frame's own time
    // then counts alone.
    double refresh = 0;
  };
  // Full width 1280 and 1/32 s frames: 5 px a frame is a speed of exactly 0.125.
  const Case cases[] = {
      {"just under", 0.1249, 1.0 / 32, true},
      {"exactly five pixels moves on", 0.125, 1.0 / 32, false},
      {"at rest under the fingers", 0.0, 1.0 / 32, true},
      {"long frames are capped at 1/30", 0.1, 1.0, true},
      {"NaN dt counts as 1/30", 0.2, kNaN, false},
      {"NaN velocity rests", kNaN, 1.0 / 32, true},
      // A frame run 1 ms after the one before, with refreshes 1/32 s apart, counts as a refresh.
      {"an early frame moves on at five pixels a refresh", 0.125, 0.001, false, 1.0 / 32},
      {"an early frame rests under five pixels a refresh", 0.1249, 0.001, true, 1.0 / 32},
      {"an early frame without a known refresh rests", 0.125, 0.001, true},
      {"a frame longer than the refresh counts whole", 0.12, 1.0 / 30, false, 1.0 / 60},
      {"a refresh longer than 1/30 is capped", 0.1, 0.001, true, 1.0},
      {"a NaN refresh is not known", 0.125, 0.001, true, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The time that counts is the longer of frame and refresh, capped at 1/30 s. At 0.12 over 1/30
    // s the strip moves 5.12 px and goes on, where a refresh of 1/60 s alone would give 2.56 and
    // rest.
    EXPECT_EQ(comes_to_rest(c.velocity, c.dt, 1280, c.refresh), c.rests);
  }
}

}  // namespace
}  // namespace drovik::ecs::scroll::scroll_physics_test
