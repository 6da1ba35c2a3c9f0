#pragma once
// Timers and the two frame clocks.
//
// RealTime follows a clock source (the steady clock, or one a test injects). VirtualTime is
// the frame clock that systems and timers use: each frame it advances by the real delta,
// capped (10 s by default), so a machine waking from sleep does not fire a day of timers at
// once. The App updates both at the start of every frame; the first frame's delta is zero.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "world/schedule.h"

namespace drovik::world {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;

inline double to_secs(Duration d) { return std::chrono::duration<double>(d).count(); }

class Timer {
 public:
  enum class Mode : std::uint8_t { Once, Repeating };

  explicit Timer(Duration duration = Duration::zero(), Mode mode = Mode::Once)
      : duration_(duration), mode_(mode) {}

  // Advances by a delta (a negative one counts as zero). A once timer stops at its duration
  // and stays finished; a repeating one wraps around, keeping the remainder as its phase.
  void tick(Duration delta);

  // Once: the duration has been reached (stays true). Repeating: a period ended in the last
  // tick.
  bool finished() const { return mode_ == Mode::Once ? finished_ : times_ > 0; }
  // A period ended in the last tick (at most once per tick, whatever the delta).
  bool just_finished() const { return times_ > 0; }

  Duration duration() const { return duration_; }
  Duration elapsed() const { return elapsed_; }
  Mode mode() const { return mode_; }
  void reset() {
    elapsed_ = Duration::zero();
    finished_ = false;
    times_ = 0;
  }

 private:
  Duration duration_;
  Mode mode_;
  Duration elapsed_ = Duration::zero();
  bool finished_ = false;
  std::uint64_t times_ = 0;
};

class RealTime {
 public:
  using Source = std::function<Instant()>;

  RealTime();
  explicit RealTime(Source source) : source_(std::move(source)) {}

  // Reads the source: the delta is the time since the previous update (zero the first time).
  void update();

  Duration delta() const { return delta_; }
  double delta_secs() const { return to_secs(delta_); }
  Duration elapsed() const { return elapsed_; }

 private:
  Source source_;
  std::optional<Instant> last_;
  Duration delta_ = Duration::zero();
  Duration elapsed_ = Duration::zero();
};

class VirtualTime {
 public:
  explicit VirtualTime(Duration max_delta = std::chrono::seconds(10)) : max_delta_(max_delta) {}

  // One frame: the delta is the real delta, at most max_delta.
  void advance(Duration real_delta);

  Duration delta() const { return delta_; }
  double delta_secs() const { return to_secs(delta_); }
  Duration elapsed() const { return elapsed_; }
  Duration max_delta() const { return max_delta_; }

 private:
  Duration max_delta_;
  Duration delta_ = Duration::zero();
  Duration elapsed_ = Duration::zero();
};

// Present when the frame clock is read by the system that waits for the frame's events, right
// after its wait, instead of at the start of the frame: the wait then belongs to the frame it
// ends, so a timer set during a frame never counts the idle wait that came before it.
struct ClockAfterWait {};

// One reading of the frame clock: the real delta, then the virtual clock by it.
void advance_frame_clock(RealTime& real, VirtualTime* virt);

// A repeating timer of its own, ticked by the virtual clock's delta every time the condition
// is evaluated (also while the system it guards does not run); true in an evaluation in which
// a period ended, once however many ended. False without a VirtualTime.
Condition on_timer(Duration period);

}  // namespace drovik::world
