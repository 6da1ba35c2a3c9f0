#pragma once
// The monotonic clock of the frame machinery. It reads the OS's host time, so the frame pump,
// the display-refresh clock and the simulated desktop's manual clock all agree.

#include <chrono>

namespace drovik::platform {

using Instant = std::chrono::steady_clock::time_point;

// Now, on the monotonic clock.
Instant now();

}  // namespace drovik::platform
