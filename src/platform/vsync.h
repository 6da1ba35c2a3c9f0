#pragma once
// The display-refresh clock. While something animates, the frame pump sleeps until the next
// display refresh rather than a fixed time; this clock learns the refresh rhythm from a display
// link whose callback, on the link's own thread, records when each refresh happened. A running
// link wakes its thread at every refresh, so the pump lets the clock rest once nothing animates.

#include <chrono>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace drovik::platform::vsync {

using Duration = std::chrono::nanoseconds;

// The refresh period assumed until two refreshes have been measured: 60 Hz.
inline constexpr Duration kInitialPeriod{16'667'000};

// What a reader copies out under the lock.
struct Timing {
  // The last refresh; none before the first.
  std::optional<Instant> last_frame;
  Duration period = kInitialPeriod;
};

class Clock {
 public:
  // One refresh at `now`. An interval to the previous refresh strictly between 3 ms and 40 ms
  // becomes the period; anything else (a burst, a pause, a clock going backwards) leaves it.
  void on_frame(Instant now);

  Timing timing() const;
  // The link stopped: the period stays, the last refresh is forgotten.
  void lose_phase();

 private:
  mutable std::mutex mutex_;
  Timing timing_;
};

// The process's clock, created with its display link on the first call. Null when the display
// link cannot be created, given its callback or started; that answer is never retried, and the
// clock lives as long as the process. The first call after rest() starts a new link (on the
// displays active then); should that fail, the clock goes on without refreshes, by its period.
// Main thread only.
Clock* clock();

// Stops and releases the display link until the next clock(); nothing before the clock exists.
// Main thread only.
void rest();

}  // namespace drovik::platform::vsync
