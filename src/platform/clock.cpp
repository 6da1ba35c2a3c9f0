/*
 * Takes the host time as a count of nanoseconds and casts it to the steady clock's own tick.
 */
#include "platform/clock.h"

#include <cstdint>

#include "macos/corevideo.h"

namespace drovik::platform {

Instant now() {
  const auto host = static_cast<std::int64_t>(macos::corevideo::get_current_host_time());
  return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::nanoseconds(host)));
}

}  // namespace drovik::platform
