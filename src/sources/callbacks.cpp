#include "sources/callbacks.h"

#include "macos/skylight.h"
#include "sources/input/input_handler.h"

#include <cstdio>
#include <cstdlib>

namespace drovik::platform {

namespace appkit = macos::appkit;

PlatformCallbacks PlatformCallbacks::create(events::EventSender events) {
  if (!appkit::is_main_thread()) {
    std::fputs("PlatformCallbacks must be created on the main thread\n", stderr);
    std::abort();
  }
  appkit::Application app = appkit::Application::shared();
  app.set_activation_policy(appkit::ActivationPolicy::Accessory);
  app.finish_launching();
  appkit::application_load();
  // Before this no send posts anything; from now on a send wakes the pump.
  if (events.waker) events.waker->set_app(app);
  auto observer = workspace::WorkspaceObserver::create(events);
  auto mission_control = std::make_unique<mission_control::MissionControlHandler>(events);
  return PlatformCallbacks(std::move(app), std::move(events), std::move(observer), std::move(mission_control));
}

Result<void> PlatformCallbacks::setup_handlers(const config::Config& config) {
  auto input = input::InputHandler::start(events_, config);
  if (!input) return fail(input.error());
  input_guard_ = std::move(*input);
  auto notify = notify::NotifyHandler::start(events_, macos::skylight::main_connection_id());
  if (!notify) return fail(notify.error());
  notify_guard_ = std::move(*notify);
  auto display = display::DisplayHandler::start(events_);
  if (!display) return fail(display.error());
  display_guard_ = std::move(*display);
  auto process = process::ProcessHandler::start(events_, workspace_observer_);
  if (!process) return fail(process.error());
  process_guard_ = std::move(*process);
  if (auto observed = mission_control_->observe(); !observed) return fail(observed.error());
  workspace_observer_->start();
  return events_.send(events::Event::ProcessesLoaded{});
}

void PlatformCallbacks::pump_cocoa_event_loop(double wait_seconds) {
  if (events_.waker) events_.waker->pending.store(false, std::memory_order_release);
  appkit::AutoreleasePool pool;
  appkit::Date until = appkit::Date::date_with_time_interval_since_now(wait_seconds);
  bool dispatched = false;
  while (auto event = app_.next_event_matching_mask(appkit::event_mask_any, until, appkit::default_run_loop_mode, true)) {
    // Only the first take waits; the rest of the queue is drained at once.
    until = appkit::Date::distant_past();
    if (event->type == appkit::EventType::ApplicationDefined && event->subtype == kWakeUpSubtype) {
      // Taken, the wake-up is no longer outstanding: a send from now on, even one during this
      // frame's systems, must post a fresh one, or the next pump waits its whole time with the
      // event already queued.
      if (events_.waker) events_.waker->pending.store(false, std::memory_order_release);
      continue;
    }
    app_.send_event(*event);
    dispatched = true;
  }
  if (dispatched) app_.update_windows();
}

}  // namespace drovik::platform
