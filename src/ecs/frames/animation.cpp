/*
 * Moves windows toward their targets a little each frame: positions by a damped spring, sizes by
 * an exponential approach. The markers RepositionMarker and ResizeMarker hold the targets and are
 * removed on arrival, which ends the animation. Positions and sizes are whole pixels, so Spring
 * keeps the fractional position and velocity between frames, while the resize gains single pixels
 * when rounding would stall it. The systems at the end read clock and config once per run and
 * apply the pure step functions above them to each entity.
 */
#include "ecs/frames/animation.h"

#include <algorithm>
#include <cmath>

#include "ecs/systems/vector_text.h"
#include "log/log.h"
#include "util/numbers.h"

namespace drovik::ecs::systems {

namespace {

constexpr log::Target kAnimationLog{"drovik::ecs::systems"};

constexpr float kTwoPi = 6.2831855f;
// Twice a damping ratio of 0.82. Being below 1, it lets the spring run slightly past its target
// before it settles.
constexpr float kDampingRatioTimesTwo = 1.64f;
constexpr double kMaxStep = 1.0 / 30.0;
constexpr float kSubstep = 0.004f;
constexpr std::uint32_t kMaxSubsteps = 16;
constexpr float kResetDistance = 2.0f;
constexpr float kArrivalDistance = 0.75f;
constexpr float kArrivalSpeed = 12.0f;
constexpr float kResizeSnap = 5.0f;
// A stalled resize gains a pixel per axis at most this often: once per refresh at 60 Hz.
constexpr std::int64_t kPixelsPerSecond = 60;
// The division drops a fraction, so one nanosecond is added: 16,666,667 ns is the first whole
// count that covers a full period.
constexpr world::Duration kPixelPeriod{1'000'000'000 / kPixelsPerSecond + 1};

float length(float x, float y) { return std::sqrt(x * x + y * y); }

IVec2 rounded(float x, float y) {
  return {util::saturating_round<std::int32_t>(static_cast<double>(x)),
          util::saturating_round<std::int32_t>(static_cast<double>(y))};
}

Vec2 as_floats(IVec2 v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }

// One pixel further from `from` toward `to` when rounding left the axis where it was.
std::int32_t at_least_a_pixel(std::int32_t from, std::int32_t next, std::int32_t to) {
  // With from = 100 and to = 108, a rounded next of 100 becomes 101. An axis already at its target
  // stays put.
  if (next != from || from == to) return next;
  return from < to ? from + 1 : from - 1;
}

}  // namespace

SpringConstants spring_constants(double speed) {
  // The speed sets the spring's period in seconds, held between 0.1 and 0.8: speed 10 gives 0.42,
  // speeds up to 5.25 give 0.8, and speeds from 42 give 0.1.
  const double period = std::clamp(4.2 / std::max(speed, 1.0), 0.1, 0.8);
  const float omega = kTwoPi / static_cast<float>(period);
  return {omega * omega, kDampingRatioTimesTwo * omega};
}

Substeps spring_substeps(double time_step) {
  const auto dt = static_cast<float>(std::min(time_step, kMaxStep));
  // dt is at most 1/30 s and never negative, so the cast cannot go out of range.
  const auto wanted = static_cast<std::uint32_t>(std::ceil(std::max(dt, 0.0f) / kSubstep));
  const std::uint32_t count = std::clamp<std::uint32_t>(wanted, 1, kMaxSubsteps);
  return {count, dt / static_cast<float>(count)};
}

SpringStep step_spring(Spring spring, IVec2 current, IVec2 target, SpringConstants constants, Substeps substeps) {
  const Vec2 p = as_floats(current);
  const Vec2 t = as_floats(target);
  Vec2 s = spring.position;
  Vec2 v = spring.velocity;
  // Rounding alone separates the two by less than a pixel. More than 2 px means that something
  // else moved the entity, so the spring starts again at rest from the actual position.
  if (length(s.x - p.x, s.y - p.y) > kResetDistance) {
    s = p;
    v = {};
  }
  const float k = constants.stiffness;
  const float c = constants.damping;
  const float h = substeps.step;
  for (std::uint32_t i = 0; i < substeps.count; ++i) {
    // Velocity is updated first and the position then uses the new value. This order keeps the
    // oscillation from gaining energy as it would with the old velocity.
    v.x = v.x + (-k * (s.x - t.x) - c * v.x) * h;
    v.y = v.y + (-k * (s.y - t.y) - c * v.y) * h;
    s.x = s.x + v.x * h;
    s.y = s.y + v.y * h;
  }
  // Both limits must hold: a spring swinging through its target is near it but still fast, and
  // stopping it there would cut the movement short.
  const bool arrived = length(s.x - t.x, s.y - t.y) < kArrivalDistance && length(v.x, v.y) < kArrivalSpeed;
  return {Spring{s, v}, arrived ? target : rounded(s.x, s.y), arrived};
}

float resize_alpha(double speed, double time_step) {
  // A speed below 1 takes 1, as the spring's period does: at 0 a size would never move.
  const double alpha = 1.0 - std::exp(-std::max(speed, 1.0) * std::min(time_step, kMaxStep));
  return static_cast<float>(std::clamp(alpha, 0.0, 1.0));
}

ResizeStep step_resize(IVec2 current, IVec2 target, float alpha, bool gain_a_pixel) {
  const Vec2 b = as_floats(current);
  const Vec2 t = as_floats(target);
  const float mx = t.x * alpha + b.x * (1.0f - alpha);
  const float my = t.y * alpha + b.y * (1.0f - alpha);
  // The last 5 px are taken at once, because an exponential approach would creep toward the target
  // without reaching it.
  if (length(t.x - mx, t.y - my) <= kResizeSnap) return {target, true};
  const IVec2 m = rounded(mx, my);
  if (!gain_a_pixel) return {m, false};
  return {{at_least_a_pixel(current.x, m.x, target.x), at_least_a_pixel(current.y, m.y, target.y)}, false};
}

// Tells whether a 60 Hz boundary was crossed in this frame, so faster displays do not gain pixels
// faster. With frames of 8.33 ms, the one ending at 16.67 ms goes from period 0 to 1 and is due;
// the one ending at 25 ms stays in period 1 and is not.
bool resize_pixel_due(world::Duration elapsed, world::Duration delta) {
  if (delta >= kPixelPeriod) return true;
  // The frame clock never runs backwards, so the division floors.
  const auto periods = [](world::Duration t) { return t.count() * kPixelsPerSecond / 1'000'000'000; };
  return periods(elapsed) != periods(elapsed - delta);
}

void animate_entities(
    world::Query<world::Entity, world::Mut<Position>, world::Ref<RepositionMarker>, std::optional<world::Mut<Spring>>>
        moving,
    world::Res<world::VirtualTime> time, world::Res<config::Config> config, world::Commands commands) {
  if (moving.is_empty()) return;
  DROVIK_TRACE(kAnimationLog, "animate_entities");
  const double speed = config->animation_speed();
  const SpringConstants constants = spring_constants(speed);
  const Substeps substeps = spring_substeps(time->delta_secs());
  for (auto [entity, position, marker, spring] : moving) {
    const IVec2 target = *marker;
    // At this speed or above there is no animation: the position is set outright, and a spring
    // left from an earlier movement is removed with the marker.
    if (speed >= kJumpSpeed) {
      static_cast<IVec2&>(position.get_mut()) = target;
      commands.entity(entity).remove<RepositionMarker, Spring>();
      continue;
    }
    const IVec2 before = *position;
    if (!spring) {
      // At rest where it stands; the movement starts next frame.
      commands.entity(entity).insert(Spring{as_floats(before), {}});
      continue;
    }
    const SpringStep step = step_spring(**spring, before, target, constants, substeps);
    spring->get_mut() = step.spring;
    // On arrival step.position is the exact target, so the write below leaves no rounding
    // remainder when the spring is dropped.
    if (step.arrived) commands.entity(entity).remove<RepositionMarker, Spring>();
    DROVIK_TRACE(kAnimationLog, "entity {} spring {} -> {} now {}", entity, VectorText{before}, VectorText{target},
                 VectorText{step.position});
    static_cast<IVec2&>(position.get_mut()) = step.position;
  }
}

void animate_resize_entities(world::Query<world::Entity, world::Mut<Bounds>, world::Ref<ResizeMarker>> resizing,
                             world::Res<world::VirtualTime> time, world::Res<config::Config> config,
                             world::Commands commands) {
  if (resizing.is_empty()) return;
  DROVIK_TRACE(kAnimationLog, "animate_resize_entities");
  const float alpha = resize_alpha(config->animation_speed(), time->delta_secs());
  const bool animate = config->inner()->options.animate_resize.value_or(false);
  const bool gain_a_pixel = resize_pixel_due(time->elapsed(), time->delta());
  for (auto [entity, bounds, marker] : resizing) {
    const IVec2 target = *marker;
    const IVec2 before = *bounds;
    // Without the animate_resize option this initial value stands: the size jumps to its target
    // and the marker is removed in the same run.
    ResizeStep step{target, true};
    if (animate) step = step_resize(before, target, alpha, gain_a_pixel);
    if (step.arrived) commands.entity(entity).remove<ResizeMarker>();
    DROVIK_TRACE(kAnimationLog, "entity {} source {} dest {} t {:.3} resizing to {}", entity, VectorText{before},
                 VectorText{target}, alpha, VectorText{step.size});
    static_cast<IVec2&>(bounds.get_mut()) = step.size;
  }
}

}  // namespace drovik::ecs::systems
