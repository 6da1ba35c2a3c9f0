#include "platform/vsync.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "macos/corevideo.h"

namespace drovik::platform::vsync {

namespace corevideo = macos::corevideo;

namespace {

// Published once the display link runs; refreshes before that are not recorded.
std::atomic<Clock*> published{nullptr};
// The running display link, never stopped or released. Volatile: nothing reads it, and a
// pointer the compiler drops leaves the link unreachable, which leak checkers then report.
corevideo::DisplayLink* volatile running_link = nullptr;

corevideo::Return refresh_callback(const corevideo::DisplayLink&, const corevideo::TimeStamp& now,
                                   const corevideo::TimeStamp&, std::uint64_t, std::uint64_t&, void*) {
  Clock* clock = published.load(std::memory_order_acquire);
  if (clock == nullptr) return corevideo::return_success;
  // The refresh's host time is the monotonic clock's reading for this refresh; taking it from
  // the call spares the link's thread a call into the OS.
  const auto host = static_cast<std::int64_t>(now.host_time);
  clock->on_frame(Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::nanoseconds(host))));
  return corevideo::return_success;
}

Clock* create() {
  corevideo::DisplayLink link;
  if (corevideo::display_link_create_with_active_cg_displays(link) != corevideo::return_success || !link) {
    return nullptr;
  }
  if (corevideo::display_link_set_output_callback(link, refresh_callback, nullptr) != corevideo::return_success) {
    return nullptr;
  }
  // Both live as long as the process: the link is never stopped or released.
  auto* clock = new Clock();
  if (corevideo::display_link_start(link) != corevideo::return_success) {
    delete clock;
    return nullptr;
  }
  running_link = new corevideo::DisplayLink(std::move(link));
  published.store(clock, std::memory_order_release);
  return clock;
}

}  // namespace

void Clock::on_frame(Instant now) {
  std::lock_guard lock(mutex_);
  if (timing_.last_frame) {
    const Duration interval = std::max(Duration::zero(), std::chrono::duration_cast<Duration>(now - *timing_.last_frame));
    if (interval > std::chrono::milliseconds(3) && interval < std::chrono::milliseconds(40)) timing_.period = interval;
  }
  timing_.last_frame = now;
}

Timing Clock::timing() const {
  std::lock_guard lock(mutex_);
  return timing_;
}

Clock* clock() {
  static Clock* const answer = create();
  return answer;
}

}  // namespace drovik::platform::vsync
