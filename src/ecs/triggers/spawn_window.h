#pragma once
// The one door through which windows enter the world: the observer of SpawnWindowTrigger.

#include "ecs/components.h"
#include "ecs/entity_events.h"
#include "ecs/params/active_display.h"
#include "ecs/resources.h"
#include "ecs/restore/saved.h"
#include "manager/app/application.h"
#include "manager/windows/window.h"
#include "world/world.h"

namespace drovik::ecs::triggers {

// For each window of the list, from the back: a window whose id the world already holds is
// dropped (several producers report the same window), as is one without a pid, without an
// application entity of that pid, or whose frame cannot be read. The others are observed (a
// refused observation is only logged), spawned under their application with their frame, a
// width ratio against the active display and no place in any strip, and announced with
// WindowSpawned. Not run (the windows are dropped) unless exactly one display and one strip are
// active. After the list (also an empty one), while a session restore runs after start-up, one
// restore pass follows, so that late windows land in their saved places.
void spawn_window_trigger(world::Trigger<SpawnWindowTrigger> trigger,
                          world::Query<world::Ref<manager::windows::Window>> windows,
                          world::Query<world::Ref<manager::app::Application>, world::Entity> applications,
                          params::ActiveDisplay active, std::optional<world::Res<Initializing>> initializing,
                          std::optional<world::Res<restore::SessionRestore>> restoring, world::Commands commands);

}  // namespace drovik::ecs::triggers
