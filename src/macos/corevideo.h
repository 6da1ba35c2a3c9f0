#pragma once
// CoreVideo: the display link, which calls back on a thread of its own once per display
// refresh.

#include <cstdint>

#include "macos/corefoundation.h"

namespace drovik::macos::corevideo {

// CVReturn.
using Return = std::int32_t;
inline constexpr Return return_success = 0;
inline constexpr Return return_error = -6660;
inline constexpr Return return_invalid_display = -6670;
inline constexpr Return return_display_link_already_running = -6671;
inline constexpr Return return_display_link_not_running = -6672;
inline constexpr Return return_display_link_callbacks_not_set = -6673;

// CVTimeStamp, the fields the program may read.
struct TimeStamp {
  // Host time in nanoseconds of the monotonic clock.
  std::uint64_t host_time = 0;
  // Video time in units of video_time_scale, and the refresh period in the same units.
  std::int64_t video_time = 0;
  std::int32_t video_time_scale = 0;
  std::int64_t video_refresh_period = 0;
  double rate_scalar = 1.0;
};

// CVDisplayLinkRef.
class DisplayLinkObject;
using DisplayLink = cf::Ref<DisplayLinkObject>;

// The output callback: `now` is the time of this refresh, `output_time` that of the next.
using OutputCallback = Return (*)(const DisplayLink& link, const TimeStamp& now, const TimeStamp& output_time,
                                  std::uint64_t flags_in, std::uint64_t& flags_out, void* context);

// CVDisplayLinkCreateWithActiveCGDisplays: return_invalid_display when there is no display.
Return display_link_create_with_active_cg_displays(DisplayLink& link);
// CVDisplayLinkSetOutputCallback.
Return display_link_set_output_callback(const DisplayLink& link, OutputCallback callback, void* context);
// CVDisplayLinkStart: the callback runs on the link's own thread at the main display's refresh
// rate until the link is stopped or released.
Return display_link_start(const DisplayLink& link);
// CVDisplayLinkStop: waits for a callback in progress.
Return display_link_stop(const DisplayLink& link);
bool display_link_is_running(const DisplayLink& link);
// CVGetCurrentHostTime: nanoseconds of the monotonic clock.
std::uint64_t get_current_host_time();

}  // namespace drovik::macos::corevideo
