#pragma once
// Processes launched and ended while the daemon runs.

#include "ecs/components.h"
#include "events/event.h"
#include "world/world.h"

namespace drovik::ecs::triggers {

// How long a launched process may take to become ready before it is dropped.
inline constexpr std::chrono::seconds kProcessReadyTimeout{5};

// A launch report makes a process entity (FreshMarker, a 5 s give-up timeout, the process
// object) unless some process entity, or one made earlier in the same run, has that PSN, or its
// pid is 0. A termination report forgets the pid's enhanced-interface state and despawns every
// process entity with that PSN, with its application and windows.
void application_event_trigger(world::MessageReader<events::Event> events,
                               world::Query<world::Entity, world::Ref<BProcess>> processes,
                               world::Commands commands);

}  // namespace drovik::ecs::triggers
