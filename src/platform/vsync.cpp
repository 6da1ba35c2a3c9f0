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
// The running display link; none while the clock rests. Volatile: nothing reads it, and a
// pointer the compiler drops leaves the link unreachable, which leak checkers then report.
corevideo::DisplayLink* volatile running_link = nullptr;
// Main thread only.
bool resting = false;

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

// A display link on the displays active now, started; false when it cannot be made.
bool start_link() {
  corevideo::DisplayLink link;
  if (corevideo::display_link_create_with_active_cg_displays(link) != corevideo::return_success || !link) return false;
  if (corevideo::display_link_set_output_callback(link, refresh_callback, nullptr) != corevideo::return_success)
    return false;
  if (corevideo::display_link_start(link) != corevideo::return_success) return false;
  running_link = new corevideo::DisplayLink(std::move(link));
  return true;
}

Clock* create() {
  // The clock lives as long as the process.
  auto* clock = new Clock();
  if (!start_link()) {
    delete clock;
    return nullptr;
  }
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

void Clock::lose_phase() {
  std::lock_guard lock(mutex_);
  timing_.last_frame.reset();
}

Clock* clock() {
  static Clock* const answer = create();
  if (answer != nullptr && resting) {
    resting = false;
    // Without a link the clock keeps its period and the pump still paces by it.
    (void)start_link();
  }
  return answer;
}

void rest() {
  Clock* const answer = published.load(std::memory_order_acquire);
  if (answer == nullptr || resting) return;
  resting = true;
  if (corevideo::DisplayLink* link = running_link) {
    running_link = nullptr;
    // Stopping waits for a refresh being reported, so none lands after the phase is dropped.
    (void)corevideo::display_link_stop(*link);
    delete link;
  }
  answer->lose_phase();
}

}  // namespace drovik::platform::vsync
