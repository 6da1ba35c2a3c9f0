#pragma once
// The main thread's owner of the application side of the run loop. Creating it makes the
// process an accessory application (no Dock icon, no application menu) and arms the run-loop
// waker, after which a send on the event channel wakes the main thread. Its run-loop pump is
// the only place where the main thread waits: the frame pump calls it once per frame with the
// time it may sleep, and OS callbacks on the main run loop fire inside it. It owns the OS event
// sources for the life of the world.

#include <memory>

#include "events/sender.h"
#include "macos/appkit.h"
#include "platform/input/tap_health.h"

namespace drovik::platform {

class PlatformCallbacks {
 public:
  // Main thread only; a call from any other thread ends the process. Arms the waker of
  // `events` unless an earlier object of the process already did.
  static PlatformCallbacks create(events::EventSender events);

  PlatformCallbacks(PlatformCallbacks&&) noexcept = default;
  PlatformCallbacks& operator=(PlatformCallbacks&&) noexcept = default;

  // Waits in the default run-loop mode up to `wait_seconds` for the first OS event, then takes
  // every event already queued without waiting; wake-up events are dropped, every other event
  // is dispatched. Clears the waker's pending flag first, so a send from then on posts a fresh
  // wake-up event. Main thread only.
  void pump_cocoa_event_loop(double wait_seconds);

  // The owner of the input event tap, once one is installed; null before.
  input::TapOwner* input_handler() const { return input_guard_.get(); }
  void set_input_handler(std::unique_ptr<input::TapOwner> handler) { input_guard_ = std::move(handler); }

  // Starts the OS event sources, then sends ProcessesLoaded. For now only the latter.
  Result<void> setup_handlers();

  // The sender the set-up sends through and clones for the event sources.
  const events::EventSender& events() const { return events_; }

 private:
  PlatformCallbacks(macos::appkit::Application app, events::EventSender events)
      : events_(std::move(events)), app_(std::move(app)) {}

  // Released in the reverse of this order: the application reference, the sender, then the
  // event sources. Each source lives in its own allocation, whose address the OS keeps, so
  // moving this object moves none of them.
  std::unique_ptr<input::TapOwner> input_guard_;
  events::EventSender events_;
  macos::appkit::Application app_;
};

}  // namespace drovik::platform
