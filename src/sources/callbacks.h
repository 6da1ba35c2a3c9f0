#pragma once
// The main thread's owner of the application side of the run loop. Creating it makes the
// process an accessory application (no Dock icon, no application menu) and arms the run-loop
// waker, after which a send on the event channel wakes the main thread. Its run-loop pump is
// the only place where the main thread waits: the frame pump calls it once per frame with the
// time it may sleep, and OS callbacks on the main run loop fire inside it. It owns the OS event
// sources for the life of the world.

#include <memory>

#include "config/config.h"
#include "errors/errors.h"
#include "events/sender.h"
#include "macos/appkit.h"
#include "platform/input/tap_health.h"
#include "sources/display.h"
#include "sources/guard.h"
#include "sources/mission_control.h"
#include "sources/notify.h"
#include "sources/process/process_handler.h"
#include "sources/workspace/workspace_observer.h"

namespace drovik::platform {

class PlatformCallbacks {
 public:
  // Main thread only; a call from any other thread ends the process. Arms the waker of
  // `events` unless an earlier object of the process already did. Makes the workspace observer
  // and the (idle) Mission Control handler; no source runs yet.
  static PlatformCallbacks create(events::EventSender events);

  PlatformCallbacks(PlatformCallbacks&&) noexcept = default;
  PlatformCallbacks& operator=(PlatformCallbacks&&) noexcept = default;

  // Waits in the default run-loop mode up to `wait_seconds` for the first OS event, then takes
  // every event already queued without waiting; wake-up events are dropped, every other event
  // is dispatched. Clears the waker's pending flag first and as it takes each wake-up event,
  // so a send from then on posts a fresh one. Main thread only.
  void pump_cocoa_event_loop(double wait_seconds);

  // The owner of the input event tap, once one is installed; null before.
  input::TapOwner* input_handler() const { return input_guard_.get(); }
  // Keeps the guard InputHandler::start returned; the one it replaces is dropped (its tap
  // uninstalled) first.
  void set_input_handler(Guard<input::TapOwner> guard) { input_guard_ = std::move(guard); }

  // Starts the OS event sources in this order: the input tap (with `config`, the handle the world
  // holds, so that reloads reach the tap), the window-server notifications, display
  // reconfiguration, process events (which first report every running process), Mission
  // Control, the workspace observer; then sends ProcessesLoaded. The first failure is returned;
  // what started before it stays held until this object is dropped.
  Result<void> setup_handlers(const config::Config& config);

  // The observer handed out with every launch event.
  const std::shared_ptr<workspace::WorkspaceObserver>& workspace_observer() const { return workspace_observer_; }

  // The sender the set-up sends through and clones for the event sources.
  const events::EventSender& events() const { return events_; }

 private:
  PlatformCallbacks(macos::appkit::Application app, events::EventSender events,
                    std::shared_ptr<workspace::WorkspaceObserver> observer,
                    std::unique_ptr<mission_control::MissionControlHandler> mission_control)
      : mission_control_(std::move(mission_control)),
        workspace_observer_(std::move(observer)),
        events_(std::move(events)),
        app_(std::move(app)) {}

  // Released in the reverse of this order: the application reference, the sender, the Carbon
  // process handler, the tap, this object's reference to the workspace observer, the Mission
  // Control handler, the display callback and the window-server handler. Each source lives in
  // its own allocation, whose address the OS keeps, so moving this object moves none of them,
  // and a moved-from object releases nothing.
  Guard<notify::NotifyHandler> notify_guard_;
  Guard<display::DisplayHandler> display_guard_;
  std::unique_ptr<mission_control::MissionControlHandler> mission_control_;
  std::shared_ptr<workspace::WorkspaceObserver> workspace_observer_;
  Guard<input::TapOwner> input_guard_;
  Guard<process::ProcessHandler> process_guard_;
  events::EventSender events_;
  macos::appkit::Application app_;
};

}  // namespace drovik::platform
