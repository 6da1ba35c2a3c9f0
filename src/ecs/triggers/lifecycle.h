#pragma once
// Registration of the triggers by which windows leave and rejoin the strips.

#include "world/app.h"

namespace drovik::ecs::triggers {

// In UpdateSet::Events: the minimise, hide and destruction reports, the appearance, Mission
// Control and title events; and the observers of Unmanaged, in the order floating, managed
// again, minimised or hidden.
void register_lifecycle_triggers(world::App& app);

}  // namespace drovik::ecs::triggers
