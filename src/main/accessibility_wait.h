#pragma once
// The daemon's wait for the Accessibility permission: it stays in the menu bar with a small
// permission menu and starts the world once the OS trusts it, without a restart.

#include <cstdint>

#include "events/sender.h"

namespace drovik::main {

// Main thread only, before any world exists. Shows the setup prompt once, then pumps the run
// loop (at most a second per turn, any send on the channel wakes it) until the process is
// trusted: true. False when the user quits from the menu, a quit command or an Exit event
// arrives, or the channel closes. Every other event taken meanwhile is dropped with a warning;
// events still queued when trust comes stay for the world. With TESMOR_HOST set (even empty)
// there is no status item and no alert.
bool wait_for_accessibility(events::EventSender sender, events::EventReceiver& events);

namespace detail {
// wait_for_accessibility on a given macOS major version.
bool wait_for_accessibility(events::EventSender sender, events::EventReceiver& events, std::uint32_t macos_major);
}  // namespace detail

}  // namespace drovik::main
