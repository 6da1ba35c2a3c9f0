// Moves and resizes toward their targets: the spring's maths pinned by a recorded trace, its
// substeps, resets and rounding, the resize approach, and the two systems in a world (jumps by
// default, the spring's first frame at rest, a resize at speed 0 that still arrives).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "ecs/frames/animation.h"
#include "ecs/frame_world.h"
#include "source_paths.h"

namespace drovik::ecs::systems::frame_animation_test {
namespace {

using namespace std::chrono_literals;
using testing::FrameWorld;

std::string golden(const std::string& name) {
  std::ifstream in(std::string(DROVIK_SOURCE_DIR) + "/tests/golden/ecs/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Speed 20 (a period of 0.21 s) from 0 to 500 at 60 frames a second, step by step until arrival.
// Floats print in their shortest exact form, so the trace pins every bit.
TEST(FrameAnimation, SpringTraceToArrival) {
  const SpringConstants constants = spring_constants(20.0);
  const Substeps substeps = spring_substeps(1.0 / 60.0);
  Spring spring{{0, 0}, {0, 0}};
  IVec2 position{0, 0};
  std::string trace;
  for (int frame = 1; frame <= 200; ++frame) {
    const SpringStep step = step_spring(spring, position, {500, 0}, constants, substeps);
    spring = step.spring;
    position = step.position;
    trace += fmt::format("{:3} s {} v {} x {}{}\n", frame, spring.position.x, spring.velocity.x, position.x,
                         step.arrived ? " arrived" : "");
    if (step.arrived) break;
  }
  EXPECT_EQ(trace, golden("spring_trace.txt"));
}

TEST(FrameAnimation, SpringConstantsFollowTheClampedPeriod) {
  struct Case {
    double speed;
    double period;
  };
  for (const Case c : {Case{0.0, 0.8}, Case{5.25, 0.8}, Case{20.0, 0.21}, Case{42.0, 0.1}, Case{999.0, 0.1}}) {
    const float omega = 6.2831855f / static_cast<float>(c.period);
    const SpringConstants k = spring_constants(c.speed);
    EXPECT_EQ(k.stiffness, omega * omega) << c.speed;
    EXPECT_EQ(k.damping, 1.64f * omega) << c.speed;
  }
}

TEST(FrameAnimation, FrameGapsSplitIntoBoundedSubsteps) {
  struct Case {
    double gap;
    std::uint32_t count;
    float step;
  };
  const float capped = static_cast<float>(1.0 / 30.0);
  for (const Case c : {Case{0.5, 9, capped / 9.0f}, Case{0.002, 1, 0.002f}, Case{1.0 / 60.0, 5, static_cast<float>(1.0 / 60.0) / 5.0f},
                       Case{0.0, 1, 0.0f}}) {
    const Substeps s = spring_substeps(c.gap);
    EXPECT_EQ(s.count, c.count) << c.gap;
    EXPECT_EQ(s.step, c.step) << c.gap;
  }
}

TEST(FrameAnimation, SpringResetsOnlyWhenMovedMoreThanTwoPixels) {
  const SpringConstants constants = spring_constants(20.0);
  const Substeps substeps = spring_substeps(1.0 / 60.0);
  const Spring moving{{100, 0}, {300, 0}};
  // Moved 50 px by something else: the spring starts again from there, at rest.
  EXPECT_EQ(step_spring(moving, {150, 0}, {500, 0}, constants, substeps).spring.position,
            step_spring(Spring{{150, 0}, {0, 0}}, {150, 0}, {500, 0}, constants, substeps).spring.position);
  // Within 2 px the spring goes on as if nothing happened.
  EXPECT_EQ(step_spring(moving, {102, 0}, {500, 0}, constants, substeps).spring.position,
            step_spring(moving, {100, 0}, {500, 0}, constants, substeps).spring.position);
}

TEST(FrameAnimation, SpringPositionsRoundHalvesAwayFromZero) {
  // No force and no velocity: the spring stays where it is, short of its far target.
  const SpringStep step = step_spring(Spring{{10.5f, -10.5f}, {0, 0}}, {10, -10}, {300, 300}, SpringConstants{},
                                      spring_substeps(1.0 / 60.0));
  EXPECT_FALSE(step.arrived);
  EXPECT_EQ(step.position, (IVec2{11, -11}));
}

TEST(FrameAnimation, ResizeApproachSnapsWithinFivePixelsAndNeverStalls) {
  struct Case {
    IVec2 current;
    IVec2 target;
    float alpha;
    IVec2 size;
    bool arrived;
  };
  for (const Case c : {
           Case{{995, 600}, {1000, 600}, 0.1f, {1000, 600}, true},
           Case{{996, 597}, {1000, 600}, 0.0f, {1000, 600}, true},
           Case{{800, 600}, {1000, 600}, 0.5f, {900, 600}, false},
           Case{{1000, 600}, {800, 400}, 0.25f, {950, 550}, false},
           // Rounding would keep the size where it is: it gains a pixel per axis instead.
           Case{{980, 620}, {1000, 600}, 0.01f, {981, 619}, false},
       }) {
    const ResizeStep step = step_resize(c.current, c.target, c.alpha);
    EXPECT_EQ(step.size, c.size);
    EXPECT_EQ(step.arrived, c.arrived);
  }
  // Speed 0 moves as speed 1 does.
  EXPECT_EQ(resize_alpha(0.0, 1.0 / 60.0), resize_alpha(1.0, 1.0 / 60.0));
  EXPECT_GT(resize_alpha(0.0, 1.0 / 60.0), 0.0f);
  EXPECT_EQ(resize_alpha(1e9, 0.5), 1.0f);
}

// The pixel a stalled resize gains comes once per 1/60 s of the frame clock, whatever the frames.
TEST(FrameAnimation, AStalledResizeGainsItsPixelOncePerSixtiethOfASecond) {
  struct Case {
    world::Duration elapsed;
    world::Duration delta;
    bool due;
  };
  for (const Case c : {
           Case{1s, 16'666'667ns, true},            // a frame at 60 Hz
           Case{1s + 16ms, 40ms, true},             // a slow frame
           Case{1s + 2ms, 1ms, false},              // a quick frame inside a sixtieth
           Case{1s + 16'667'000ns, 1ms, true},      // a quick frame across its end
           Case{1s + 8'333'333ns, 8'333'333ns, false},  // at 120 Hz, one frame in two
           Case{1s + 17'000'000ns, 8'333'333ns, true},
       }) {
    EXPECT_EQ(resize_pixel_due(c.elapsed, c.delta), c.due) << c.elapsed.count() << " " << c.delta.count();
  }
  EXPECT_EQ(step_resize({980, 620}, {1000, 600}, 0.01f, false).size, (IVec2{980, 620}));
}

// How long a resize at the slowest speed takes from 800 to 1000 px wide when the frames come
// `period` apart, the stalled pixel given as the system gives it, or in every frame as before.
double resize_seconds_at(world::Duration period, bool pixel_every_frame = false) {
  IVec2 size{800, 600};
  world::Duration elapsed{};
  for (int frame = 0; frame < 1'000'000; ++frame) {
    elapsed += period;
    const double dt = std::chrono::duration<double>(period).count();
    const bool pixel = pixel_every_frame || resize_pixel_due(elapsed, period);
    const ResizeStep step = step_resize(size, {1000, 600}, resize_alpha(1.0, dt), pixel);
    size = step.size;
    if (step.arrived) return std::chrono::duration<double>(elapsed).count();
  }
  return -1;
}

// Frames so quick that rounding stalls the approach in every one of them move the resize by
// the stalled pixel alone: given once per frame it ended the resize in a blink, given once per
// sixtieth of a second the resize takes about as long as at 60 Hz.
TEST(FrameAnimation, QuickFramesNoLongerHurryASlowResize) {
  const double at_60hz = resize_seconds_at(16'666'667ns);
  ASSERT_GT(at_60hz, 1.0);
  for (const world::Duration period : {2'000'000ns, 100'000ns}) {
    const double seconds = resize_seconds_at(period);
    EXPECT_GE(seconds, 0.95 * at_60hz) << period.count();
    EXPECT_LE(seconds, 2.0 * at_60hz) << period.count();
  }
  EXPECT_LT(resize_seconds_at(100'000ns, true), 0.1 * at_60hz);
}

TEST(FrameAnimation, DefaultOptionsJumpInTheFrameSeen) {
  FrameWorld fw;
  const auto win = fw.window();
  fw.frame();
  fw.w.insert(win.entity, RepositionMarker{{300, 40}}, ResizeMarker{{1000, 700}});
  fw.frame();
  EXPECT_EQ(fw.position(win.entity), (IVec2{300, 40}));
  EXPECT_EQ(fw.bounds(win.entity), (IVec2{1000, 700}));
  EXPECT_FALSE(fw.w.has<RepositionMarker>(win.entity));
  EXPECT_FALSE(fw.w.has<ResizeMarker>(win.entity));
  EXPECT_FALSE(fw.w.has<Spring>(win.entity));
  // Sent to the OS in the same frame.
  EXPECT_EQ(win.state->os_frame, (manager::IRect{{300, 40}, {1300, 740}}));
}

TEST(FrameAnimation, SpringOnItsTargetStillTakesTwoFrames) {
  FrameWorld fw(testing::animation_options(20.0));
  const auto win = fw.window({{50, 60}, {850, 660}});
  fw.frame();
  fw.w.insert(win.entity, RepositionMarker{{50, 60}});
  fw.frame(16ms);
  EXPECT_TRUE(fw.w.has<Spring>(win.entity));
  EXPECT_TRUE(fw.w.has<RepositionMarker>(win.entity));
  fw.frame(16ms);
  EXPECT_FALSE(fw.w.has<Spring>(win.entity));
  EXPECT_FALSE(fw.w.has<RepositionMarker>(win.entity));
  EXPECT_EQ(fw.position(win.entity), (IVec2{50, 60}));
}

TEST(FrameAnimation, AnimatedMoveFollowsTheSpringAndCommitsEveryFrame) {
  FrameWorld fw(testing::animation_options(20.0));
  const auto win = fw.window();
  fw.frame();
  fw.w.insert(win.entity, RepositionMarker{{500, 0}});
  fw.frame(16ms);  // the spring starts at rest
  const SpringConstants constants = spring_constants(20.0);
  Spring spring{{0, 0}, {0, 0}};
  IVec2 expected{0, 0};
  int frames = 0;
  while (fw.w.has<RepositionMarker>(win.entity) && frames < 100) {
    fw.frame(16ms);
    const SpringStep step = step_spring(spring, expected, {500, 0}, constants, spring_substeps(0.016));
    spring = step.spring;
    expected = step.position;
    ASSERT_EQ(fw.position(win.entity), expected) << frames;
    EXPECT_EQ(win.state->os_frame.min, expected) << frames;
    ++frames;
  }
  EXPECT_FALSE(fw.w.has<RepositionMarker>(win.entity));
  EXPECT_EQ(fw.position(win.entity), (IVec2{500, 0}));
}

TEST(FrameAnimation, ResizeAtSpeedZeroStillArrives) {
  FrameWorld fw(testing::animation_options(0.0, true));
  const auto win = fw.window();
  fw.frame();
  fw.w.insert(win.entity, ResizeMarker{{1000, 650}});
  int frames = 0;
  while (fw.w.has<ResizeMarker>(win.entity) && frames < 1000) {
    fw.frame(16ms);
    ++frames;
  }
  EXPECT_FALSE(fw.w.has<ResizeMarker>(win.entity));
  EXPECT_EQ(fw.bounds(win.entity), (IVec2{1000, 650}));
  EXPECT_EQ(win.state->os_frame.size(), (IVec2{1000, 650}));
}

}  // namespace
}  // namespace drovik::ecs::systems::frame_animation_test
