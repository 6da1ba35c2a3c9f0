#pragma once
// The arithmetic of sliding a strip by hand: what a frame of swipe and wheel input adds, how the
// velocity decays and is integrated, how the strip is pulled toward a centred column and kept
// between its ends, and when it comes to rest. Pure functions, so the systems stay thin and
// every rule can be checked frame by frame.
//
// Units: offsets are screen pixels (the strip's Position x); velocities are usable display
// widths per second; dt is the last frame's duration in seconds and may be 0 or NaN.

#include <cstdint>
#include <optional>
#include <span>

namespace drovik::ecs::scroll {

// Weight of one horizontal wheel step, so the sensitivity counts twice for the wheel.
double wheel_weight(double sensitivity);

// The quickest flick moves a finger across about a dozen trackpad widths a second; a swipe's
// speed is held to that for each of its fingers, however its events were timed.
inline constexpr double kFlickWidthsPerSecond = 12.0;

// What one run of the swipe system collected from its input messages.
struct SwipeFrame {
  // Offset-driving delta: swipe deltas plus weighted wheel deltas since the last touch-down.
  double frame_delta = 0;
  // Swipe deltas of the whole run, touch-downs included: they feed the velocity.
  double swipe_delta = 0;
  // The seconds the run's swipe steps took by their events' time stamps; `untimed` when some step
  // did not say.
  double swipe_seconds = 0;
  bool untimed = false;
  bool swiped = false;
  bool moved = false;
  bool touched = false;

  // A swipe step and the seconds it took (0 when unknown).
  void swipe(double delta, double elapsed = 0);
  void wheel(double delta, double weight);
  // Fingers touched: what earlier events of the run added to the offset is dropped.
  void touch_down();
};

// The velocity a swipe frame sets: sens * S over the time its steps took by their time stamps,
// else over max(dt, 1 ms), and at most a flick's with that many fingers; wheel-only frames give
// 0. Events that arrive together keep their own pace this way. `previous` is the strip's
// current velocity when it is already scrolling, blended 0.3 new to 0.7 old.
double swipe_velocity(const SwipeFrame& frame, double sensitivity, double dt, std::optional<double> previous,
                      std::uint64_t fingers);

// The pixels a swipe frame moves the offset: sens * F * W_full * sign.
double swipe_offset_step(const SwipeFrame& frame, double sensitivity, double full_width,
                         double sign);

// Direction sign: -1 for natural, +1 for reversed.
inline double direction_sign(bool reversed) { return reversed ? 1.0 : -1.0; }

// Exponential decay of a coasting velocity; a speed of at most 0.001 stops. A dt that is NaN or
// negative does not decay (the velocity is kept rather than poisoned).
double decay_velocity(double velocity, double deceleration, double dt);

// A window's horizontal place, measured where it is going rather than where it is: the left of
// its move target when it has one, and its pending width when a resize runs.
struct WindowSpan {
  std::int32_t position_x = 0;
  std::int32_t bounds_width = 0;
  std::optional<std::int32_t> reposition_x;
  std::optional<std::int32_t> resize_width;
};
struct Extent {
  std::int64_t left = 0;
  std::int64_t right = 0;
  std::int64_t width() const { return right - left; }
};
Extent window_extent(const WindowSpan& span);

// One column as the snap sees it: the left of its top window in the strip and half its width.
struct SnapColumn {
  std::int32_t layout_x = 0;
  std::int32_t half_width = 0;
};

// Strip offset that centres the column nearest to the current one, as the error
// current_x - target; 0 when there is no column. Ties keep the column further left.
double snap_error(std::int32_t current_x, std::int32_t centre_x, std::span<const SnapColumn> columns);

// The offset after the snap pull of one frame: errors of at least `reach` are not pulled.
double apply_snap(double offset, double error, double reach, double dt);

// The offset after integrating the velocity over one frame (dt capped at 1/30 s).
double integrate_offset(double offset, double velocity, double sign, double dt,
                        double usable_width);

// The frame time used by the integrator and the rest test: at most 1/30 s; NaN gives 1/30 and a
// negative dt gives 0.
double capped_dt(double dt);

// The range the strip offset is kept in.
struct OffsetBounds {
  std::int32_t lo = 0;
  std::int32_t hi = 0;
};

// Usable area's horizontal span and the strip's columns as the constraints need them.
struct StripEnds {
  std::int32_t usable_min_x = 0;
  std::int32_t usable_max_x = 0;
  // Layout x and width of the last column's top window.
  std::int32_t last_x = 0;
  std::int32_t last_width = 0;
  // Layout x of the second column's top window, when there is one with layout components.
  std::optional<std::int32_t> second_x;
};

// Continuous strips slide until the last column meets the left edge and the first column meets
// the right one; otherwise the strip may not open a gap at either end.
OffsetBounds offset_bounds(const StripEnds& ends, bool continuous);

// The offset rounded (halves away from zero, saturated, NaN to 0) and held within the bounds.
// Bounds with lo above hi (inconsistent layout positions) give lo for an offset below lo and hi
// for any other, never a fault.
std::int32_t clamp_viewport_offset(double offset, OffsetBounds bounds);

// The strip comes to rest once it would move less than 5 pixels in a frame, a frame lasting at
// least `refresh` seconds (the display refresh period; 0 when unknown): a frame run early, for an
// event that must not wait, moves the strip less, but the strip moves no slower.
bool comes_to_rest(double velocity, double dt, double full_width, double refresh = 0);

}  // namespace drovik::ecs::scroll
