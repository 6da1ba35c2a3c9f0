#pragma once
// Timeouts end the world's short-lived intentions (a flash message, a focus to verify, a
// retry, a process that must become observable) instead of timers inside systems. A timeout is
// a one-shot timer plus what happens when it runs out: its entity is despawned; or, for a
// timeout made for a component, that component and the timeout are removed; and a one-shot
// system may run first.
//
// The ticker (Housekeeping) advances every timer by the frame's virtual delta. A timer that
// finishes is acted on in the next ticker run, so systems earlier in the frame see it finished
// for exactly one frame before it expires. A callback system that never ran is unregistered
// when its timeout goes, also when a new timeout replaces it on the same entity.

#include <optional>
#include <string>
#include <unordered_map>

#include "world/app.h"
#include "world/time.h"
#include "world/world.h"

namespace drovik::ecs {

struct Timeout {
  // What expiry does to the timeout's entity, in place of despawning it.
  using OnExpire = void (*)(world::EntityCommands&);

  world::Timer timer;
  // The one-shot system to run on expiry; taken out when it runs.
  std::optional<world::SystemId> callback_id;
  OnExpire on_expire = nullptr;

  // A timeout whose expiry despawns the entity it is put on. With a message, a one-shot system
  // that logs the message at debug level is registered at once and runs on expiry.
  static Timeout create(world::Duration duration, std::optional<std::string> message, world::Commands& commands);

  // Runs an already registered one-shot system once, about 150 ms from now, from an entity of
  // its own that is despawned afterwards.
  static void callback(world::SystemId system, world::Commands& commands);

  // A timeout whose expiry removes component C and the timeout, leaving the entity alive.
  template <class C>
  static Timeout for_component(world::Duration duration) {
    return Timeout{world::Timer(duration), std::nullopt, [](world::EntityCommands& e) { e.remove<C, Timeout>(); }};
  }
};

// The one-shot systems that live timeouts hold, by entity; how a replaced timeout's callback
// is found once the new one has taken its place.
struct TimeoutCallbacks {
  std::unordered_map<world::Entity, world::SystemId> by_entity;
};

namespace systems {
// Advances every timeout and carries out the expiry of those that finished in an earlier run.
// Does nothing in a frame without timeouts.
void timeout_ticker(world::Query<world::Entity, world::Mut<Timeout>> timeouts, world::Res<world::VirtualTime> time,
                    std::optional<world::ResMut<TimeoutCallbacks>> callbacks, world::Commands commands);
}  // namespace systems

namespace triggers {
// On the removal of a timeout (also by despawn): unregisters its callback if it never ran.
void cleanup_timeout_trigger(world::Trigger<world::OnRemove<Timeout>> trigger,
                             world::Query<world::Ref<Timeout>> timeouts,
                             std::optional<world::ResMut<TimeoutCallbacks>> callbacks, world::Commands commands);

// On every insert of a timeout: unregisters the callback of the timeout it replaced, if that
// one never ran, and remembers the new one's.
void replace_timeout_trigger(world::Trigger<world::OnInsert<Timeout>> trigger,
                             world::Query<world::Ref<Timeout>> timeouts,
                             std::optional<world::ResMut<TimeoutCallbacks>> callbacks, world::Commands commands);
}  // namespace triggers

}  // namespace drovik::ecs
