#pragma once
// The world model's resources; the set-up inserts each with the value noted.

#include <chrono>
#include <cstdint>
#include <optional>

#include "manager/types.h"

namespace drovik::ecs {

// The system appearance is dark. Initially what the OS reports.
struct SystemTheme {
  bool dark = false;
};

// Focus follows mouse sets it so the focus change that follows does not reshuffle the strip.
// Initially false.
struct SkipReshuffle {
  bool value = false;
};

// Mission Control is showing. Initially false.
struct MissionControlActive {
  bool value = false;
};

// The window that focus follows mouse focused last. Initially none.
struct FocusFollowsMouse {
  std::optional<std::int32_t> window_id;
};

// Where the daemon itself last put the pointer, until the pointer is found anywhere else or the
// user presses, swipes or scrolls. A coasting strip reports the pointer again where it stands:
// there it answers the daemon's own warp, not the user, and must not take the focus from the
// window the warp aimed at. Initially none.
struct PointerWarp {
  std::optional<manager::IVec2> point;
};

// Present from set-up until start-up ends; never inserted again.
struct Initializing {};

// macOS runs in low-power mode, which raises the frame pump's idle ceiling. Initially false,
// refreshed every 60 s.
struct LowPowerMode {
  bool value = false;
};

// The period of the display refresh the frame pump last paced frames by. A strip's motion is
// measured per refresh: a frame that an event which must not wait ran early is shorter, and the
// strip would look about to stop in it. Initially none.
struct RefreshPeriod {
  std::optional<std::chrono::nanoseconds> period;
};

}  // namespace drovik::ecs
