#pragma once
// The retries of front-application switches whose application could not yet say which window
// it has focused.

#include "ecs/components.h"
#include "manager/app/application.h"
#include "world/world.h"

namespace drovik::ecs::systems {

// Asks each retried application again: an answer becomes a WindowFocused report; an application
// gone or no longer in front drops its retry. The retry's own 2 s timeout ends the rest.
void retry_front_switch(world::Query<world::Entity, world::Ref<RetryFrontSwitch>> retries,
                        world::Query<world::Ref<manager::app::Application>> applications, world::Commands commands);

}  // namespace drovik::ecs::systems
