#pragma once
// The start-up scan for the windows of an application that sit on spaces not shown: the
// Accessibility list of an application names only the windows of the current spaces, so the
// scan asks the accessibility server for element after element by remote token until every
// window id the window server listed for the application has been found. Bounded by a deadline
// and by the process-wide gate of two concurrent scans.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "manager/bruteforce.h"
#include "manager/types.h"
#include "manager/windows/window.h"

namespace drovik::manager {

// Element ids probed: 0 up to this one, excluded.
inline constexpr std::uint64_t kScanElementLimit = 32767;
// The scan gives up this long after it started.
inline constexpr std::chrono::milliseconds kScanDeadline{250};
// The clock is read only before element ids that are multiples of this.
inline constexpr std::uint64_t kScanClockStride = 256;

// The windows among `unresolved` found by probing elements of `pid`, in the order found, built
// with the configuration's window rules and `bundle_id`. Takes a permit of `gate` first (waiting
// while none is free) and gives it back on every way out. Never fails: what is not found within
// the limits is logged and left out.
std::vector<windows::Window> bruteforce_windows(Pid pid, std::optional<std::string> bundle_id,
                                                std::vector<WindowId> unresolved, const config::Config& config,
                                                BruteforceGate& gate = BruteforceGate::global());

}  // namespace drovik::manager
