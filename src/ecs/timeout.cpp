/*
 * Counts down the timers held by Timeout components and acts when they run out: a registered
 * system is run if the timeout holds one, then the entity is either handed to on_expire or
 * despawned. A registered system has to be unregistered when its timeout goes, so TimeoutCallbacks
 * records which one an entity holds, and the ticker and the two triggers keep that record in step
 * on expiry, removal and replacement.
 */
#include "ecs/timeout.h"

#include <chrono>
#include <utility>

#include "log/log.h"

namespace drovik::ecs {

namespace {
constexpr log::Target kTimeoutLog{"drovik::ecs"};
constexpr log::Target kSystemsLog{"drovik::ecs::systems"};
constexpr std::chrono::milliseconds kCallbackDelay{150};
}  // namespace

Timeout Timeout::create(world::Duration duration, std::optional<std::string> message, world::Commands& commands) {
  Timeout timeout{world::Timer(duration), std::nullopt, nullptr};
  if (message) {
    timeout.callback_id = commands.register_system([text = std::move(*message)]() { DROVIK_DEBUG(kTimeoutLog, "{}", text); });
  }
  return timeout;
}

// Gives the system a throwaway entity as its timer. With no on_expire, the ticker runs the system,
// unregisters it and despawns the entity, so the id is good for one use.
void Timeout::callback(world::SystemId system, world::Commands& commands) {
  commands.spawn(Timeout{world::Timer(kCallbackDelay), system, nullptr});
}

namespace systems {

void timeout_ticker(world::Query<world::Entity, world::Mut<Timeout>> timeouts, world::Res<world::VirtualTime> time,
                    std::optional<world::ResMut<TimeoutCallbacks>> callbacks, world::Commands commands) {
  const world::Duration delta = time->delta();
  for (auto [entity, handle] : timeouts) {
    Timeout& timeout = handle.get_mut();
    if (!timeout.timer.finished()) {
      // A timer that finishes now expires in the next run.
      timeout.timer.tick(delta);
      continue;
    }
    // Taking the id out of the component and the record first keeps the triggers from
    // unregistering it a second time when the entity goes. The run is queued ahead of the
    // unregistering, as it needs the system to exist.
    if (auto callback = std::exchange(timeout.callback_id, std::nullopt)) {
      if (callbacks) callbacks->bypass_change_detection().by_entity.erase(entity);
      commands.run_system(*callback);
      commands.unregister_system(*callback);
    }
    if (timeout.on_expire != nullptr) {
      DROVIK_TRACE(kSystemsLog, "Expiring component timer on {}.", entity);
      world::EntityCommands target = commands.entity(entity);
      // Nothing here removes the Timeout, so that is left to the function.
      timeout.on_expire(target);
    } else {
      DROVIK_TRACE(kSystemsLog, "Despawning entity {} due to timeout.", entity);
      commands.entity(entity).despawn();
    }
  }
}

}  // namespace systems

namespace triggers {

void cleanup_timeout_trigger(world::Trigger<world::OnRemove<Timeout>> trigger,
                             world::Query<world::Ref<Timeout>> timeouts,
                             std::optional<world::ResMut<TimeoutCallbacks>> callbacks, world::Commands commands) {
  if (callbacks) callbacks->bypass_change_detection().by_entity.erase(trigger.target());
  const auto item = timeouts.get(trigger.target());
  if (!item) return;
  if (const auto& callback = std::get<0>(*item)->callback_id) commands.unregister_system(*callback);
}

void replace_timeout_trigger(world::Trigger<world::OnInsert<Timeout>> trigger,
                             world::Query<world::Ref<Timeout>> timeouts,
                             std::optional<world::ResMut<TimeoutCallbacks>> callbacks, world::Commands commands) {
  if (!callbacks) return;
  const auto item = timeouts.get(trigger.target());
  if (!item) return;
  const std::optional<world::SystemId>& held = std::get<0>(*item)->callback_id;
  auto& by_entity = callbacks->bypass_change_detection().by_entity;
  // If 7 is recorded and the new timeout holds 9, 7 is unregistered and 9 recorded; if it holds 7
  // again, the system stays.
  if (auto old = by_entity.find(trigger.target()); old != by_entity.end()) {
    // The timeout that held it is gone without running it.
    if (!held || old->second != *held) commands.unregister_system(old->second);
    by_entity.erase(old);
  }
  if (held) by_entity.emplace(trigger.target(), *held);
}

}  // namespace triggers

}  // namespace drovik::ecs
