/*
 * Carries time from the clock source to timers: the real clock's delta, clamped, advances the
 * virtual clock, whose delta ticks each on_timer condition.
 */
#include "world/time.h"

#include <algorithm>

#include "world/world.h"

namespace drovik::world {

void Timer::tick(Duration delta) {
  delta = std::max(delta, Duration::zero());
  // Cleared before the early return, so a finished once timer reports just_finished() for one tick
  // only.
  times_ = 0;
  if (mode_ == Mode::Once) {
    if (finished_) return;
    elapsed_ = std::min(elapsed_ + delta, duration_);
    if (elapsed_ >= duration_) {
      finished_ = true;
      times_ = 1;
    }
    return;
  }
  // A zero period would divide by zero below; it ends on every tick instead.
  if (duration_ <= Duration::zero()) {
    times_ = 1;
    return;
  }
  elapsed_ += delta;
  if (elapsed_ >= duration_) {
    // Period 10, elapsed 4, delta 27: 31 gives three periods and leaves 1.
    times_ = static_cast<std::uint64_t>(elapsed_ / duration_);
    elapsed_ %= duration_;
  }
}

RealTime::RealTime() : source_([] { return std::chrono::steady_clock::now(); }) {}

void RealTime::update() {
  const Instant now = source_();
  delta_ = last_ ? std::max(Duration::zero(), std::chrono::duration_cast<Duration>(now - *last_))
                 : Duration::zero();
  elapsed_ += delta_;
  last_ = now;
}

void VirtualTime::advance(Duration real_delta) {
  delta_ = std::clamp(real_delta, Duration::zero(), max_delta_);
  elapsed_ += delta_;
}

Condition on_timer(Duration period) {
  // Without the resource the lambda is not called, so the timer keeps its phase.
  return Condition([timer = Timer(period, Timer::Mode::Repeating)](Res<VirtualTime> time) mutable {
    timer.tick(time->delta());
    return timer.just_finished();
  });
}

void advance_frame_clock(RealTime& real, VirtualTime* virt) {
  real.update();
  if (virt != nullptr) virt->advance(real.delta());
}

}  // namespace drovik::world
