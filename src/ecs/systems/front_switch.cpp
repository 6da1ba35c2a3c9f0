/*
 * Finishes front switches for which the focused window was not yet known. Each retry entity is
 * checked on every run until its application is gone, is no longer frontmost, or reports a focused
 * window; only the last case sends a WindowFocused event.
 */
#include "ecs/systems/front_switch.h"

#include "ecs/entity_events.h"
#include "events/event.h"
#include "log/log.h"

namespace drovik::ecs::systems {

namespace {
constexpr log::Target kFrontSwitchLog{"drovik::ecs::systems"};
}  // namespace

void retry_front_switch(world::Query<world::Entity, world::Ref<RetryFrontSwitch>> retries,
                        world::Query<world::Ref<manager::app::Application>> applications, world::Commands commands) {
  for (const auto& [entity, retry] : retries) {
    const auto app = applications.get(retry->application);
    if (!app) {
      commands.entity(entity).despawn();
      continue;
    }
    const manager::app::Application& application = std::get<0>(*app).get();
    // Tested before asking for the window, so that a late answer cannot announce focus for an
    // application the user has already left.
    if (!application->is_frontmost()) {
      DROVIK_DEBUG(kFrontSwitchLog, "Discarding stale front switch retry (app no longer frontmost).");
      commands.entity(entity).despawn();
      continue;
    }
    const Result<manager::WindowId> focused = application->focused_window_id();
    // The entity stays, so the next run asks again; this loop sets no limit on attempts.
    if (!focused) continue;
    DROVIK_DEBUG(kFrontSwitchLog, "Front switch retry succeeded for window {}.", *focused);
    commands.trigger(SendMessageTrigger{events::Event::WindowFocused{*focused}});
    commands.entity(entity).despawn();
  }
}

}  // namespace drovik::ecs::systems
