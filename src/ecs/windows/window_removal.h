#pragma once
// A window that leaves the world leaves its strip too.

#include "ecs/layout/layout_strip.h"
#include "manager/windows/window.h"
#include "world/world.h"

namespace drovik::ecs::triggers {

// When a Window component goes (its entity despawned, also with its application): takes the
// entity out of the first strip that holds it.
void window_removal_trigger(world::Trigger<world::OnRemove<manager::windows::Window>> trigger,
                            world::Query<world::Mut<layout::LayoutStrip>> strips);

}  // namespace drovik::ecs::triggers
