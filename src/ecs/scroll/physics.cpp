/*
 * Turns collected swipe and wheel deltas into an offset step and a velocity, then decays, snaps,
 * moves and clamps the strip. SwipeFrame gathers the input, and swipe_velocity and
 * swipe_offset_step read it once the run's inputs are in. The systems then apply decay, snap pull
 * and integration before the clamp, so neither pull nor motion leaves the strip outside its
 * bounds, and ask comes_to_rest last. Offsets stay fractional until the clamp rounds them.
 */
#include "ecs/scroll/physics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/numbers.h"

namespace drovik::ecs::scroll {

namespace {

// Keeps a frame time of 0 from becoming the divisor of a swipe's velocity.
constexpr double kMinSwipeDt = 0.001;
constexpr double kMaxFrameDt = 1.0 / 30.0;

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

double wheel_weight(double sensitivity) { return sensitivity * 0.0725 + 0.005; }

// A step that is not finite still counts as input but moves nothing: one bad event must not
// poison the offset and send the strip to an arbitrary place.
void SwipeFrame::swipe(double delta, double elapsed) {
  if (std::isfinite(delta)) {
    frame_delta += delta;
    swipe_delta += delta;
    if (std::isfinite(elapsed) && elapsed > 0) {
      swipe_seconds += elapsed;
    } else {
      // One step of unknown length spoils the sum: its delta would count without its seconds, and
      // the speed would come out too high.
      untimed = true;
    }
  }
  swiped = true;
  moved = true;
}

void SwipeFrame::wheel(double delta, double weight) {
  // Left out of swipe_delta and swiped, so a wheel step moves the offset without adding to the
  // velocity.
  if (std::isfinite(delta)) frame_delta += weight * delta;
  moved = true;
}

void SwipeFrame::touch_down() {
  frame_delta = 0;
  touched = true;
}

double swipe_velocity(const SwipeFrame& frame, double sensitivity, double dt, std::optional<double> previous,
                      std::uint64_t fingers) {
  // Wheel steps never coast.
  if (!frame.swiped) return 0;
  // Events delivered late and together all fall into one short frame: their own times say how
  // quickly the fingers moved.
  const bool timed = !frame.untimed && frame.swipe_seconds > 0;
  // NaN is tested apart because std::max would hand it back here.
  const double step = timed ? frame.swipe_seconds : std::isnan(dt) ? kMinSwipeDt : std::max(dt, kMinSwipeDt);
  const double limit = kFlickWidthsPerSecond * static_cast<double>(fingers);
  // The limit applies before the sensitivity. Two fingers moving 0.5 in 0.01 s reach 50, held to
  // 24; a sensitivity of 0.5 makes that 12, and a previous velocity of 2 blends it to 3.6 + 1.4 =
  // 5.
  const double fresh = sensitivity * std::clamp(frame.swipe_delta / step, -limit, limit);
  return previous ? 0.3 * fresh + 0.7 * *previous : fresh;
}

double swipe_offset_step(const SwipeFrame& frame, double sensitivity, double full_width,
                         double sign) {
  return sensitivity * frame.frame_delta * full_width * sign;
}

double decay_velocity(double velocity, double deceleration, double dt) {
  // Exponential decay never reaches 0 by itself, so a small remainder is cut off.
  if (std::abs(velocity) <= 0.001) return 0;
  if (std::isnan(dt) || dt < 0) return velocity;
  return velocity * std::exp(-deceleration * dt);
}

Extent window_extent(const WindowSpan& span) {
  const std::int64_t x = span.position_x;
  const std::int64_t far = x + span.bounds_width;
  // A window at 100, 300 wide, that moves to 500 and resizes to 200 spans 500 to 700. Without a
  // move target, min and max keep the ends in order.
  const std::int64_t left = span.reposition_x ? *span.reposition_x : std::min(x, far);
  std::int64_t right = 0;
  if (span.resize_width) {
    right = left + *span.resize_width;
  } else if (span.reposition_x) {
    right = left + span.bounds_width;
  } else {
    right = std::max(x, far);
  }
  return {left, right};
}

double snap_error(std::int32_t current_x, std::int32_t centre_x, std::span<const SnapColumn> columns) {
  std::optional<std::int64_t> best;
  std::int64_t best_distance = 0;
  for (const SnapColumn& column : columns) {
    // With the centre at 500, a column at 600 with half width 100 needs the strip at -200; a strip
    // at -150 is then off by 50.
    const std::int64_t target = std::int64_t{centre_x} - column.layout_x - column.half_width;
    const std::int64_t error = std::int64_t{current_x} - target;
    const std::int64_t distance = error < 0 ? -error : error;
    // Strictly nearer only: on a tie the column further left stays.
    if (!best || distance < best_distance) {
      best = error;
      best_distance = distance;
    }
  }
  return best ? static_cast<double>(*best) : 0.0;
}

double apply_snap(double offset, double error, double reach, double dt) {
  // Negated so that a NaN error leaves the offset alone.
  if (!(std::abs(error) < reach)) return offset;
  // A frame of 0.02 s closes a fifth of the error and one of 0.1 s all of it; the upper clamp
  // keeps longer frames from overshooting the column.
  const double factor = std::isnan(dt) ? 1.0 : std::clamp(10.0 * dt, 0.0, 1.0);
  return offset - error * factor;
}

double capped_dt(double dt) {
  if (std::isnan(dt)) return kMaxFrameDt;
  return std::clamp(dt, 0.0, kMaxFrameDt);
}

double integrate_offset(double offset, double velocity, double sign, double dt,
                        double usable_width) {
  if (!(std::abs(velocity) > 0.0001)) return offset;
  return offset + sign * velocity * capped_dt(dt) * usable_width;
}

OffsetBounds offset_bounds(const StripEnds& ends, bool continuous) {
  // For a usable span of 0 to 1000, a last column at 1500 and a second at 500, the range is -1500
  // to 500. A strip without a second column takes the rules below.
  if (continuous && ends.second_x) {
    return {saturate(std::int64_t{ends.usable_min_x} - ends.last_x),
            saturate(std::int64_t{ends.usable_max_x} - *ends.second_x)};
  }
  const std::int64_t content = std::int64_t{ends.last_x} + ends.last_width;
  const std::int64_t usable = std::int64_t{ends.usable_max_x} - ends.usable_min_x;
  // In a usable span of 0 to 1000, content 600 wide may stand anywhere from 0 to 400, while
  // content 1500 wide slides between -500 and 0.
  if (usable >= content) {
    return {ends.usable_min_x, saturate(ends.usable_max_x - content)};
  }
  return {saturate(ends.usable_max_x - content), ends.usable_min_x};
}

std::int32_t clamp_viewport_offset(double offset, OffsetBounds bounds) {
  const auto o = util::saturating_round<std::int32_t>(offset);
  // Not std::clamp: inconsistent layouts can give lo > hi, which must not be undefined.
  if (o < bounds.lo) return bounds.lo;
  if (o > bounds.hi) return bounds.hi;
  return o;
}

bool comes_to_rest(double velocity, double dt, double full_width, double refresh) {
  // At a velocity of 0.24, a width of 1500 and a refresh of 1/60 s, the strip moves 6 pixels a
  // frame and coasts on; an early frame of 0.001 s would alone give 0.36 and stop it.
  const double frame = std::max(capped_dt(dt), refresh > 0 ? std::min(refresh, kMaxFrameDt) : 0.0);
  // Written so that a NaN velocity rests too instead of coasting for ever.
  return !(std::abs(velocity) * frame * full_width >= 5.0);
}

}  // namespace drovik::ecs::scroll
